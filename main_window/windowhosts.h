/*
 * Narrow views of the main window, one for each kind of client: the test window, the port settings
 * and the calibration windows. Each adapter implements a host interface and holds plain
 * references, so it owns nothing and must not outlive the window behind it. The clients depend on
 * the interfaces alone, which keeps the main window's header out of theirs.
 */
#pragma once

#include "calibrationhost.h"
#include "dialtraceports.h"
#include "testwindowhost.h"
#include "toolsmenu.h"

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

// The main window as the calibration windows see it.
class MainCalibrationHost final : public CalibrationHost
{
public:
    MainCalibrationHost(MainWindow &window, ToolsMenu &tools) : m_window(window), m_tools(tools) {}

    QWidget *widget() override;
    MessageSink &boxes() override;
    // Asks the tools menu anew at each call, so file dialogs replaced after construction are used
    // from the next call on. The pointer is dereferenced unchecked and must not be null here.
    FileDialogs &dialogs() override { return *m_tools.fileDialogs(); }
    std::optional<BusAddress> selectedAddress() override;
    FoundTransmitter transmitter(BusAddress address) override;
    QString portName() override;
    LinkSession &session() override;
    AuditTrail *auditTrail() override;
    QString issuer() override;
    bool beginAction() override;
    void endAction() override;

private:
    MainWindow &m_window;
    ToolsMenu &m_tools; // its file dialogs, which tests replace
};
