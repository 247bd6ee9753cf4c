#include "appsettings.h"
#include "commands.h"
#include "csvfile.h"
#include "csvtable.h"
#include "recordreader.h"
#include "recordtable.h"

int runExport(const CommandContext &c)
{
    if (!c.has(QStringLiteral("csv"))) {
        c.refuse(QStringLiteral("--csv OUT is required"));
        return ExitUsage;
    }
    const QString recordPath = c.parser.positionalArguments().at(0);
    const QString outPath = c.value(QStringLiteral("csv"));
    const auto settings = openSettings(QStringLiteral("dialtrace"));

    // One column per heading, in the order the headings first appear; a block without some
    // channel leaves its column empty. The times carry their UTC offset; a block without its
    // stop lines has no date, and its times stand alone. The file replaces OUT only whole.
    CsvSaveFile out(outPath);
    QString error;
    if (!out.open(&error)) {
        c.refuse(QStringLiteral("cannot write %1: %2").arg(outPath, error));
        return ExitUsage;
    }
    RecordCsvWriter rows(out, {QStringLiteral("time"), isoTime});
    RecordReader reader;
    if (!reader.stream(recordPath, rows, AppSettings::load(*settings).encoding)) {
        c.refuse(QStringLiteral("%1: %2").arg(recordPath, reader.errorText()));
        return ExitUsage;
    }
    for (const RecordProblem &problem : reader.problems())
        c.io.report(QStringLiteral("%1: %2").arg(recordPath, problem.message()));
    if (reader.problemTotal() > reader.problems().size())
        c.io.report(QStringLiteral("%1: %2 more problems not listed (%3 in all)")
                        .arg(recordPath)
                        .arg(reader.problemTotal() - reader.problems().size())
                        .arg(reader.problemTotal()));
    if (!out.commit(&error)) {
        c.refuse(QStringLiteral("cannot write %1: %2").arg(outPath, error));
        return ExitUsage;
    }
    qsizetype samples = 0;
    for (const RecordBlock &block : reader.blocks())
        samples += block.sampleCount;
    if (samples == 0) {
        c.io.report(QStringLiteral("%1: no sample in the file; %2 holds the heading only")
                        .arg(recordPath, outPath));
        return ExitUsage;
    }
    return ExitDone;
}
