/*
 * Lets the test window and the port settings work on the main window through narrow interfaces of
 * their own. Both adapters hold nothing but a reference to that window, so neither may outlive it.
 */
#pragma once

#include "dialtraceports.h"
#include "testwindowhost.h"

// The name alone is enough here, because the adapters store just a reference to it.
class MainWindow;

// The main window as the test window sees it.
class MainTestWindowHost final : public TestWindowHost
{
public:
    explicit MainTestWindowHost(MainWindow &window) : m_window(window) {}

    QWidget *widget() override;
    void stopLiveReading() override;
    void setReplyWait(qint32 milliseconds) override;
    LinkSession &session() override;
    void reportPortFault(int portNumber, const PortStatus &status) override;
    BoxButton message(const QString &text, BoxIcon icon, const QString &title) override;

private:
    MainWindow &m_window;
};

// The main window as dialtrace's port settings see it.
class MainPortMenuHost final : public PortMenuHost
{
public:
    explicit MainPortMenuHost(MainWindow &window) : m_window(window) {}

    QWidget *widget() override;
    QMenu *portMenu() override;
    MessageSink &boxes() override;
    void retestPort() override;
    void postStatus(const QString &message, bool blink) override;

private:
    MainWindow &m_window;
};
