#include "exchange.h"

#include <cmath>

bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received, const QByteArray &lateFrom)
{
    const Pacer steady;
    return exchangeFrame(port, frame, timeoutMs, received, lateFrom, steady);
}

bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received, const QByteArray &lateFrom, const Pacer &pacer,
                   const std::function<void()> &whileWaiting)
{
    const QByteArray lateStart = '*' + lateFrom;
    // The reply time-out is the line's; a port behind a serial server adds the network's delay.
    timeoutMs += port.extraTimeoutMs();
    received.clear();
    if (!port.discardBuffers() || !port.output(frame)) return false;
    const auto start = pacer.monotonic();
    if (whileWaiting) whileWaiting(); // its time runs inside the time-out, counted from `start`
    for (;;) {
        const auto chunk = port.input();
        if (!chunk) return false;
        received += *chunk;
        while (!lateFrom.isEmpty() && received.startsWith(lateStart) && received.contains('\r'))
            received.remove(0, received.indexOf('\r') + 1);
        if (received.contains('\r')) return true;
        const double elapsed = (pacer.monotonic() - start).count() / 1e6;
        if (elapsed >= timeoutMs) return true;
        const int remaining = static_cast<int>(std::ceil(timeoutMs - elapsed));
        // A vanished device fails at once here rather than timing out: the attempt ends.
        if (port.waitForInput(remaining) == WaitResult::Failed) return false;
    }
}
