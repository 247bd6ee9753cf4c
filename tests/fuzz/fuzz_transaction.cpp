// The whole transaction on replies cut from the input: it must end, return, and never take a
// reply that fails the checks.
#include "boxfailureprompt.h"
#include "frame.h"
#include "testdoubles.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    ScriptedPort port;
    RecordingBoxes boxes; // answers every prompt with its default (Abort), recorded, not acted on
    RecordingExit exit;
    port.sleepOnSilence = false;
    port.open();
    // Up to four replies, separated by 0xFF; a reply that is exactly 0xFE is silence.
    QByteArray input(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    const QList<QByteArray> replies = input.split('\xff');
    for (const QByteArray &r : replies.mid(0, 4)) {
        if (r == "\xfe")
            port.silence();
        else
            port.reply(r);
    }
    BoxFailurePrompt linkPrompt(boxes);
    Pacer linkTime;
    Transaction link(port, linkPrompt, exit, linkTime);
    const QString data = link.send(toWire(QStringLiteral("$01RP0")), 0).textOrEmpty();
    if (!data.isEmpty()) {
        bool accepted = false;
        for (const QByteArray &r : replies.mid(0, 4))
            accepted |=
                checkReply(r).verdict == ReplyVerdict::Ok && fromWire(checkReply(r).data) == data;
        if (!accepted) std::abort();
    }
    if (port.written.size() > 4) std::abort();
    return 0;
}
