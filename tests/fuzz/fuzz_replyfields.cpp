// The reply fields read as numbers ("AD", "BD", "DS", "LC", "DP") on arbitrary text: a position
// or a count comes out only inside its range, and never from a conversion that overflows.
#include "numberformat.h"
#include "transmitterclient.h"
#include "values.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    const std::optional<double> number = parseDecimal(text);
    for (int count : {5, 6, 99, 100}) {
        const std::optional<int> position = listPosition(text, count);
        if (position && (*position < 0 || *position >= count || !number || *number != *position))
            std::abort();
    }
    if (const std::optional<int> places = decimalPlaces(text);
        places && (*places < 0 || *places > 99))
        std::abort();
    for (int code = 0; code <= 4; ++code)
        if (baudConfirmed(text, code) && (!number || *number != code)) std::abort();
    if (const std::optional<BusAddress> address = BusAddress::fromText(text);
        address && (address->number() < 1 || address->number() > 99 || address->text() != text))
        std::abort();
    return 0;
}
