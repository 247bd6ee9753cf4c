// Decimal parsing and the number layouts on arbitrary text: whatever parses must format into
// text that parses back to the value rounded to the layout's decimals.
#include "numberformat.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    const auto value = parseDecimal(text);
    if (!value) return 0;
    if (std::fabs(*value) > 1e12)
        return 0; // beyond anything a transmitter holds; digits past double precision differ
    struct Layout {
        const char *text;
        int decimals;
    };
    for (const Layout layout : {Layout{"+000.0", 1}, Layout{"000.0", 1}, Layout{"+0000;-0000", 0},
                                Layout{"+#00.00;-#00.00", 2}, Layout{"+0.000", 3}}) {
        // A single section puts its "-" in front of the literal "+", giving "-+" for negative
        // values, which does not parse back; entry checks use such layouts only for positive
        // text.
        if (*value < 0 && layout.text[0] == '+' && !QByteArray(layout.text).contains(';')) continue;
        QString formatted = formatNumber(*value, QString::fromLatin1(layout.text));
        if (formatted.startsWith(QLatin1Char('+'))) formatted.remove(0, 1);
        const auto back = parseDecimal(formatted);
        if (!back) std::abort();
        const double scale = std::pow(10.0, layout.decimals);
        if (std::fabs(*back - *value) > 0.5 / scale + std::fabs(*value) * 1e-12) std::abort();
    }
    (void)shortestSingle(static_cast<float>(*value));
    return 0;
}
