#pragma once

#include "frame.h"
#include "linesettings.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class SerialLink;

enum class FrameDirection { Sent, Received };

// What became of the attempt a frame belongs to: the reply check's verdict (error1 … error4),
// or a port that failed under it.
enum class AttemptOutcome {
    Answered,
    TimedOut,    // error1: no carriage return arrived in time
    BadFraming,  // error2
    BadChecksum, // error3
    Over,        // error4
    Unreadable,  // too short to take apart
    PortFault,
    NotChecked, // sent or received as raw text, outside any exchange
};

AttemptOutcome outcomeOf(ReplyVerdict verdict);
// "answered", "time-out (error1)", … as the capture's comments and the monitor show it.
QString outcomeText(AttemptOutcome outcome);

// One frame on the line as a program sent or received it.
struct WireFrame {
    FrameDirection direction = FrameDirection::Sent;
    QByteArray bytes;
    std::chrono::nanoseconds time{}; // the pacer's monotonic reading
    // For a received frame, the time since its request went out; zero for a sent one.
    std::chrono::nanoseconds sinceRequest{};
    QString port; // the port's mapping (device path or serial server), without a login
    int commPort = 1;
    LineSettings line;
    int attempt = 1; // of its request, counted from 1 across retries
    AttemptOutcome outcome = AttemptOutcome::Answered;
};

// Hears every frame of the transaction (and of portprobe's exchanges). Nothing is built for a
// program that sets no tap.
class WireTap
{
public:
    virtual ~WireTap();
    virtual void frame(const WireFrame &frame) = 0;
};

// Reports one frame to `tap`, with the port's mapping, number and line.
void tapFrame(WireTap &tap, const SerialLink &port, FrameDirection direction,
              const QByteArray &bytes, std::chrono::nanoseconds time, int attempt,
              AttemptOutcome outcome);
// Reports one attempt to `tap`: the request sent at `sentAt`, then what came back (when
// anything did) at `receivedAt`. The one place that turns an exchange into frames.
void tapAttempt(WireTap &tap, const SerialLink &port, const QByteArray &request,
                const QByteArray &received, std::chrono::nanoseconds sentAt,
                std::chrono::nanoseconds receivedAt, int attempt, AttemptOutcome outcome);

// The protocol's fields of one frame: "$" or "*", two address digits, for a request a two-letter
// command and its argument, for a reply the data; then two checksum digits and CR.
struct FrameFields {
    bool request = false;
    QByteArray address;
    QByteArray command; // requests only
    QByteArray data;    // the argument of a request, the data of a reply
    bool checksumOk = false;
    bool complete = false; // start character, address, checksum and CR are all there
};
FrameFields frameFields(QByteArrayView bytes);
