#include "exchange.h"

#include <QElapsedTimer>

#include <cmath>

bool exchangeFrame(SerialLink &port, const QByteArray &frame, double timeoutMs,
                   QByteArray &received)
{
    received.clear();
    if (!port.discardBuffers() || !port.output(frame))
        return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const auto chunk = port.input();
        if (!chunk)
            return false;
        received += *chunk;
        if (received.contains('\r'))
            return true;
        const double elapsed = clock.nsecsElapsed() / 1e6;
        if (elapsed >= timeoutMs)
            return true;
        const int remaining = static_cast<int>(std::ceil(timeoutMs - elapsed));
        // A vanished device fails at once here rather than timing out: the attempt ends.
        if (port.waitForInput(remaining) == WaitResult::Failed)
            return false;
    }
}
