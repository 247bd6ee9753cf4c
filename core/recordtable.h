#pragma once

#include "csvtable.h"
#include "plotdecimation.h"
#include "recordreader.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <functional>

// A patrol block of a record file in columns, as the record viewer shows and exports it: the
// sample times, and per heading the values as numbers for the plot (NaN where the reading was
// empty or no number, never a zero) and as the texts recorded, for the table and the CSV.
struct RecordTable {
    QStringList headings; // "05(P1)MPa", as in the heading line
    QList<double> times;  // milliseconds since the epoch, ascending
    QList<QList<double>> values;
    QList<QStringList> texts;
    QList<DecimationIndex> indexes; // per heading, for quick redraws of long blocks
    // False for a block without its stop lines: the reader knows its times but not its dates,
    // and the times count days from 2000-01-01.
    bool datesKnown = true;

    qsizetype rows() const { return times.size(); }
    QDateTime time(qsizetype row) const
    {
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(times[row]));
    }
};

// The unit of a heading: what follows its channel, "MPa" of "05(P1)MPa".
QString headingUnit(const QString &heading);

// What the block list shows of one block.
struct RecordBlockSummary {
    QDateTime firstSample;    // invalid when the block's date is unknown
    QTime firstTime;          // invalid when the block has no sample
    QString interval;         // "0小时1分30秒", empty when the block has no stop lines
    QStringList transmitters; // two-digit addresses in heading order
    qsizetype samples = 0;
};

// A record file read for the viewer: every block's summary and columns, and the lines the
// reader skipped as damaged ("第 12 行：…"). False with the reason in *error when the file
// cannot be read at all.
struct RecordDocument {
    QList<RecordBlockSummary> summaries;
    QList<RecordTable> tables;
    QStringList problems;
};
bool loadRecordDocument(const QString &path, const QString &encoding, RecordDocument &document,
                        QString *error);

// The CSV of one block: "时间" and the headings, then a row per sample, ISO 8601 times (the
// time alone where the date is unknown) and the values as recorded (an empty reading is an
// empty cell).
bool saveBlockCsv(const RecordTable &table, const QString &path, QString *error);

// The CSV of a whole record file, read afresh in its code page: one table for all blocks, a
// column per heading in the order the headings first appear (a block without a heading leaves
// its cells empty).
bool saveRecordCsv(const QString &recordPath, const QString &encoding, const QString &csvPath,
                   QString *error);

// How a whole-file CSV names and writes its times: by default the viewer's "时间" and local
// times as "2026-01-05T23:59:58"; or another heading and a maker of the dated cells.
struct RecordCsvForm {
    QString timeHeading = QStringLiteral("时间");
    // Gets each time with its UTC offset; empty: the default form.
    std::function<QString(const QDateTime &)> datedTime;
};

// The rows of the whole-file CSV as RecordReader::stream hands them over, into a CsvSaveFile.
// A block's dates come with its stop lines, after its samples: its rows wait in a buffer,
// each with room for a dated time cell, until then.
class RecordCsvWriter : public RecordVisitor
{
public:
    explicit RecordCsvWriter(CsvSaveFile &file, RecordCsvForm form = {});
    void start(const QStringList &headings) override;
    void blockStarted(const RecordBlock &block) override;
    void row(const RecordRow &row) override;
    void blockFinished(const RecordBlock &block) override;

private:
    // "2026-01-05T23:59:58": a dated time cell's length.
    static constexpr QByteArrayView DatedCellRoom = "0000-00-00T00:00:00";

    struct Row {
        int day;
        int seconds;
        qsizetype start; // of its bytes in m_block
    };

    CsvSaveFile &m_file;
    RecordCsvForm m_form;
    QHash<QString, qsizetype> m_columnOf;
    qsizetype m_columns = 0;
    QList<int> m_fieldOf;
    QVarLengthArray<QByteArrayView, 32> m_cells; // of the row in hand, in column order
    CsvBuilder m_block{CsvBuilder::Mark::Without};
    QList<Row> m_rows;
};
