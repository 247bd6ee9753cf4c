#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The patrol clock's decisions as plain functions of the start and now.

int patrolSeconds(int hours, int minutes, int seconds);

// Whole seconds between two moments, both cut to whole seconds.
qint64 elapsedSeconds(const QDateTime &start, const QDateTime &now);
// Minute boundaries of the clock passed between two moments (10:00:50 to 10:01:05 is 1).
qint64 elapsedMinutes(const QDateTime &start, const QDateTime &now);
// A sample falls on every exact multiple of the interval.
bool sampleDue(qint64 elapsed, qint32 interval);
// The total time in whole minutes as typed; empty means no limit.
bool totalTimeReached(qint64 elapsed, const QString &totalMinutesText);
// The total time box's text as a limit in minutes: empty (or not a whole number) is no limit.
std::optional<qint64> totalMinutesOf(const QString &totalMinutesText);

// One patrol run's schedule: samples fall on the multiples of the interval counted from the
// start (cut to whole seconds), and the run ends once the total time has passed.
class PatrolSchedule
{
public:
    PatrolSchedule() = default;
    PatrolSchedule(const QDateTime &start, qint32 intervalSeconds,
                   std::optional<qint64> totalMinutes);

    QDateTime start() const { return m_start; }
    qint32 interval() const { return m_interval; }

    // Minutes shown as "已进行": minute boundaries of the clock passed since the start.
    qint64 minutes(const QDateTime &now) const;
    qint64 elapsed(const QDateTime &now) const;
    // The number of the latest sample that has fallen due (the first falls at one interval);
    // 0 before the first.
    qint64 sampleNumber(const QDateTime &now) const;
    // The sample to take now, given the number of the last sample taken or given up: the
    // latest one due, when it is newer and its time passed by at most LateSeconds. A tick the
    // timer's phase pushed just past the second still finds its sample; one later than that
    // (a sample that outlasted the interval, a hold-up) gives it up, so the lines stay on the
    // multiples of the interval and never come in a burst.
    std::optional<qint64> sampleToTake(const QDateTime &now, qint64 lastHandled) const;
    static constexpr qint64 LateSeconds = 1;
    bool totalReached(const QDateTime &now) const;

private:
    QDateTime m_start;
    qint32 m_interval = 1;
    std::optional<qint64> m_totalMinutes;
};
