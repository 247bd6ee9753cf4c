/*
 * Turns the exchanges of a transaction into WireFrame records for a listener, and takes the bytes
 * of a single frame apart into its protocol fields. tapFrame and tapAttempt both start from
 * portFrame, which fills in what belongs to the port, then add bytes, time, attempt and outcome
 * and pass the record to the tap. No state is kept between calls.
 */
#include "wiretap.h"

#include "portaddress.h"
#include "seriallink.h"

WireTap::~WireTap() = default;

AttemptOutcome outcomeOf(ReplyVerdict verdict)
{
    switch (verdict) {
    case ReplyVerdict::Ok:
        return AttemptOutcome::Answered;
    case ReplyVerdict::NoTerminator:
        return AttemptOutcome::TimedOut;
    case ReplyVerdict::BadFraming:
        return AttemptOutcome::BadFraming;
    case ReplyVerdict::BadChecksum:
        return AttemptOutcome::BadChecksum;
    case ReplyVerdict::Over:
        return AttemptOutcome::Over;
    case ReplyVerdict::Fault:
        break;
    }
    return AttemptOutcome::Unreadable;
}

QString outcomeText(AttemptOutcome outcome)
{
    switch (outcome) {
    case AttemptOutcome::Answered:
        return QStringLiteral("answered");
    case AttemptOutcome::TimedOut:
        return QStringLiteral("time-out (error1)");
    case AttemptOutcome::BadFraming:
        return QStringLiteral("bad framing (error2)");
    case AttemptOutcome::BadChecksum:
        return QStringLiteral("bad checksum (error3)");
    case AttemptOutcome::Over:
        return QStringLiteral("over range (error4)");
    case AttemptOutcome::Unreadable:
        return QStringLiteral("unreadable");
    case AttemptOutcome::PortFault:
        return QStringLiteral("port fault");
    case AttemptOutcome::NotChecked:
        return QStringLiteral("not checked");
    }
    return {};
}

namespace
{
WireFrame portFrame(const SerialLink &port)
{
    WireFrame frame;
    const QString mapping = port.mapping();
    // Without a mapping the name comes from the port number, so number 3 gives "COM3".
    frame.port = mapping.isEmpty() ? QStringLiteral("COM%1").arg(port.commPort())
                                   : PortAddress::withoutLogin(mapping);
    frame.commPort = port.commPort();
    frame.line = port.line();
    return frame;
}
} // namespace

void tapFrame(WireTap &tap, const SerialLink &port, FrameDirection direction,
              const QByteArray &bytes, std::chrono::nanoseconds time, int attempt,
              AttemptOutcome outcome)
{
    WireFrame frame = portFrame(port);
    frame.direction = direction;
    frame.bytes = bytes;
    frame.time = time;
    frame.attempt = attempt;
    frame.outcome = outcome;
    tap.frame(frame);
}

void tapAttempt(WireTap &tap, const SerialLink &port, const QByteArray &request,
                const QByteArray &received, std::chrono::nanoseconds sentAt,
                std::chrono::nanoseconds receivedAt, int attempt, AttemptOutcome outcome)
{
    WireFrame frame = portFrame(port);
    frame.attempt = attempt;
    frame.outcome = outcome;
    frame.bytes = request;
    frame.time = sentAt;
    tap.frame(frame);
    // A silent attempt yields one frame only; its outcome is already on the request's frame, so a
    // time-out is still reported.
    if (received.isEmpty()) return;
    // The same record is changed and sent again, so port, attempt and outcome carry over to the
    // reply. A tap that keeps a frame must copy it, not its address.
    frame.direction = FrameDirection::Received;
    frame.bytes = received;
    frame.time = receivedAt;
    frame.sinceRequest = receivedAt - sentAt;
    tap.frame(frame);
}

FrameFields frameFields(QByteArrayView bytes)
{
    FrameFields fields;
    qsizetype start = bytes.indexOf('$');
    const qsizetype star = bytes.indexOf('*');
    // The earlier start character wins: in "x*01$" the star at 1 precedes the "$" at 4, so this is
    // a reply starting at 1. With neither present start ends up as -1.
    if (start < 0 || (star >= 0 && star < start)) start = star;
    if (start < 0) return fields;
    fields.request = bytes[start] == '$';
    QByteArrayView body = bytes.sliced(start + 1);
    const qsizetype cr = body.indexOf('\r');
    const bool ended = cr >= 0;
    if (ended) body = body.first(cr);
    fields.address = body.first(std::min<qsizetype>(2, body.size())).toByteArray();
    // Four is two address digits plus two checksum characters. Without a CR the last two
    // characters cannot be told from data, so they stay in the fields.
    const bool hasChecksum = ended && body.size() >= 4;
    const QByteArrayView run = hasChecksum ? body.first(body.size() - 2) : body;
    // The min keeps a truncated frame within bounds: a body of "0" gives a one-character address
    // and an empty rest.
    QByteArrayView rest = run.sliced(std::min<qsizetype>(2, run.size()));
    if (fields.request) {
        fields.command = rest.first(std::min<qsizetype>(2, rest.size())).toByteArray();
        rest = rest.sliced(fields.command.size());
    }
    fields.data = rest.toByteArray();
    fields.complete = hasChecksum && fields.address.size() == 2;
    // hasChecksum is tested first because last(2) needs at least two characters.
    fields.checksumOk = hasChecksum && checksumText(run) == body.last(2);
    return fields;
}
