#pragma once

#include <QtGlobal>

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
