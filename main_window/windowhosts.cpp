#include "windowhosts.h"

#include "mainwindow.h"

#include <QTimer>

QWidget *MainTestWindowHost::widget()
{
    return &m_window;
}

void MainTestWindowHost::stopLiveReading()
{
    m_window.ui().Timer1->stop();
}

void MainTestWindowHost::setReplyWait(qint32 milliseconds)
{
    m_window.state().WaitTime = milliseconds;
}

LinkSession &MainTestWindowHost::session()
{
    return m_window.session();
}

void MainTestWindowHost::reportPortFault(int portNumber, const PortStatus &status)
{
    m_window.reportPortFault(portNumber, status);
}

BoxButton MainTestWindowHost::message(const QString &text, BoxIcon icon, const QString &title)
{
    return m_window.message(text, icon, title);
}
