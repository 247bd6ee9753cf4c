#pragma once

#include "settingsstate.h"
#include "transtable.h"

#include <QString>

// What dialtrace knows about the bus and the flags that keep the main window's actions apart.
struct SharedState {
    ::TransTable TransTable;
    qint32 WaitTime = 0;  // reply time-out for the baud rate the port is set to
    qint16 DecPlaces = 0; // decimal places of the selected transmitter, or UnknownDecPlaces
    QString CurModel;     // model of the selected transmitter
    qint16 OnlineCount = 0;

    bool ActionBusy = false;    // a guarded action runs or ended less than 500 ms ago
    bool StopSearch = false;    // the stop button was pressed during a search
    bool TrimNeedsRead = false; // the selected transmitter's trims have not been read yet
    ReadBackState ReadBack = ReadBackState::Finished;
    QString RequestText;
    QString ReplyText;

    bool SettingsSaved = true; // nothing written to a transmitter since start or the last store
    qint16 BlinkCount = 0;     // step of the status message's blink cycle
};
