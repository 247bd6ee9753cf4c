#pragma once

#include "csvfile.h"
#include "foundtransmitter.h"
#include "textfile.h"

#include <QDateTime>
#include <QString>

#include <functional>

// The file sinks of a patrol's samples. Reports (a file that cannot be written, characters the
// code page cannot hold) go to `report`, in plain words for a log.

// The record file of every patrol: appended to, in the settings' code page, CR LF, every line on
// the disk when it is written.
class RecordSink : public SampleSink
{
public:
    enum class Opening {
        CreateOrAppend, // created when missing; the stop lines name its absolute path
        Chosen,         // the window's file, created when the File menu chose it: it must still be
                        // there, and the stop lines name it as chosen
    };
    RecordSink(QString path, QString encoding, QString webAddress,
               std::function<void(const QString &)> report,
               Opening opening = Opening::CreateOrAppend);
    bool prepare() override;
    bool begin(const SamplePlan &plan, const QDateTime &start) override;
    bool sample(const Sample &sample) override;
    bool end(const QDateTime &stop) override;

    bool isOpen() const { return m_file.isOpen(); }
    // Closes the file without the stop lines: after a failed write nothing more can go into it.
    void abandon() { m_file.close(); }
    // Why the file could not be opened or written (the system's words).
    QString errorText() const { return m_file.errorText(); }
    // True once a line had a character the code page could not hold.
    bool hadReplacement() const { return m_file.hadReplacement(); }

private:
    bool write(const QString &line);
    Opening m_opening;
    QString m_path, m_encoding, m_webAddress, m_intervalText;
    std::function<void(const QString &)> m_report;
    TextFileWriter m_file;
    bool m_warnedReplacement = false;
};

// The CSV rows of a patrol's samples: "time" and every heading; a sample's ISO 8601 time and each
// reading as received.
QStringList csvHeading(const SamplePlan &plan);
QStringList csvFields(const Sample &sample);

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
