#include "recordtable.h"

#include "csvtable.h"
#include "recordfile.h"

#include <QHash>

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

bool saveRecordCsv(const QString &recordPath, const QString &encoding, const QString &csvPath,
                   QString *error)
{
    RecordReader reader;
    if (!reader.open(recordPath, encoding)) {
        if (error) *error = reader.errorText();
        return false;
    }
    // One column per heading, in the order the headings first appear.
    QStringList headings;
    QHash<QString, qsizetype> columnOf;
    QList<QList<qsizetype>> placeOf; // per block: the CSV column of each of its channels
    for (const RecordBlock &block : reader.blocks()) {
        QList<qsizetype> places;
        for (const RecordChannel &channel : block.channels) {
            auto it = columnOf.find(channel.heading);
            if (it == columnOf.end()) {
                it = columnOf.insert(channel.heading, headings.size());
                headings.append(channel.heading);
            }
            places.append(*it);
        }
        placeOf.append(places);
    }
    CsvSaveFile file(csvPath);
    if (!file.open(error)) return false;
    CsvBuilder &csv = file.builder();
    csv.addRow(QStringList{QStringLiteral("时间")} + headings);
    // Per block, which of its fields goes into each CSV column (-1: none).
    QList<int> fieldOf;
    QByteArray cell; // the date part stays while the day does; the time is written into it
    QDate day;
    for (int b = 0; b < reader.blocks().size(); ++b) {
        fieldOf.fill(-1, headings.size());
        for (qsizetype f = 0; f < placeOf[b].size(); ++f)
            fieldOf[placeOf[b][f]] = static_cast<int>(f);
        reader.forEachSample(b, [&](const RecordSample &sample) {
            // The time cell is made by hand: a date conversion per sample would cost more than
            // the rest of the row.
            if (sample.date != day || cell.isEmpty()) {
                day = sample.date;
                cell = (day.isValid() ? day.toString(Qt::ISODate).toLatin1() + 'T' : QByteArray()) +
                       "00:00:00";
            }
            char *time = cell.data() + cell.size() - 8;
            const int t[3] = {sample.time.hour(), sample.time.minute(), sample.time.second()};
            for (int k = 0; k < 3; ++k) {
                time[k * 3] = static_cast<char>('0' + t[k] / 10);
                time[k * 3 + 1] = static_cast<char>('0' + t[k] % 10);
            }
            csv.addPlainField(cell);
            for (const int f : std::as_const(fieldOf))
                csv.addField(f >= 0 && f < sample.fields.size() ? sample.fields[f] : QStringView());
            csv.endRow();
            file.rowDone();
        });
    }
    return file.commit(error);
}
