#pragma once

#include "patrolsinks.h"

#include <optional>

class BusSession;

// The patrol's and the watch's use of the bus.

// Finds a transmitter's rate (or takes `baud`) and reads its row as the search does, making it
// one transmitter of a patrol. Returns the exit status; on ExitDone `out` is filled.
int planTransmitter(BusSession &bus, int address, std::optional<int> baud, PatrolTransmitter &out);

// One transmitter's readings: the port opened at its rate, its requests in order. A port that
// cannot be opened gives empty readings and sets *portFailed.
QList<Reading> readTransmitter(BusSession &bus, const PatrolTransmitter &t, bool *portFailed);

// One sample: every transmitter of the plan in turn, the port opened at its own rate. A
// transmitter whose port cannot be opened gives empty readings and sets *portFailed.
QList<QList<Reading>> readSample(BusSession &bus, const PatrolPlan &plan, bool *portFailed);
