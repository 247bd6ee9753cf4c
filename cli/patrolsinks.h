#pragma once

#include "csvfile.h"
#include "recordfile.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One transmitter of a patrol, as found when the run starts.
struct PatrolTransmitter {
    QString address; // two digits
    int baud = 0;
    QString model;
    QString channels; // "1" or "2", the table's text
    QString unit;
    QStringList commands; // "RP0", "RT0", … in the order sent
    QStringList headings; // "05(P1)MPa", "05(T1)℃", … one per command
};

struct PatrolPlan {
    QList<PatrolTransmitter> transmitters;
    int intervalSeconds = 1;
    QString intervalText; // "0小时1分30秒"

    // The record file's heading line: "时间", a TAB, each heading after a TAB.
    QString headingLine() const;
};

// One reading of one sample: the transmitter's data as it arrived and the text the record
// file holds (temperatures with one decimal); both empty when the request failed.
struct Reading {
    QString heading;
    QString received;
    QString recorded;
};

// The record file's sample line: the time, then each reading as the record holds it.
QString sampleLine(const QDateTime &when, const QList<QList<Reading>> &readings);

// Where the samples of a patrol go. Each call returns false when the sink has failed (its
// report already made); the patrol then stops, writing the stop lines where it still can.
class PatrolSink
{
public:
    virtual ~PatrolSink() = default;
    // Opens what the sink writes to, before anything is sent on the bus.
    virtual bool prepare() { return true; }
    virtual bool begin(const PatrolPlan &plan, const QDateTime &start) = 0;
    // Readings of every transmitter, grouped per transmitter in plan order.
    virtual bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) = 0;
    virtual bool end(const QDateTime &stop) = 0;
};

// The window's record file, byte for byte: appended to (created when missing), in the settings'
// code page, CR LF, every line on the disk when it is written.
class RecordSink : public PatrolSink
{
public:
    RecordSink(QString path, QString encoding, QString webAddress,
               std::function<void(const QString &)> report);
    bool prepare() override;
    bool begin(const PatrolPlan &plan, const QDateTime &start) override;
    bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) override;
    bool end(const QDateTime &stop) override;

private:
    bool write(const QString &line);
    QString m_path, m_encoding, m_webAddress, m_intervalText;
    std::function<void(const QString &)> m_report;
    TextFileWriter m_file;
    bool m_warnedReplacement = false;
};

// CSV: a time column in ISO 8601 with the offset, one column per heading.
class CsvSink : public PatrolSink
{
public:
    CsvSink(QString path, std::function<void(const QString &)> report);
    bool prepare() override;
    bool begin(const PatrolPlan &plan, const QDateTime &start) override;
    bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) override;
    bool end(const QDateTime &stop) override;

private:
    QString m_path;
    std::function<void(const QString &)> m_report;
    CsvFile m_file;
};

// ISO 8601 with the local offset, to the second: 2026-12-16T10:00:30+01:00.
QString isoTime(const QDateTime &when);
