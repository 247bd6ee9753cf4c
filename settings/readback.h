#pragma once

#include <QObject>
#include <QString>

#include <optional>

class MainWindow;
class QComboBox;

// Reply time-out for a baud rate after a selection or a baud change ("2400" gets 150 here,
// while the search probes it with 140); nullopt for a text that is no listed rate.
std::optional<int> selectedWaitTime(const QString &baud);

// The end values of the analog output signal and their unit.
struct SignalEnds {
    QString low, high, unit;
};
std::optional<SignalEnds> signalEndsFor(const QString &signal);

// A range value ("OL", "OH") read as a single-precision number and written with the layout
// "+#" + numLayout + ";-#" + numLayout. Empty when the reply is no number.
QString rangeText(const QString &reply, const QString &numLayout);

// The list position a reply names ("3" → 3) when it is a whole number inside the list.
std::optional<int> listPosition(const QString &reply, int count);

// Reads the selected transmitter's settings into the settings frames: on every selection and
// by the refresh button cmdreload.
class ReadBack : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Done,       // everything read; the live reading runs again
        Silent,     // no answer to "AD": reported, live reading left off
        PortFailed, // the port could not be opened: reported, live reading left off
        Ended,      // the program ended at a prompt
        NotRun,     // nothing selected, or the port is in another action's hands
    };

    explicit ReadBack(MainWindow &window);

    Outcome run();
    // The limits of the pressure models, in a second opening of the port.
    Outcome ReadLimits();

private:
    QString ask(const QString &code);
    // Selects the position a reply names; a position read from the transmitter counts as a
    // click of the list (MainWindow::listClicked). No position selects nothing, silently.
    void selectFromReply(QComboBox *list, const QString &reply);

    MainWindow &w;
    bool m_running = false;
};
