#pragma once

#include "transtable.h"

#include <QString>

// How far the selected transmitter's settings were read into the settings frames.
enum class ReadBackState {
    Finished, // the boxes hold what the transmitter (or the user) gave them
    Running,  // a read-back is under way: the boxes may still hold another transmitter's values
    Stopped,  // the last read-back stopped short: the boxes are stale until a refresh succeeds
};

// What a write sends: values from boxes the read-back fills, or what the user picked (the new
// address or rate). Only the first is held back by a read-back that stopped short.
enum class WriteSource { ReadBackBoxes, UserChoice };

// The selected transmitter's "DP" went unanswered: its values cannot be laid out or written.
constexpr qint16 UnknownDecPlaces = -1;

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
