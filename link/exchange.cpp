#include "exchange.h"

#include <cmath>

bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received, const QByteArray &lateFrom)
{
    Pacer steady;
    return exchangeFrame(port, frame, timeoutMs, received, lateFrom, steady);
}

bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received, const QByteArray &lateFrom, Pacer &pacer,
                   const std::function<void()> &whileWaiting, TimeoutEnd end)
{
    const bool exact = whileWaiting || end == TimeoutEnd::Exact;
    const QByteArray lateStart = '*' + lateFrom;
    // The reply time-out is the line's; a port behind a serial server adds the network's delay.
    timeoutMs += port.extraTimeoutMs();
    received.clear();
    if (!port.discardBuffers() || !port.output(frame)) return false;
    const auto start = pacer.monotonic();
    if (whileWaiting) whileWaiting(); // its time runs inside the time-out, counted from `start`
    bool over = false;                // the last fraction of the time-out has been slept
    qsizetype scanned = 0;            // bytes already known to hold no CR
    for (;;) {
        const auto chunk = port.input();
        if (!chunk) return false;
        received += *chunk;
        // Only the new bytes are searched: a flood without CR costs its length, not its square.
        qsizetype cr = received.indexOf('\r', scanned);
        while (cr >= 0 && !lateFrom.isEmpty() && received.startsWith(lateStart)) {
            received.remove(0, cr + 1);
            cr = received.indexOf('\r');
        }
        if (cr >= 0) return true;
        scanned = received.size();
        const double elapsed = (pacer.monotonic() - start).count() / 1e6;
        if (over || elapsed >= timeoutMs) return true;
        // The port waits whole milliseconds. Straight after sending, rounding up overshoots the
        // time-out by what the send took; after work done inside it, by up to a millisecond, so
        // where the end must be exact the whole milliseconds are waited on the port and the last
        // fraction slept.
        const double remaining = timeoutMs - elapsed;
        if (exact && remaining < 1) {
            pacer.block(start + std::chrono::nanoseconds(std::llround(timeoutMs * 1e6)) -
                        pacer.monotonic());
            over = true;
            continue;
        }
        const int wait = static_cast<int>(exact ? remaining : std::ceil(remaining));
        // A vanished device fails at once here rather than timing out: the attempt ends.
        if (port.waitForInput(wait) == WaitResult::Failed) return false;
    }
}
