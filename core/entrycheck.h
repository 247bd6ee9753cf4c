#pragma once

#include <QString>

#include <array>
#include <optional>

// The entry rules of the value boxes, without widgets: the one home of each rule. The windows
// run them when a box is left; the value types of values.h are made only through them.

// What may be typed into the value boxes: control characters, digits, "+", "-" and ".".
bool entryCharAllowed(QChar c);

// A typed value brought to the transmitter's decimal places, or refused.
struct EntryCheck {
    bool rejected = false;
    QString text; // what the box holds afterwards: the normalised value, or empty when refused
};

// Normalises `text` to a sign and four digits with the point placed by decPlaces (0 … 3) and
// refuses it outside -1999 … 9999 (point placed likewise) or above fullScale. An empty text is
// refused; with decPlaces outside 0 … 3 any other text is accepted unchanged. Without a full
// scale (nothing selected, or a range that is no number) only the four-digit range applies.
EntryCheck CheckEntry(int decPlaces, const QString &text, std::optional<double> fullScale);

// Why a value is refused; None lets it pass.
enum class EntryRefusal {
    None,
    General,
    NegativeHysteresis,
    HysteresisTooLarge,
    InvertedOutput,
    LimitsRising,    // the five limits are not in falling order
    DecimalsUnknown, // the transmitter's decimal places were never learned
};
// The message a window shows under the title "非法输入".
QString refusalMessage(EntryRefusal refusal);

// The checks of the common hysteresis box: CheckEntry, then zero or positive, then at most a
// tenth of the full scale. Only a CheckEntry refusal empties the text.
EntryRefusal checkHysteresis(int decPlaces, QString &text, std::optional<double> fullScale);

// The checks of either end of the analog output range: CheckEntry on the end being left
// (ends[leaving], rewritten), then the low end ends[0] must not lie above the high end ends[1].
// An end that is no number (a box left empty through a non-validating button) gives nothing to
// compare, and the cross-check passes.
EntryRefusal checkRangeEnd(int decPlaces, std::array<QString, 2> &ends, int leaving,
                           std::optional<double> fullScale);

// The order check of the five limits: none may be smaller than the next one. Unknown when a
// box holds no number (left empty, or a read that failed).
enum class LimitOrder { Descending, Rising, NotNumbers };
LimitOrder checkLimitOrder(const std::array<QString, 5> &limits);

// A range cell read as a number. The search stores the range as the shortest text of a single,
// which may carry an exponent ("1E+07"), so this reads more than parseDecimal does.
std::optional<double> fullScaleFromText(const QString &rangeText);
