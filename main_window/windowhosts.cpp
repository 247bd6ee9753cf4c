/*
 * Lets other windows work through the main window without knowing it. Each call is passed straight
 * on to the window or to its shared state, and nothing is cached, so a caller sees the port, the
 * table and the settings as they are at that moment. A calibration step brackets its bus work with
 * beginAction() and endAction().
 */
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
    // Replaces the time-out in the shared state itself; the previous value is not kept here.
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

QWidget *MainPortMenuHost::widget()
{
    return &m_window;
}

QMenu *MainPortMenuHost::portMenu()
{
    return m_window.ui().wgselectcom;
}

MessageSink &MainPortMenuHost::boxes()
{
    return m_window.boxes();
}

void MainPortMenuHost::retestPort()
{
    // Left alone while an action runs or the port is open. selectPort() takes an index one below
    // the port number: port 3 is passed as 2.
    if (!m_window.state().ActionBusy && !m_window.port().isOpen())
        m_window.selectPort(m_window.port().commPort() - 1);
}

void MainPortMenuHost::postStatus(const QString &message, bool blink)
{
    m_window.PostStatus(message, blink);
}

QWidget *MainCalibrationHost::widget()
{
    return &m_window;
}

MessageSink &MainCalibrationHost::boxes()
{
    return m_window.boxes();
}

std::optional<BusAddress> MainCalibrationHost::selectedAddress()
{
    return BusAddress::fromText(m_window.SelectedAddress());
}

FoundTransmitter MainCalibrationHost::transmitter(BusAddress address)
{
    return rowTransmitter(m_window.state().TransTable, address);
}

QString MainCalibrationHost::portName()
{
    return m_window.portLabel();
}

LinkSession &MainCalibrationHost::session()
{
    return m_window.session();
}

AuditTrail *MainCalibrationHost::auditTrail()
{
    return &m_window.auditTrail();
}

QString MainCalibrationHost::issuer()
{
    return m_window.settings().calibrationIssuer;
}

bool MainCalibrationHost::beginAction()
{
    return m_window.beginGuardedAction();
}

void MainCalibrationHost::endAction()
{
    // The session's steps follow each other at the operator's pace: no lock-out after one.
    m_window.endGuardedAction();
    // Has to follow endGuardedAction(), after which ActionBusy may stay set for up to 500 ms and
    // hold up the next step.
    m_window.releaseActionBusy();
}
