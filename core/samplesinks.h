#pragma once

#include "csvfile.h"
#include "foundtransmitter.h"
#include "textfile.h"

#include <QDateTime>
#include <QString>

#include <functional>

// The file sinks of a patrol's samples. Reports (a file that cannot be written, characters the
// code page cannot hold) go to `report`, in plain words for a log.

// The record file, byte for byte as the window's patrol writes it: appended to (created when
// missing), in the settings' code page, CR LF, every line on the disk when it is written.
class RecordSink : public SampleSink
{
public:
    RecordSink(QString path, QString encoding, QString webAddress,
               std::function<void(const QString &)> report);
    bool prepare() override;
    bool begin(const SamplePlan &plan, const QDateTime &start) override;
    bool sample(const Sample &sample) override;
    bool end(const QDateTime &stop) override;

private:
    bool write(const QString &line);
    QString m_path, m_encoding, m_webAddress, m_intervalText;
    std::function<void(const QString &)> m_report;
    TextFileWriter m_file;
    bool m_warnedReplacement = false;
};

// CSV: a time column in ISO 8601 with the offset, one column per heading, each reading as the
// transmitter sent it (a temperature keeps its own decimals, where the record file rounds it to
// one), as watch --csv and the live trend's CSV write it.
class CsvSink : public SampleSink
{
public:
    CsvSink(QString path, std::function<void(const QString &)> report);
    bool prepare() override;
    bool begin(const SamplePlan &plan, const QDateTime &start) override;
    bool sample(const Sample &sample) override;
    bool end(const QDateTime &stop) override;

private:
    bool failed();
    QString m_path;
    std::function<void(const QString &)> m_report;
    CsvFile m_file;
};
