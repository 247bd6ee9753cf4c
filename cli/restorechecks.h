#pragma once

#include <QString>

#include <array>
#include <optional>

// The settings a restore writes, as the backup file holds them (texts as typed into the
// window's boxes).
struct RestoreFile {
    QString outLow, outHigh;
    bool hasLimits = false;
    std::array<QString, 5> limits;
    int pattern = 0;
    QString hysteresis;
    int subDisplay = 0;
};

// The same values after the window's entry rules, in the form they go on the wire.
struct CheckedSettings {
    QString outLow, outHigh;
    bool hasLimits = false;
    std::array<QString, 5> limits;
    int pattern = 0;
    QString hysteresis;
    int subDisplay = 0;
};

// Checks every value with the entry rules for the target's decimal places and full scale.
// On a refusal returns nullopt with *field naming the value ("limits[3]", "hysteresis", …)
// and *why the window's message.
std::optional<CheckedSettings> checkRestore(const RestoreFile &file, int decimals,
                                            std::optional<double> fullScale, QString *field,
                                            QString *why);
