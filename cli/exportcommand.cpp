#include "appsettings.h"
#include "commands.h"
#include "csvfile.h"
#include "patrolsinks.h"
#include "recordfile.h"

int runExport(const CommandContext &c)
{
    if (!c.has(QStringLiteral("csv"))) {
        c.refuse(QStringLiteral("--csv OUT is required"));
        return ExitUsage;
    }
    const QString recordPath = c.parser.positionalArguments().at(0);
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    RecordReader reader;
    if (!reader.open(recordPath, AppSettings::load(*settings).encoding)) {
        c.refuse(QStringLiteral("%1: %2").arg(recordPath, reader.errorText()));
        return ExitUsage;
    }
    for (const RecordProblem &problem : reader.problems())
        c.io.report(QStringLiteral("%1: %2").arg(recordPath, problem.message()));

    // One column per heading, in the order the headings first appear; a block without some
    // channel leaves its column empty.
    QStringList columns;
    for (const RecordBlock &block : reader.blocks())
        for (const RecordChannel &channel : block.channels)
            if (!columns.contains(channel.heading)) columns << channel.heading;

    CsvFile out;
    const QString outPath = c.value(QStringLiteral("csv"));
    if (!out.open(outPath) || !out.writeRow(QStringList{QStringLiteral("time")} + columns)) {
        c.refuse(QStringLiteral("cannot write %1: %2").arg(outPath, out.errorText()));
        return ExitUsage;
    }
    bool written = true;
    for (int b = 0; b < reader.blocks().size() && written; ++b) {
        const RecordBlock &block = reader.blocks().at(b);
        QList<qsizetype> at;
        for (const RecordChannel &channel : block.channels)
            at << columns.indexOf(channel.heading);
        reader.forEachSample(b, [&](const RecordSample &sample) {
            QStringList row(columns.size() + 1);
            // A block without its stop lines has no date: its times stand alone.
            row[0] = sample.date.isValid() ? isoTime(QDateTime(sample.date, sample.time))
                                           : sample.time.toString(Qt::ISODate);
            for (qsizetype i = 0; i < sample.fields.size() && i < at.size(); ++i)
                row[at[i] + 1] = sample.fields[i].toString();
            written = written && out.writeRow(row);
        });
    }
    out.close();
    if (!written) {
        c.refuse(QStringLiteral("cannot write %1: %2").arg(outPath, out.errorText()));
        return ExitUsage;
    }
    return ExitDone;
}
