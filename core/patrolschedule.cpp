#include "patrolschedule.h"

int patrolSeconds(int hours, int minutes, int seconds)
{
    return hours * 3600 + minutes * 60 + seconds;
}

qint64 elapsedSeconds(const QDateTime &start, const QDateTime &now)
{
    return now.toSecsSinceEpoch() - start.toSecsSinceEpoch();
}

qint64 elapsedMinutes(const QDateTime &start, const QDateTime &now)
{
    // Minutes of the local clock: shift by the zone offset so that a half-hour zone still cuts
    // at its own minute boundaries (all offsets are whole minutes).
    auto minuteOf = [](const QDateTime &t) {
        const qint64 local = t.toSecsSinceEpoch() + t.offsetFromUtc();
        return local >= 0 ? local / 60 : (local - 59) / 60;
    };
    return minuteOf(now) - minuteOf(start);
}

bool sampleDue(qint64 elapsed, qint32 interval)
{
    return interval > 0 && elapsed % interval == 0;
}

bool totalTimeReached(qint64 elapsed, const QString &totalMinutesText)
{
    if (totalMinutesText.isEmpty()) return false;
    bool ok = false;
    const qint64 minutes = totalMinutesText.toLongLong(&ok);
    // The box takes digits only; anything else would have been refused before the start.
    return ok && elapsed >= minutes * 60;
}
