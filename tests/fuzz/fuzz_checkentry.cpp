// The value-box check on arbitrary typed text: whatever it accepts is a sign and four digits
// with the point placed by the decimal places, inside the four-digit range and the full scale,
// and checking that text again gives it back unchanged.
#include "entryrules.h"
#include "numberformat.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 2) return 0;
    // First byte: the decimal places (4 and 5 lie outside what a transmitter has); second:
    // the full scale, or none.
    const int decPlaces = bytes[0] % 6;
    static const double scales[] = {1.6, 0.25, 10, 99.99, 1000, 9999, 0.001, 40};
    std::optional<double> fullScale;
    if (bytes[1] % 9 < 8) fullScale = scales[bytes[1] % 9];
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(bytes) + 2,
                                             static_cast<qsizetype>(size - 2));

    const EntryCheck check = CheckEntry(decPlaces, text, fullScale);
    if (check.rejected) {
        if (!check.text.isEmpty()) std::abort(); // a refused entry empties the box
        return 0;
    }
    if (decPlaces > 3) return 0; // accepted unchanged
    const QString shape =
        decPlaces == 0
            ? QStringLiteral("^[+-][0-9]{4}$")
            : QStringLiteral("^[+-][0-9]{%1}\\.[0-9]{%2}$").arg(4 - decPlaces).arg(decPlaces);
    if (!QRegularExpression(shape).match(check.text).hasMatch()) std::abort();
    const auto value = parseDecimal(check.text);
    if (!value) std::abort();
    const double unit = std::pow(10.0, -decPlaces);
    if (*value < -1999 * unit - 1e-9 || *value > 9999 * unit + 1e-9) std::abort();
    if (fullScale && *value > *fullScale + unit / 2) std::abort();
    // A second check keeps the text (a negative zero may be refused the second time).
    const EntryCheck again = CheckEntry(decPlaces, check.text, fullScale);
    if (!again.rejected && again.text != check.text) std::abort();
    return 0;
}
