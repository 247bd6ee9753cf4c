/*
 * Builds the checked value types from numbers, typed text and replies. Each maker returns either a
 * value or a refusal, and since the constructors are private, code that holds a value need not
 * test it again. Hysteresis, limits and range ends first pass each text through DecimalArg::make
 * and then apply their own rule, so the first failing check decides which refusal the caller sees.
 * Baud rates are converted through their code, which is also the index into the speed table.
 */
#include "values.h"

#include "numberformat.h"
#include "trim.h"

#include <QRegularExpression>

#include <cmath>

std::optional<BusAddress> BusAddress::fromNumber(int number)
{
    if (number < First || number > Last) return std::nullopt;
    return BusAddress(number);
}

// "07" gives 0 * 10 + 7 = 7. "7" fails on length, and "00" passes the digit test but is refused by
// fromNumber. The explicit character range keeps out non-ASCII digits, for which the subtraction
// would give wrong numbers.
std::optional<BusAddress> BusAddress::fromText(QStringView text)
{
    if (text.size() != 2) return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return fromNumber((text[0].unicode() - '0') * 10 + (text[1].unicode() - '0'));
}

QString BusAddress::text() const
{
    return QStringLiteral("%1").arg(m_number, 2, 10, QLatin1Char('0'));
}

namespace
{
// Indexed by the baud code, so the order must match the BaudRate enumerators.
constexpr int Speeds[5] = {1200, 2400, 4800, 9600, 19200};
}

std::optional<BaudRate> baudFromCode(int code)
{
    if (code < 0 || code > 4) return std::nullopt;
    return static_cast<BaudRate>(code);
}

// The text must match exactly: "9600" is found, "9600bps" or " 9600" is not.
std::optional<BaudRate> baudFromText(QStringView text)
{
    for (BaudRate rate : AllBaudRates)
        if (text == baudText(rate)) return rate;
    return std::nullopt;
}

int bitsPerSecond(BaudRate rate)
{
    return Speeds[baudCodeOf(rate)];
}

QString baudText(BaudRate rate)
{
    return QString::number(bitsPerSecond(rate));
}

LineSettings lineSettings(BaudRate rate)
{
    return LineSettings::transmitter(bitsPerSecond(rate));
}

// Slower lines get longer waits. Only 2400 baud depends on the use; 1200 baud leaves the switch
// for the final return.
std::chrono::milliseconds replyTimeout(BaudRate rate, TimeoutUse use)
{
    switch (rate) {
    case BaudRate::B19200:
        return std::chrono::milliseconds(40);
    case BaudRate::B9600:
        return std::chrono::milliseconds(50);
    case BaudRate::B4800:
        return std::chrono::milliseconds(80);
    case BaudRate::B2400:
        return std::chrono::milliseconds(use == TimeoutUse::Search ? 140 : 150);
    case BaudRate::B1200:
        break;
    }
    return std::chrono::milliseconds(250);
}

Checked<DecimalArg> DecimalArg::make(const QString &text, int decimals,
                                     std::optional<double> fullScale)
{
    // Without the transmitter's decimal places no layout tells what the value means.
    if (decimals < 0) return EntryRefusal::DecimalsUnknown;
    // The check decides yes or no; the text that passed goes on the wire as it is.
    if (CheckEntry(decimals, text, fullScale).rejected) return EntryRefusal::General;
    // With decimal places the layouts do not cover, the entry check passes any text: it still
    // has to be a plain decimal to go on the wire.
    static const QRegularExpression plain(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    // Passes "12.5", "-3", "5." and ".5"; refuses ".", "1e3" and an empty text.
    if (!plain.match(text).hasMatch()) return EntryRefusal::General;
    return DecimalArg(text);
}

float DecimalArg::value() const
{
    // The pattern admits digit strings too large for a single; when such a text cannot be parsed
    // the value reads as 0. Callers that need to tell the two apart parse wire() themselves, as
    // Hysteresis and RangeEnds do.
    return parseSingle(m_text).value_or(0);
}

Checked<Hysteresis> Hysteresis::make(const QString &text, int decimals,
                                     std::optional<double> fullScale)
{
    const Checked<DecimalArg> value = DecimalArg::make(text, decimals, fullScale);
    if (!value) return value.refusal();
    QString checked = text; // the rules' copy: the value keeps the text as given
    const EntryRefusal refusal = checkHysteresis(decimals, checked, fullScale);
    if (refusal != EntryRefusal::None) return refusal;
    // A value beyond a single's range passes checkHysteresis unread: no sign to check.
    if (!parseSingle(value->wire())) return EntryRefusal::General;
    return Hysteresis(*value);
}

Checked<LimitSet> LimitSet::make(const std::array<QString, 5> &texts, int decimals,
                                 std::optional<double> fullScale)
{
    // Optionals, because DecimalArg has no default constructor. All five are filled once the loop
    // ends, so the dereferences at the end are valid.
    std::array<std::optional<DecimalArg>, 5> args;
    for (int i = 0; i < 5; ++i) {
        const Checked<DecimalArg> arg = DecimalArg::make(texts[i], decimals, fullScale);
        if (!arg) return arg.refusal();
        args[i] = *arg;
    }
    // Compares the limits with each other, after each has passed on its own.
    switch (checkLimitOrder(texts)) {
    case LimitOrder::Descending:
        break;
    case LimitOrder::Rising:
        return EntryRefusal::LimitsRising;
    case LimitOrder::NotNumbers:
        return EntryRefusal::General;
    }
    return LimitSet({*args[0], *args[1], *args[2], *args[3], *args[4]});
}

Checked<RangeEnds> RangeEnds::make(const QString &low, const QString &high, int decimals,
                                   std::optional<double> fullScale)
{
    const Checked<DecimalArg> l = DecimalArg::make(low, decimals, fullScale);
    if (!l) return l.refusal();
    const Checked<DecimalArg> h = DecimalArg::make(high, decimals, fullScale);
    if (!h) return h.refusal();
    std::array<QString, 2> ends{l->wire(), h->wire()};
    // Runs the range check once for each end, as if that end had just been left, so both ends are
    // judged whichever was typed last.
    for (int leaving = 0; leaving < 2; ++leaving) {
        const EntryRefusal refusal = checkRangeEnd(decimals, ends, leaving, fullScale);
        if (refusal != EntryRefusal::None) return refusal;
    }
    const std::optional<float> lowValue = parseSingle(l->wire());
    const std::optional<float> highValue = parseSingle(h->wire());
    if (!lowValue || !highValue) return EntryRefusal::General;
    return RangeEnds(*l, *h);
}

// Infinity and NaN are refused because they have no sign-and-digits form for the wire.
std::optional<TrimCounts> TrimCounts::of(float counts)
{
    if (!std::isfinite(counts)) return std::nullopt;
    return TrimCounts(counts);
}

QString TrimCounts::wire() const
{
    return trimArgument(m_counts);
}

std::optional<ListChoice> ListChoice::fromIndex(int index)
{
    if (index < 0 || index >= Count) return std::nullopt;
    return ListChoice(index);
}

std::optional<int> listPosition(const QString &reply, int count)
{
    const std::optional<double> n = parseDecimal(reply);
    // Written as !(n >= 0) rather than n < 0 so that a NaN is refused as well.
    if (!n || !(*n >= 0) || *n >= count) return std::nullopt;
    const int position = static_cast<int>(*n);
    // Refuses fractions: "2.5" is cut to 2, which differs from 2.5, while "3.0" gives 3.
    if (position != *n) return std::nullopt;
    return position;
}

std::optional<int> decimalPlaces(const QString &reply)
{
    return listPosition(reply, 100);
}
