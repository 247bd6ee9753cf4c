#pragma once

#include "bussimulator.h"

#include <QList>
#include <QString>

#include <optional>

struct SimConfig {
    QList<TransmitterConfig> transmitters;
    std::optional<bool> transferTime; // [bus] transferTime, when given
    // Groups whose readings do not match the channels their type word announces: allowed (a
    // dead channel on purpose), but said, naming the group.
    QStringList warnings;
};

// Why a transmitter's readings do not match the reading requests its type word makes the
// tools send (a request without a reading goes unanswered, a reading without a request is
// never asked); empty when they match.
QString readingMismatch(const TransmitterConfig &transmitter);

// Reads the simulator's INI file: a group [bus] for the bus, every other group one
// transmitter. Unknown keys and values out of range are errors (a typo must not pass
// silently); error then names the group and key.
std::optional<SimConfig> readSimConfig(const QString &path, QString *error);
