/*
 * Implements the pacer on the steady clock, with a sleeping pause and one that runs Qt's event
 * loop.
 */
#include "pacer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

Pacer::~Pacer() = default;

std::chrono::nanoseconds Pacer::monotonic() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

void Pacer::block(std::chrono::nanoseconds duration)
{
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

void Pacer::runEvents(std::chrono::milliseconds duration, const std::function<bool()> &stop)
{
    using namespace std::chrono;
    const nanoseconds end = monotonic() + duration;
    // Pending events get a turn even when the duration is zero.
    QCoreApplication::processEvents();
    // Sleeps in an event loop rather than spinning: events are handled as they come.
    while (monotonic() < end && !(stop && stop())) {
        // Rounding up keeps the timer from firing early: 0.4 ms left waits 1 ms, where rounding
        // down would spin on zero-length timers.
        const auto left = ceil<milliseconds>(end - monotonic());
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(std::max<qint64>(0, left.count())), Qt::PreciseTimer,
                           &loop, &QEventLoop::quit);
        loop.exec();
    }
}
