#pragma once

#include "testwindowhost.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The request the test window sends: "$", the address and the command exactly as typed.
QString testRequest(const QString &address, const QString &command);

// The typed reply time-out in milliseconds: a whole number, not negative; nullopt otherwise.
std::optional<qint32> parseTestTimeout(const QString &text);

// The service test window: sends one typed command to any address at any baud rate, with a
// typed reply time-out, through the port and transaction the main window's actions share.
class Form1 : public QDialog
{
    Q_OBJECT

public:
    explicit Form1(TestWindowHost &host);

    // The window's load: stops the live reading, sets the time-out to 60 ms, fills and
    // selects the lists. Separate from construction so tests can drive the window unshown.
    void load();

    // The click of the send button: one exchange.
    void send();

    QLabel *Label3 = nullptr;
    QComboBox *Combo1 = nullptr; // address
    QComboBox *Combo2 = nullptr; // baud rate
    QLineEdit *Text3 = nullptr;  // reply time-out
    QLineEdit *Text1 = nullptr;  // command and arguments
    QLineEdit *Text2 = nullptr;  // data of the last reply
    QPushButton *Command1 = nullptr;

private:
    TestWindowHost &m_host;
};

// Shows the test window modally over the main window, as the service menu's item does.
void showTestWindow(TestWindowHost &host);
