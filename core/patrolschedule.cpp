/*
 * Works out from wall-clock times which sample of a patrol is due and when its total time is over.
 * PatrolSchedule keeps only the start, interval and total; the caller remembers the last sample
 * number handled and passes it back in.
 */
#include "patrolschedule.h"

int patrolSeconds(int hours, int minutes, int seconds)
{
    return hours * 3600 + minutes * 60 + seconds;
}

qint64 elapsedSeconds(const QDateTime &start, const QDateTime &now)
{
    // Both times are cut to the second before subtracting: from 10.9 s to 11.1 s counts as 1.
    return now.toSecsSinceEpoch() - start.toSecsSinceEpoch();
}

qint64 elapsedMinutes(const QDateTime &start, const QDateTime &now)
{
    // Minutes of the local clock: shift by the zone offset so that a half-hour zone still cuts
    // at its own minute boundaries (all offsets are whole minutes).
    auto minuteOf = [](const QDateTime &t) {
        const qint64 local = t.toSecsSinceEpoch() + t.offsetFromUtc();
        // Rounds down below zero as well: -1 gives minute -1, where plain division would give 0.
        return local >= 0 ? local / 60 : (local - 59) / 60;
    };
    // Counts minute boundaries crossed, so 10:00:59 to 10:01:00 is 1.
    return minuteOf(now) - minuteOf(start);
}

bool sampleDue(qint64 elapsed, qint32 interval)
{
    return interval > 0 && elapsed % interval == 0;
}

std::optional<qint64> totalMinutesOf(const QString &totalMinutesText)
{
    if (totalMinutesText.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 minutes = totalMinutesText.toLongLong(&ok);
    // The box takes digits only; anything else would have been refused before the start.
    if (!ok) return std::nullopt;
    return minutes;
}

bool totalTimeReached(qint64 elapsed, const QString &totalMinutesText)
{
    const std::optional<qint64> minutes = totalMinutesOf(totalMinutesText);
    return minutes && elapsed >= *minutes * 60;
}

// An interval of zero or less becomes 1, since sampleNumber() divides by it.
PatrolSchedule::PatrolSchedule(const QDateTime &start, qint32 intervalSeconds,
                               std::optional<qint64> totalMinutes)
    : m_start(QDateTime::fromSecsSinceEpoch(start.toSecsSinceEpoch())),
      m_interval(intervalSeconds > 0 ? intervalSeconds : 1), m_totalMinutes(totalMinutes)
{
}

qint64 PatrolSchedule::minutes(const QDateTime &now) const
{
    return elapsedMinutes(m_start, now);
}

qint64 PatrolSchedule::elapsed(const QDateTime &now) const
{
    return elapsedSeconds(m_start, now);
}

qint64 PatrolSchedule::sampleNumber(const QDateTime &now) const
{
    const qint64 s = elapsed(now);
    // With a 90 s interval, 185 s elapsed gives sample 2; a clock set back before the start gives
    // 0, which is no sample.
    return s > 0 ? s / m_interval : 0;
}

std::optional<qint64> PatrolSchedule::sampleToTake(const QDateTime &now, qint64 lastHandled) const
{
    const qint64 due = sampleNumber(now);
    if (due < 1 || due <= lastHandled) return std::nullopt;
    // In that example sample 2 was due at 180 s, so it is 5 s late; beyond LateSeconds it is
    // skipped and the next number awaited.
    if (elapsed(now) - due * m_interval > LateSeconds) return std::nullopt;
    return due;
}

bool PatrolSchedule::totalReached(const QDateTime &now) const
{
    return m_totalMinutes && elapsed(now) >= *m_totalMinutes * 60;
}
