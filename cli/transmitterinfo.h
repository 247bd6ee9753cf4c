#pragma once

#include "foundtransmitter.h"
#include "settingssnapshot.h"

#include <QString>

#include <array>
#include <optional>

class BusSession;

// Finds the transmitter's rate (or takes `rate`), reads its details and then its settings in the
// read-back's order: AD, BD, OL, OH in one opening, L1 … L5, DS, CV, LC in a second for the
// pressure models. Returns the exit status; on ExitDone the snapshot is filled.
int readSettings(BusSession &bus, BusAddress address, std::optional<BaudRate> rate,
                 SettingsSnapshot &out);

// Finds the transmitter's rate (or takes `rate`) and reads its details as the search does.
// Returns the exit status; on ExitDone `out` is filled.
int findTransmitter(BusSession &bus, BusAddress address, std::optional<BaudRate> rate,
                    std::optional<FoundTransmitter> &out);

// Finds the rate when none is given: ExitDone with *rate set, or the failure's exit status.
int findRate(BusSession &bus, BusAddress address, std::optional<BaudRate> given, BaudRate *rate);
