#pragma once

#include "bussimulator.h"

#include <QList>
#include <QString>

#include <optional>

struct SimConfig {
    QList<TransmitterConfig> transmitters;
    std::optional<bool> transferTime; // [bus] transferTime, when given
};

// Reads the simulator's INI file: a group [bus] for the bus, every other group one
// transmitter. Unknown keys and values out of range are errors (a typo must not pass
// silently); error then names the group and key.
std::optional<SimConfig> readSimConfig(const QString &path, QString *error);
