#pragma once

#include <QString>

#include <optional>

// Decimal text as the tools read it: an optional sign, digits with at most one point, and at
// least one digit ("12", "-5", "+.5", "12."). Surrounding spaces are allowed.
std::optional<double> parseDecimal(const QString &text);

// A value read as a single-precision number, as the tools hold range and trim values.
std::optional<float> parseSingle(const QString &text);

// Applies a number layout the way the tools' formatter does: sections separated by ";" (the
// second for negative values, written without an automatic sign), "0" a forced digit, "#" an
// optional digit, "." the point, anything else literal; rounding halves away from zero; all
// integer digits kept. A single section writes a "-" in front of negative values.
// Examples: ("+000.0", 12.34) → "+012.3"; ("000.0", -5) → "-005.0";
// ("+#000.0;-#000.0", 1600) → "+1600.0"; ("+0000;-0000", 0) → "+0000".
QString formatNumber(double value, const QString &layout);

// The shortest general text of a single-precision number: at most seven significant digits,
// no plus sign, no trailing zeros ("1.6", "10.25", "0").
QString shortestSingle(float value);
