/*
 * Turns request text into wire frames and takes received frames apart again, with one checksum
 * routine serving both directions. buildFrame() appends what checksumText() yields, and
 * checkReply() recomputes it over the reply and compares. checkReply() stops at the first failed
 * test, and each test makes the slicing after it legal, so their order matters. Nothing is kept
 * between calls.
 */
#include "frame.h"

#include <QString>

QByteArray checksumText(QByteArrayView run, ChecksumKind kind)
{
    if (run.isEmpty()) return {};
    if (kind == ChecksumKind::Xor) {
        unsigned x = 0;
        for (char c : run)
            x ^= static_cast<unsigned char>(c);
        // Padding matters for small results: "01" gives 0x30 ^ 0x31 = 1, which must go out as
        // "01".
        return QByteArray::number(x, 16).toUpper().rightJustified(2, '0');
    }
    unsigned long sum = 0;
    for (char c : run)
        sum += static_cast<unsigned char>(c);
    return QByteArray::number(static_cast<qulonglong>(sum), 16).toUpper().right(2);
}

QByteArray buildFrame(QByteArrayView request, ChecksumKind kind)
{
    QByteArray frame(request.data(), request.size());
    // With nothing after the first character checksumText() would return null, so a fixed text
    // stands in for it.
    if (request.size() > 1)
        frame += checksumText(request.sliced(1), kind);
    else
        frame += kind == ChecksumKind::Xor ? QByteArray("00") : QByteArray("0");
    frame += '\r';
    return frame;
}

ReplyCheck checkReply(QByteArrayView received, ReplyRules rules)
{
    ReplyCheck result;
    if (!received.contains('\r')) {
        result.verdict = ReplyVerdict::NoTerminator;
        return result;
    }
    // The search for CR has ruled out empty input, so front() and back() are valid here. Past this
    // test the text holds both "*" and a CR, hence at least two characters.
    if (received.front() != '*' || (rules.lastMustBeCr && received.back() != '\r')) {
        result.verdict = ReplyVerdict::BadFraming;
        return result;
    }
    // Drop "*" and the final character; what remains is address, data and checksum.
    const QByteArrayView body = received.sliced(1, received.size() - 2);
    if (body.size() < 3) { // no run to sum up
        result.verdict = ReplyVerdict::Fault;
        return result;
    }
    const QByteArrayView run = body.first(body.size() - 2);
    if (checksumText(run, rules.kind) != body.last(2)) {
        result.verdict = ReplyVerdict::BadChecksum;
        return result;
    }
    // A matching checksum does not prove there is an address: "*A41" plus CR passes, yet its run
    // is just "A".
    if (run.size() < 2) { // no room for the address
        result.verdict = ReplyVerdict::Fault;
        return result;
    }
    const QByteArrayView data = run.sliced(2);
    if (data == "+@OVER" || data == "-@OVER") {
        result.verdict = ReplyVerdict::Over;
        return result;
    }
    result.verdict = ReplyVerdict::Ok;
    result.data = data.toByteArray();
    return result;
}

bool isAddressRequest(QByteArrayView frameOrRequest)
{
    return frameOrRequest.size() >= 5 && frameOrRequest.sliced(3, 2) == "AD";
}

QByteArray toWire(const QString &text)
{
    // Latin-1 keeps every byte value a transmitter can send; anything wider becomes "?".
    return text.toLatin1();
}

QString fromWire(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}
