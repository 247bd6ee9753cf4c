#include "recordtable.h"

#include "csvtable.h"
#include "recordreader.h"

#include <QHash>
#include <QVarLengthArray>

#include <cstring>

#include <limits>

QString headingUnit(const QString &heading)
{
    const qsizetype close = heading.indexOf(u')');
    return close < 0 ? QString() : heading.mid(close + 1);
}

bool saveBlockCsv(const RecordTable &table, const QString &path, QString *error)
{
    return saveCsvFile(
        path,
        [&](const CsvRowSink &sink) {
            sink(QStringList{QStringLiteral("时间")} + table.headings);
            QStringList row;
            for (qsizetype r = 0; r < table.rows(); ++r) {
                row.clear();
                row.append(table.datesKnown ? csvTime(table.time(r))
                                            : table.time(r).time().toString(Qt::ISODate));
                for (const QStringList &column : table.texts)
                    row.append(column[r]);
                sink(row);
            }
            return true;
        },
        error);
}

namespace
{

// Where the dates of a block are unknown its times count days from here.
const QDate UnknownDateBase(2000, 1, 1);

// Milliseconds since the epoch of samples in file order, with one time-zone lookup per day
// instead of one per sample.
class SampleClock
{
public:
    double at(const RecordSample &sample)
    {
        const QDate date =
            sample.date.isValid() ? sample.date : UnknownDateBase.addDays(sample.day);
        if (date != m_day) {
            m_day = date;
            m_dayStart = static_cast<double>(date.startOfDay().toMSecsSinceEpoch());
        }
        return m_dayStart + sample.time.msecsSinceStartOfDay();
    }

private:
    QDate m_day;
    double m_dayStart = 0;
};

} // namespace

bool loadRecordDocument(const QString &path, const QString &encoding, RecordDocument &document,
                        QString *error)
{
    RecordReader reader;
    if (!reader.open(path, encoding)) {
        if (error) *error = reader.errorText();
        return false;
    }
    document = RecordDocument();
    for (const RecordProblem &problem : reader.problems())
        document.problems.append(problem.message());
    if (reader.problemTotal() > reader.problems().size())
        document.problems.append(QStringLiteral("另有%1处问题未列出")
                                     .arg(reader.problemTotal() - reader.problems().size()));
    const QList<RecordBlock> &blocks = reader.blocks();
    for (int b = 0; b < blocks.size(); ++b) {
        const RecordBlock &block = blocks[b];
        RecordBlockSummary summary;
        summary.firstSample = block.firstSampleAt();
        summary.firstTime = block.firstTime;
        summary.interval = block.intervalText;
        summary.samples = block.sampleCount;
        RecordTable table;
        table.datesKnown = block.firstDate.isValid();
        for (const RecordChannel &channel : block.channels) {
            table.headings.append(channel.heading);
            if (!channel.address.isEmpty() && !summary.transmitters.contains(channel.address))
                summary.transmitters.append(channel.address);
        }
        const qsizetype columns = table.headings.size();
        table.values.resize(columns);
        table.texts.resize(columns);
        table.times.reserve(block.sampleCount);
        for (qsizetype c = 0; c < columns; ++c) {
            table.values[c].reserve(block.sampleCount);
            table.texts[c].reserve(block.sampleCount);
        }
        SampleClock clock;
        reader.forEachSample(b, [&](const RecordSample &sample) {
            table.times.append(clock.at(sample));
            for (qsizetype c = 0; c < columns; ++c) {
                const QStringView field = sample.fields.value(c);
                const auto value = recordValue(field);
                table.values[c].append(value ? *value : std::numeric_limits<double>::quiet_NaN());
                table.texts[c].append(field.toString());
            }
        });
        for (qsizetype c = 0; c < columns; ++c)
            table.indexes.append(DecimationIndex(table.times, table.values[c]));
        document.summaries.append(summary);
        document.tables.append(std::move(table));
    }
    return true;
}

RecordCsvWriter::RecordCsvWriter(CsvSaveFile &file, RecordCsvForm form)
    : m_file(file), m_form(std::move(form))
{
}

void RecordCsvWriter::start(const QStringList &headings)
{
    m_file.builder().addRow(QStringList{m_form.timeHeading} + headings);
    for (qsizetype c = 0; c < headings.size(); ++c)
        m_columnOf.insert(headings[c], c);
    m_columns = headings.size();
}

void RecordCsvWriter::blockStarted(const RecordBlock &block)
{
    // Which of the block's fields goes into each column (-1: none).
    m_fieldOf.fill(-1, m_columns);
    for (qsizetype f = 0; f < block.channels.size(); ++f) {
        const qsizetype column = m_columnOf.value(block.channels[f].heading, -1);
        if (column >= 0) m_fieldOf[column] = static_cast<int>(f);
    }
    m_rows.clear();
    m_block.clear();
}

void RecordCsvWriter::row(const RecordRow &row)
{
    m_rows.append({row.day, row.seconds, m_block.pendingSize()});
    m_cells.resize(m_fieldOf.size());
    for (qsizetype c = 0; c < m_fieldOf.size(); ++c) {
        const int f = m_fieldOf[c];
        m_cells[c] = f >= 0 && f < row.fields.size() ? row.fields[f] : QByteArrayView();
    }
    m_block.addUtf8Row(DatedCellRoom, m_cells);
}

namespace
{
// A day's time cell, "2026-01-05T00:00:00", or "00:00:00" where the date is unknown.
QByteArray dayCell(const QDate &first, int day)
{
    const QDate date = first.isValid() ? first.addDays(day) : QDate();
    return date.isValid() ? date.toString(Qt::ISODate).toLatin1() + "T00:00:00"
                          : QByteArray("00:00:00");
}
} // namespace

void RecordCsvWriter::blockFinished(const RecordBlock &block)
{
    const QDate first = block.firstDate;
    const int lastDay = m_rows.isEmpty() ? 0 : m_rows.last().day;
    // The cells go into the room left for them where every one fits (years of four digits);
    // otherwise (no dates, a cell of another form) the rows are made again.
    const bool inPlace = !m_form.datedTime && dayCell(first, 0).size() == DatedCellRoom.size() &&
                         dayCell(first, lastDay).size() == DatedCellRoom.size();
    char *bytes = m_block.pendingData();
    QByteArray cell;
    int day = -1;
    // The UTC offset of an hour that keeps one offset throughout, worked out once: a time-zone
    // look-up per sample costs more than the rest of the row. Only the hour of a change to or
    // from summer time looks up each of its samples.
    int hour = -1;
    int hourOffset = 0;
    bool hourOffsetKnown = false;
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        const Row &row = m_rows[r];
        // The time cell is made by hand: a date conversion per sample would cost more than
        // the rest of the row.
        if (row.day != day) {
            day = row.day;
            cell = dayCell(first, day);
            hour = -1;
        }
        char *time = cell.data() + cell.size() - 8;
        const int t[3] = {row.seconds / 3600, row.seconds / 60 % 60, row.seconds % 60};
        for (int k = 0; k < 3; ++k) {
            time[k * 3] = static_cast<char>('0' + t[k] / 10);
            time[k * 3 + 1] = static_cast<char>('0' + t[k] % 10);
        }
        if (inPlace) {
            std::memcpy(bytes + row.start, cell.constData(), cell.size());
            continue;
        }
        const qsizetype end = r + 1 < m_rows.size() ? m_rows[r + 1].start : m_block.pendingSize();
        const qsizetype rest = row.start + DatedCellRoom.size();
        CsvBuilder &csv = m_file.builder();
        if (m_form.datedTime && cell.size() > 8) {
            const QDate date = first.addDays(day);
            const QTime clock = QTime::fromMSecsSinceStartOfDay(row.seconds * 1000);
            if (row.seconds / 3600 != hour) {
                hour = row.seconds / 3600;
                hourOffset = QDateTime(date, QTime(hour, 0)).offsetFromUtc();
                hourOffsetKnown =
                    QDateTime(date, QTime(hour, 59, 59)).offsetFromUtc() == hourOffset;
            }
            csv.addField(m_form.datedTime(
                hourOffsetKnown ? QDateTime(date, clock, Qt::OffsetFromUTC, hourOffset)
                                : QDateTime(date, clock)));
        } else {
            csv.addPlainField(cell);
        }
        csv.addRowRest(m_block.pending().sliced(rest, end - rest));
        m_file.rowDone();
    }
    if (inPlace) m_file.addRows(m_block.pending());
    m_rows.clear();
    m_block.clear();
}

bool saveRecordCsv(const QString &recordPath, const QString &encoding, const QString &csvPath,
                   QString *error)
{
    // The record is read once, as the file is written: one column per heading, in the order
    // the headings first appear.
    CsvSaveFile file(csvPath);
    if (!file.open(error)) return false;
    RecordCsvWriter rows(file);
    RecordReader reader;
    if (!reader.stream(recordPath, rows, encoding)) {
        if (error) *error = reader.errorText();
        return false; // the unfinished file is dropped with the CsvSaveFile
    }
    return file.commit(error);
}
