// Reply checker on arbitrary bytes. The first byte picks the shape: even values get a valid
// frame around the rest (star, checksum, CR) so inputs reach the data checks.
#include "frame.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char *>(bytes + 1),
                          static_cast<qsizetype>(size - 1));
    const ChecksumKind kind = (bytes[0] & 2) ? ChecksumKind::Sum : ChecksumKind::Xor;
    QByteArray received = rest;
    if ((bytes[0] & 1) == 0 && !rest.isEmpty())
        received = "*" + rest + checksumText(rest, kind) + "\r";

    for (bool strict : {true, false}) {
        const ReplyCheck check = checkReply(received, {kind, strict});
        if (check.verdict != ReplyVerdict::Ok) continue;
        // An accepted reply is "*", two address characters, the data, the checksum and one
        // final character (a CR where that is required).
        if (received.front() != '*' || (strict && received.back() != '\r')) std::abort();
        if (received.mid(3, received.size() - 6) != check.data) std::abort();
        if (checksumText(received.mid(1, received.size() - 4), kind) != received.right(3).left(2))
            std::abort();
    }
    return 0;
}
