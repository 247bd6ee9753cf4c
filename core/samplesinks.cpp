/*
 * Puts a patrol's samples on disk, either as lines of text appended to a record file or as rows of
 * a CSV file. Both sinks are driven in the order prepare, begin, sample for each sample, end:
 * prepare opens the file, begin writes the heading and end closes the file. A failed open or write
 * is handed to the report callback with the path and the error text, and the step answers false.
 */
#include "samplesinks.h"

#include "recordfile.h"

#include <QFileInfo>
#include <QLocale>

RecordSink::RecordSink(QString path, QString encoding, QString webAddress,
                       std::function<void(const QString &)> report, Opening opening)
    : m_opening(opening),
      m_path(opening == Opening::Chosen ? path : QFileInfo(path).absoluteFilePath()),
      m_encoding(std::move(encoding)), m_webAddress(std::move(webAddress)),
      m_report(std::move(report))
{
}

bool RecordSink::write(const QString &line)
{
    const TextFileWriter::Result result = m_file.writeLine(line);
    if (result == TextFileWriter::Result::Failed) {
        m_report(
            QStringLiteral("cannot write the record file %1: %2").arg(m_path, m_file.errorText()));
        return false;
    }
    // The flag belongs to the sink and is not reset, so a patrol with many such lines gives one
    // message while the lines still go in.
    if (result == TextFileWriter::Result::WrittenWithReplacement && !m_warnedReplacement) {
        m_warnedReplacement = true;
        m_report(QStringLiteral("the record file %1 has characters that %2 cannot hold; they "
                                "were written as \"?\"")
                     .arg(m_path, m_encoding));
    }
    return true;
}

bool RecordSink::prepare()
{
    // Replace empties a file, so it is used just for a path that does not exist yet. A Chosen file
    // gets AppendExisting even when it is missing, which makes the open fail instead of creating
    // the file anew.
    const auto mode = m_opening == Opening::Chosen || QFileInfo::exists(m_path)
                          ? TextFileWriter::Mode::AppendExisting
                          : TextFileWriter::Mode::Replace;
    if (!m_file.open(m_path, mode, m_encoding)) {
        m_report(
            QStringLiteral("cannot open the record file %1: %2").arg(m_path, m_file.errorText()));
        return false;
    }
    return true;
}

bool RecordSink::begin(const SamplePlan &plan, const QDateTime &)
{
    // Kept for the stop lines, because end() is not given the plan.
    m_intervalText = plan.intervalText;
    return write(QString()) && write(plan.headingLine());
}

bool RecordSink::sample(const Sample &sample)
{
    return write(sampleLine(sample));
}

bool RecordSink::end(const QDateTime &stop)
{
    // The file is already closed after abandon() or a failed prepare(); there is nothing to add,
    // and no report is made.
    if (!m_file.isOpen()) return false;
    bool ok = true;
    // After the first failed line `ok` stops further writes, so one failure gives one report; the
    // file is closed either way.
    for (const QString &line : stopLines(m_intervalText, m_webAddress, stop, QLocale(), m_path))
        ok = ok && write(line);
    m_file.close();
    return ok;
}

CsvSink::CsvSink(QString path, std::function<void(const QString &)> report)
    : m_path(std::move(path)), m_report(std::move(report))
{
}

// Gives false in every case, so `step || failed()` reports only when the step failed and passes
// the failure on.
bool CsvSink::failed()
{
    m_report(QStringLiteral("cannot write the CSV file %1: %2").arg(m_path, m_file.errorText()));
    return false;
}

bool CsvSink::prepare()
{
    return m_file.open(m_path) || failed();
}

QStringList csvHeading(const SamplePlan &plan)
{
    QStringList header{QStringLiteral("time")};
    for (const FoundTransmitter &t : plan.transmitters)
        header << t.headings();
    return header;
}

QStringList csvFields(const Sample &sample)
{
    // The row carries no names: the values fit their columns only while the sample keeps the
    // transmitters and readings in the order csvHeading() took from the plan.
    QStringList row{isoTime(sample.time)};
    for (const TransmitterSample &one : sample.transmitters)
        for (const ChannelReading &r : one.readings)
            row << r.received; // as the transmitter sent it: the precision a spreadsheet wants
    return row;
}

bool CsvSink::begin(const SamplePlan &plan, const QDateTime &)
{
    return m_file.writeRow(csvHeading(plan)) || failed();
}

bool CsvSink::sample(const Sample &sample)
{
    return m_file.writeRow(csvFields(sample)) || failed();
}

bool CsvSink::end(const QDateTime &)
{
    m_file.close();
    return true;
}
