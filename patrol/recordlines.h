#pragma once

#include "commandset.h"

#include "chansel.h"

#include <QDateTime>
#include <QLocale>
#include <QPoint>
#include <QString>
#include <QStringList>

class TransTable;

// The lines of the patrol's record file and of the characteristics file "tz.txt", and the small
// decisions of the patrol clock, as plain functions.

// The headings of one transmitter, in the order of its readings ("05(P1)MPa", "05(T1)℃" …).
QStringList readingHeadings(const QString &address, const QString &model,
                            const QString &channelsText, const QString &unit);

// "时间", a TAB, and every chosen transmitter's headings, each after one TAB.
QString headingLine(const ChannelChoice &choice, const TransTable &table);

// A temperature reading as recorded: "+0.0;-0.0", or the data unchanged when it is no number.
QString temperatureText(const QString &data);

// One transmitter's part of a sample line: a TAB, the values joined by two TABs, a TAB.
QString sampleFields(const QStringList &values);

// The time at the head of a sample line, "hh:mm:ss" on the 24-hour clock.
QString sampleTimeText(const QDateTime &when);

int patrolSeconds(int hours, int minutes, int seconds);
QString intervalText(const QString &hours, const QString &minutes, const QString &seconds);

// The locale's long date directly followed by its time (hours, minutes, seconds; no zone).
QString dateTimeText(const QDateTime &when, const QLocale &locale);

// The seven lines that close a run's block.
QStringList stopLines(const QString &interval, const QString &webAddress, const QDateTime &when,
                      const QLocale &locale, const QString &recordPath);

// Whole seconds between two moments, both cut to whole seconds.
qint64 elapsedSeconds(const QDateTime &start, const QDateTime &now);
// Minute boundaries of the clock passed between two moments (10:00:50 to 10:01:05 is 1).
qint64 elapsedMinutes(const QDateTime &start, const QDateTime &now);
// A sample falls on every exact multiple of the interval.
bool sampleDue(qint64 elapsed, qint32 interval);
// The total time in whole minutes as typed; empty means no limit.
bool totalTimeReached(qint64 elapsed, const QString &totalMinutesText);

// The key filter of the total-time box: control keys pass, and from code 30 up only digits.
bool totalTimeKeyPasses(QChar key);

// Place (left, top in twips, inside the frame) of channel box i = 1 … 32: rows of eight.
QPoint channelBoxPlace(int i);

// The four-line block of "tz.txt" for one row of the transmitter table.
QStringList characteristicsBlock(const TransTable &table, int row);
