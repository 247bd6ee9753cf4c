#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// The lines of the patrol's record file and of the characteristics file "tz.txt". TextFileWriter
// (textfile.h) puts them on the disk; RecordReader (recordreader.h) parses what was written.
//
// A record file holds any number of blocks, one per patrol run:
//   (empty) / heading line / one sample line per sample / the seven stop lines.
// Lines end with CR LF and are written in a code page (GBK unless configured otherwise).

// The fixed texts of a block that the reader looks for: the start of the heading line, of the
// interval stop line, and the company with the gap before the web address.
namespace RecordText
{
inline const QString HeadingStart = QStringLiteral("时间\t");
inline const QString IntervalStart = QStringLiteral("巡检间隔");
inline const QString Company = QStringLiteral("Vantor传感器有限公司");
inline const QString CompanyGap = QStringLiteral("     ");
inline constexpr QChar Tab(u'\t'); // between the fields of a line
} // namespace RecordText

// One transmitter of a patrol as its headings need it.
struct RecordTransmitter {
    QString address;      // two digits
    QString model;        // decides the family
    QString channelsText; // "2" means two channels
    QString unit;         // pressure unit text
};

// The headings of one transmitter, in the order of its readings ("05(P1)MPa", "05(T1)℃" …).
QStringList readingHeadings(const QString &address, const QString &model,
                            const QString &channelsText, const QString &unit);

// "时间", a TAB, and every transmitter's headings, each after one TAB.
QString headingLine(const QList<RecordTransmitter> &transmitters);

// A temperature reading as recorded: "+0.0;-0.0", or the data unchanged when it is no number.
QString temperatureText(const QString &data);

// One transmitter's part of a sample line: a TAB, the values joined by two TABs, a TAB.
QString sampleFields(const QStringList &values);

// The time at the head of a sample line, "hh:mm:ss" on the 24-hour clock.
QString sampleTimeText(const QDateTime &when);

QString intervalText(const QString &hours, const QString &minutes, const QString &seconds);

// The locale's long time format without its time zone ("t"): the record shows the clock time
// only, as the systems the file was designed on did.
QString clockTimeFormat(const QLocale &locale);

// The locale's long date directly followed by its time (hours, minutes, seconds; no zone).
QString dateTimeText(const QDateTime &when, const QLocale &locale);

// The seven lines that close a run's block.
QStringList stopLines(const QString &interval, const QString &webAddress, const QDateTime &when,
                      const QLocale &locale, const QString &recordPath);

// The fields of one transmitter that "tz.txt" lists.
struct TransmitterCharacteristics {
    QString address, ident, baud, range, unit, model, pressureKind, signal;
};

// The four-line block of "tz.txt" for one transmitter.
QStringList characteristicsBlock(const TransmitterCharacteristics &t);
