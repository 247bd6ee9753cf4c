/*
 * Reads decimal text into numbers and writes numbers by a layout of "0", "#" and "." places.
 * parseSingle() narrows what parseDecimal() accepts. formatNumber() picks a section, has
 * parseSection() count its places, gets digits from roundedDigits() and then pads or trims them to
 * the forced places. Rounding is done on decimal text, so that halves go by the digits a user sees
 * and not by the binary value.
 */
#include "numberformat.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

std::optional<double> parseDecimal(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)\\s*$"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> parseSingle(const QString &text)
{
    const auto value = parseDecimal(text);
    // The bound lies just under the largest float, about 3.4028e38, so the cast cannot overflow.
    if (!value || std::fabs(*value) > 3.4e38) return std::nullopt;
    return static_cast<float>(*value);
}

namespace
{

struct Section {
    QString prefix;
    int integerForced = 0; // "0" places before the point
    bool hasPoint = false;
    int fractionForced = 0;
    int fractionOptional = 0;
    QString suffix;
};

// Splits "+#000.0 V" into prefix "+", three forced integer places, one forced fraction place and
// suffix " V". A "#" before the point is skipped uncounted because integer digits are never cut.
// Whatever follows the first run of places, even another "0", is literal suffix.
Section parseSection(const QString &text)
{
    Section s;
    int i = 0;
    while (i < text.size() && text[i] != QLatin1Char('0') && text[i] != QLatin1Char('#') &&
           text[i] != QLatin1Char('.'))
        s.prefix += text[i++];
    while (i < text.size() && (text[i] == QLatin1Char('0') || text[i] == QLatin1Char('#'))) {
        if (text[i] == QLatin1Char('0')) ++s.integerForced;
        ++i;
    }
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        s.hasPoint = true;
        ++i;
        while (i < text.size() && (text[i] == QLatin1Char('0') || text[i] == QLatin1Char('#'))) {
            if (text[i] == QLatin1Char('0'))
                ++s.fractionForced;
            else
                ++s.fractionOptional;
            ++i;
        }
    }
    s.suffix = text.mid(i);
    return s;
}

// Decimal digits of |value| rounded to `decimals` places, halves away from zero, working on
// the fifteen significant digits a double holds reliably (so 2.25 stays 2.25, not 2.2499…).
void roundedDigits(double magnitude, int decimals, QString &integerDigits, QString &fraction)
{
    // 12.34 becomes "1.23400000000000e+01": the digits 1234 and zeros, with the point after
    // exponent + 1 = 2 of them.
    const QString sci = QString::number(magnitude, 'e', 14); // d.dddddddddddddde±XX
    const int ePos = sci.indexOf(QLatin1Char('e'));
    QString mantissa = sci.left(ePos);
    mantissa.remove(QLatin1Char('.'));
    const int exponent = sci.mid(ePos + 1).toInt();
    // Place the point: digits before it are exponent + 1.
    QString digits = mantissa;
    int pointAt = exponent + 1;
    // Small values need leading zeros: 0.05 has its point at -1, so two zeros go in front, giving
    // "005", read as 0.05.
    if (pointAt <= 0) {
        digits = QString(-pointAt + 1, QLatin1Char('0')) + digits;
        pointAt = 1;
    }
    // The digit that decides the rounding must exist, even for large values or many decimals.
    if (digits.size() < pointAt + decimals + 1)
        digits += QString(pointAt + decimals + 1 - digits.size(), QLatin1Char('0'));
    const bool roundUp = digits[pointAt + decimals] >= QLatin1Char('5');
    digits.truncate(pointAt + decimals);
    if (roundUp) {
        int k = digits.size() - 1;
        for (; k >= 0; --k) {
            if (digits[k] == QLatin1Char('9')) {
                digits[k] = QLatin1Char('0');
            } else {
                digits[k] = QChar(digits[k].unicode() + 1);
                break;
            }
        }
        // The carry ran through all digits: 9.96 to one place leaves "99", which turns to "00" and
        // then "100" with the point moved to 2, so "10" and "0".
        if (k < 0) {
            digits.prepend(QLatin1Char('1'));
            ++pointAt;
        }
    }
    integerDigits = digits.left(pointAt);
    fraction = digits.mid(pointAt);
    while (integerDigits.size() > 1 && integerDigits.startsWith(QLatin1Char('0')))
        integerDigits.remove(0, 1);
}

} // namespace

QString formatNumber(double value, const QString &layout)
{
    const QStringList sections = layout.split(QLatin1Char(';'));
    const bool negative = value < 0;
    // An empty second section counts as absent: the first is used, with a "-" in front.
    const bool useNegativeSection = negative && sections.size() > 1 && !sections[1].isEmpty();
    const Section s = parseSection(useNegativeSection ? sections[1] : sections[0]);

    const int decimals = s.fractionForced + s.fractionOptional;
    QString integerDigits;
    QString fraction;
    roundedDigits(std::fabs(value), decimals, integerDigits, fraction);

    // Without a forced integer place the lone zero goes: 0.5 in "#.0" gives ".5".
    if (integerDigits == QLatin1String("0") && s.integerForced == 0) integerDigits.clear();
    if (integerDigits.size() < s.integerForced)
        integerDigits.prepend(QString(s.integerForced - integerDigits.size(), QLatin1Char('0')));
    // Trims the optional places alone: 1.5 in "0.0##" goes from "500" to "5".
    while (fraction.size() > s.fractionForced && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);

    QString text = s.prefix + integerDigits;
    // The point stays even when no fraction is left: 2 in "0.##" gives "2.".
    if (s.hasPoint) text += QLatin1Char('.') + fraction;
    text += s.suffix;
    if (negative && !useNegativeSection) text.prepend(QLatin1Char('-'));
    return text;
}

QString shortestSingle(float value)
{
    // Seven digits hide the noise of the wider type: 1.6f is about 1.60000002 as a double and
    // prints as "1.6".
    QString text = QString::number(static_cast<double>(value), 'g', 7);
    text.replace(QLatin1Char('e'), QLatin1Char('E'));
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}
