#pragma once

#include "foundtransmitter.h"
#include "settingssnapshot.h"
#include "transtable.h"

#include <QString>

#include <array>
#include <optional>

class BusSession;

// Finds the transmitter's rate (or takes `rate`), reads its row and then its settings in the
// read-back's order: AD, BD, OL, OH in one opening, L1 … L5, DS, CV, LC in a second for the
// pressure models. Returns the exit status; on ExitDone the snapshot is filled.
int readSettings(BusSession &bus, BusAddress address, std::optional<BaudRate> rate,
                 SettingsSnapshot &out);

// Finds the transmitter's rate (or takes `rate`) and reads its row as the search does. Returns
// the exit status; on ExitDone *rateOut holds the rate and the table the row.
int describeTransmitter(BusSession &bus, BusAddress address, std::optional<BaudRate> rate,
                        TransTable &table, BaudRate *rateOut);

// Finds the transmitter's rate (or takes `rate`) and reads its row as the search does, making it
// a found transmitter. Returns the exit status; on ExitDone `out` is filled.
int findTransmitter(BusSession &bus, BusAddress address, std::optional<BaudRate> rate,
                    std::optional<FoundTransmitter> &out);

// Why a transmitter whose type word is missing or "OVER" is left alone: the window's
// "bad key information", in the command line's words.
QString badKeyInfoReport();

// Finds the rate when none is given: ExitDone with *rate set, or the failure's exit status.
int findRate(BusSession &bus, BusAddress address, std::optional<BaudRate> given, BaudRate *rate);
