/*
 * Checks what was typed into value boxes and brings it to a fixed form. CheckEntry parses the
 * text, formats it to a sign and four digits, and judges the formatted result; the hysteresis and
 * range checks run it first, store its text back, and then compare numbers as singles. Their
 * outcome is an EntryRefusal, which refusalMessage turns into the text to show. The limit order
 * check only compares, leaving its texts unchanged.
 */
#include "entrycheck.h"

#include "numberformat.h"

#include <QRegularExpression>

#include <cmath>

bool entryCharAllowed(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
           c == QLatin1Char('-') || c == QLatin1Char('.');
}

namespace
{

struct Layout {
    const char *negative; // applied when the text starts with "-"
    const char *positive;
    const char *shape;
    double lowerBound;
};

// By decimal places 0 … 3.
const Layout Layouts[4] = {
    {"0000", "+0000", "^[+-]\\d{4}$", -1999},
    {"000.0", "+000.0", "^[+-]\\d{3}\\.\\d$", -199.9},
    {"00.00", "+00.00", "^[+-]\\d{2}\\.\\d{2}$", -19.99},
    {"0.000", "+0.000", "^[+-]\\d\\.\\d{3}$", -1.999},
};

} // namespace

EntryCheck CheckEntry(int decPlaces, const QString &text, std::optional<double> fullScale)
{
    // Tested before the decimal places, so an empty text is refused even where other texts would
    // pass unchanged.
    if (text.isEmpty()) return {true, QString()};
    if (decPlaces < 0 || decPlaces > 3) return {false, text};
    const Layout &layout = Layouts[decPlaces];
    const std::optional<double> typed = parseDecimal(text);
    if (!typed) return {true, QString()};
    const QString normalised =
        formatNumber(*typed, QLatin1String(text.startsWith(QLatin1Char('-')) ? layout.negative
                                                                             : layout.positive));
    // Static, so the four expressions are built once and not at every box that is left.
    static const QRegularExpression shapes[4] = {
        QRegularExpression(QLatin1String(Layouts[0].shape)),
        QRegularExpression(QLatin1String(Layouts[1].shape)),
        QRegularExpression(QLatin1String(Layouts[2].shape)),
        QRegularExpression(QLatin1String(Layouts[3].shape))};
    if (!shapes[decPlaces].match(normalised).hasMatch()) return {true, QString()};
    // The formatted value is compared, not the typed one, so the decision fits what the box will
    // show. With one decimal and a full scale of 100, "100.04" becomes "+100.0" and passes.
    const double value = parseDecimal(normalised).value_or(0);
    if (value < layout.lowerBound || (fullScale && value > *fullScale)) return {true, QString()};
    return {false, normalised};
}

QString refusalMessage(EntryRefusal refusal)
{
    switch (refusal) {
    case EntryRefusal::None:
        break;
    case EntryRefusal::General:
        return QStringLiteral("您输入的数值不合规范或超出有效范围，请检查后重新输入！");
    case EntryRefusal::NegativeHysteresis:
        return QStringLiteral("公共回差值必须为零或正值！");
    case EntryRefusal::HysteresisTooLarge:
        return QStringLiteral("公共回差值不应大于最大量程的10%，请检查后重新输入！");
    case EntryRefusal::InvertedOutput:
        return QStringLiteral("不允许反相输出！");
    case EntryRefusal::LimitsRising:
        return QStringLiteral("限值不符合由大到小的原则，请重新输入！");
    case EntryRefusal::DecimalsUnknown:
        return QStringLiteral("未能读出当前变送器的小数点位数，请重新搜索后再写入！");
    }
    return {};
}

EntryRefusal checkHysteresis(int decPlaces, QString &text, std::optional<double> fullScale)
{
    const EntryCheck check = CheckEntry(decPlaces, text, fullScale);
    // Stored before the refusals below, so a negative or too large value stays in the box in its
    // normalised form.
    text = check.text;
    if (check.rejected) return EntryRefusal::General;
    const std::optional<float> value = parseSingle(text);
    if (!value)
        return EntryRefusal::None; // a text the layouts leave alone (decimal places beyond 3)
    if (*value < 0) return EntryRefusal::NegativeHysteresis;
    // Both sides must be singles for an exact tenth to pass. At full scale 16 a typed 1.6 is held
    // as about 1.60000002, which would exceed the tenth if that stayed a double.
    if (fullScale) {
        // The tenth is taken of the full scale as a single, and rounded to a single again.
        const float tenth =
            static_cast<float>(static_cast<double>(static_cast<float>(*fullScale)) * 0.1);
        if (*value > tenth) return EntryRefusal::HysteresisTooLarge;
    }
    return EntryRefusal::None;
}

// leaving is used as an index and must be 0 or 1. Only that end is normalised; the other is
// compared as it stands, and equal ends pass.
EntryRefusal checkRangeEnd(int decPlaces, std::array<QString, 2> &ends, int leaving,
                           std::optional<double> fullScale)
{
    const EntryCheck check = CheckEntry(decPlaces, ends[leaving], fullScale);
    ends[leaving] = check.text;
    if (check.rejected) return EntryRefusal::General;
    const std::optional<float> low = parseSingle(ends[0]);
    const std::optional<float> high = parseSingle(ends[1]);
    if (low && high && *low > *high) return EntryRefusal::InvertedOutput;
    return EntryRefusal::None;
}

LimitOrder checkLimitOrder(const std::array<QString, 5> &limits)
{
    std::array<float, 5> values{};
    // All five are parsed before the order is looked at, so one blank box gives NotNumbers even if
    // the others rise.
    for (int i = 0; i < 5; ++i) {
        const std::optional<float> v = parseSingle(limits[i]);
        if (!v) return LimitOrder::NotNumbers;
        values[i] = *v;
    }
    // Equal neighbours count as descending: 5, 5, 4, 3, 2 passes, while 5, 4, 4.5, 3, 2 is Rising
    // at the second step.
    for (int i = 0; i < 4; ++i)
        if (values[i] < values[i + 1]) return LimitOrder::Rising;
    return LimitOrder::Descending;
}

std::optional<double> fullScaleFromText(const QString &rangeText)
{
    bool ok = false;
    const double value = rangeText.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}
