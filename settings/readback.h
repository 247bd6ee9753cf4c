#pragma once

#include "settingsreader.h"

#include <QObject>
#include <QString>

#include <optional>

class QComboBox;
class SettingsHost;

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

    explicit ReadBack(SettingsHost &host);

    Outcome run();
    // The limits of the pressure models, in a second opening of the port.
    Outcome ReadLimits();

private:
    Outcome readAll();
    // The reader's outcome as the window's, with its message shown.
    Outcome reported(SettingsReader::Outcome outcome, const SettingsReader &reader);
    // Selects the position a reply names; a position read from the transmitter counts as a
    // click of the list (SettingsHost::announceListClick). No position selects nothing, silently.
    void selectFromReply(QComboBox *list, const QString &reply);

    SettingsHost &w;
    bool m_running = false;
};
