#pragma once

#include "prompts.h"

#include <QString>

class LinkSession;
class QWidget;
struct PortStatus;

// What the test window uses of the program's main window: the shared port and transaction, the
// live reading it switches off, the reply time-out the main window's next actions wait with,
// and its message boxes. Implemented in main_window/, so this folder never sees the window.
class TestWindowHost
{
public:
    virtual ~TestWindowHost() = default;

    // Parent of the test window.
    virtual QWidget *widget() = 0;
    // Switches the main window's live reading off; it stays off after the test window closes.
    virtual void stopLiveReading() = 0;
    // The reply time-out in milliseconds that the main window's actions wait with from now on.
    virtual void setReplyWait(qint32 milliseconds) = 0;
    // The port and transaction every action of the program shares.
    virtual LinkSession &session() = 0;
    // The main window's box for a port that cannot be opened.
    virtual void reportPortFault(int portNumber, const PortStatus &status) = 0;
    virtual BoxButton message(const QString &text, BoxIcon icon, const QString &title) = 0;
};
