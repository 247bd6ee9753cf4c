// Type-word, unit and address decoding on arbitrary text.
#include "commandset.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    const TypeWord word = decodeTypeWord(text);
    // Nothing filters the input first, so even an empty or garbled text must decode to one or two
    // channels, a model of at most seven characters and a pressure kind that is not empty.
    if (word.channels != 1 && word.channels != 2) std::abort();
    if (word.model.size() > 7 || word.pressureKind.isEmpty()) std::abort();
    if (unitText(text).isEmpty()) std::abort();
    if (answersAddress(text, QStringLiteral("09")) && !text.startsWith(QStringLiteral("09")))
        std::abort();
    (void)isBadTypeWord(text);
    return 0;
}
