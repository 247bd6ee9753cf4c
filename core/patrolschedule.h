#pragma once

#include <QDateTime>
#include <QString>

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
