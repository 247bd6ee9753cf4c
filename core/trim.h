#pragma once

#include <QString>

#include <optional>

// Trim counts per click and the pause after each trim transaction, by model: the temperature
// models step by 2 and pause 50 ms, all others step by 1 and pause 1500 ms.
struct TrimPace {
    int step = 1;
    int pauseMs = 1500;
};
TrimPace trimPaceFor(const QString &model);

// The trim argument: sign and four digits ("+0006", "-0001", "+0000").
QString trimArgument(float value);

// A trim reply as the program holds it: the text of a single-precision number; nullopt when
// the reply is empty or no number.
std::optional<QString> trimValue(const QString &reply);
