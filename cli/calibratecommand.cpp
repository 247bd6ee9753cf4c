#include "appsettings.h"
#include "audittrail.h"
#include "calibrationrecord.h"
#include "calibrationrun.h"
#include "commands.h"
#include "commandset.h"
#include "readcommand.h"
#include "settingsreader.h"
#include "transmitterclient.h"
#include "transmitterinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

namespace
{

// The technician's typed lines: one reference reading a line, optionally followed by the
// measured analog output. Prompts only when standard input is a terminal.
class ReferenceInput
{
public:
    explicit ReferenceInput(CliIo &io) : m_io(io), m_terminal(::isatty(STDIN_FILENO) == 1) {}

    struct Entry {
        double reference = 0;
        std::optional<double> output;
    };

    // nullopt (reported) at the end of input or for a line that is no reading.
    std::optional<Entry> next(const QString &prompt, bool outputAllowed)
    {
        if (m_terminal) {
            std::fputs(qPrintable(prompt + QStringLiteral(": ")), stderr);
            std::fflush(stderr);
        }
        char buffer[512];
        if (!std::fgets(buffer, sizeof buffer, stdin)) {
            m_io.report(QStringLiteral("standard input ended before: %1").arg(prompt));
            return std::nullopt;
        }
        ++m_line;
        const QStringList words =
            QString::fromUtf8(buffer).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Entry entry;
        const auto reference = decimalReading(words.value(0));
        const auto output = words.size() > 1 ? decimalReading(words[1]) : std::nullopt;
        if (words.isEmpty() || words.size() > 2 || !reference ||
            (words.size() == 2 && (!output || !outputAllowed))) {
            m_io.report(
                QStringLiteral("line %1 of standard input: \"%2\" is not a reference "
                               "reading%3")
                    .arg(m_line)
                    .arg(QString::fromUtf8(buffer).trimmed(),
                         outputAllowed ? QStringLiteral(" (and the measured output)") : QString()));
            return std::nullopt;
        }
        entry.reference = *reference;
        entry.output = output;
        return entry;
    }

private:
    CliIo &m_io;
    bool m_terminal;
    int m_line = 0;
};

// The session from the options to the record, its changes recorded in `trail`.
int calibrateWith(const CommandContext &c, const AppSettings &app, AuditTrail &trail)
{
    const auto port = c.port();
    if (!port) return ExitUsage;
    const auto address = c.address();
    if (!address) return ExitUsage;
    std::optional<BaudRate> givenBaud;
    if (!c.baud(givenBaud)) return ExitUsage;
    for (const char *needed : {"standard", "tolerance", "record"})
        if (!c.has(QLatin1String(needed))) {
            c.refuse(QStringLiteral("--%1 is required").arg(QLatin1String(needed)));
            return ExitUsage;
        }

    CalibrationProcedure procedure;
    std::optional<double> tolerance;
    if (!c.number(QStringLiteral("tolerance"), tolerance, 0, 100)) return ExitUsage;
    if (*tolerance <= 0) {
        c.refuse(QStringLiteral("--tolerance: a tolerance of more than 0 % of span is needed"));
        return ExitUsage;
    }
    procedure.tolerancePercent = *tolerance;
    if (c.has(QStringLiteral("points"))) {
        const auto points = parsePercents(c.value(QStringLiteral("points")));
        if (!points) {
            c.refuse(QStringLiteral("--points: \"%1\" is not a list of percentages 0 … 100")
                         .arg(c.value(QStringLiteral("points"))));
            return ExitUsage;
        }
        procedure.percents = *points;
    }
    procedure.down = c.has(QStringLiteral("down"));
    std::optional<double> readings;
    if (!c.number(QStringLiteral("readings"), readings, 1, 100)) return ExitUsage;
    if (readings) {
        if (*readings != std::floor(*readings)) {
            c.refuse(QStringLiteral("--readings: a whole number of readings is needed"));
            return ExitUsage;
        }
        procedure.readings = int(*readings);
    }
    // The analog output's trims to write after the zero, as the analog output frame writes them.
    std::optional<TrimCounts> trims[2];
    for (const auto &[i, option] :
         {std::pair{0, QStringLiteral("zero-trim")}, std::pair{1, QStringLiteral("full-trim")}}) {
        std::optional<double> counts;
        if (!c.number(option, counts, -9999, 9999)) return ExitUsage;
        if (!counts) continue;
        if (!c.has(QStringLiteral("as-left"))) {
            c.refuse(
                QStringLiteral("--%1 adjusts the transmitter: it needs --as-left").arg(option));
            return ExitUsage;
        }
        if (*counts != std::floor(*counts)) {
            c.refuse(QStringLiteral("--%1: a whole number of counts is needed").arg(option));
            return ExitUsage;
        }
        trims[i] = TrimCounts::of(float(*counts));
    }
    procedure.rule =
        c.has(QStringLiteral("guard-band")) ? DecisionRule::GuardBand : DecisionRule::Simple;
    CalibrationRecord record;
    if (!c.number(QStringLiteral("temperature"), record.environment.temperature, -60, 100) ||
        !c.number(QStringLiteral("humidity"), record.environment.humidity, 0, 100) ||
        !c.number(QStringLiteral("pressure"), record.environment.pressure, 300, 1200))
        return ExitUsage;
    record.technician =
        c.has(QStringLiteral("technician")) ? c.value(QStringLiteral("technician")) : loginName();
    record.location = c.value(QStringLiteral("location"));
    record.procedure = procedure;

    // The standard first: an unusable one sends nothing.
    QList<ReferenceStandard> standards;
    QString error;
    if (!loadStandards(standardsPath(), standards, &error)) {
        c.io.report(error);
        return ExitUsage;
    }
    const ReferenceStandard *standard =
        findStandard(standards, c.value(QStringLiteral("standard")));
    if (!standard) {
        c.refuse(QStringLiteral("--standard: no standard %1 in %2 (dialtrace-cli standards "
                                "lists them)")
                     .arg(c.value(QStringLiteral("standard")), standardsPath()));
        return ExitUsage;
    }
    if (const auto refusal = standardRefusal(*standard, QDate::currentDate())) {
        c.refuse(*refusal);
        return ExitUsage;
    }

    const QString recordPath = QFileInfo(c.value(QStringLiteral("record"))).absoluteFilePath();
    const QFileInfo folder(QFileInfo(recordPath).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        c.refuse(QStringLiteral("--record: cannot write in %1").arg(folder.filePath()));
        return ExitUsage;
    }
    const QString pdfPath = c.value(QStringLiteral("certificate"));
    if (!pdfPath.isEmpty() && !(c.services && c.services->renderCertificate)) {
        c.refuse(QStringLiteral("--certificate: this program cannot render certificates"));
        return ExitUsage;
    }

    record.issuer = app.calibrationIssuer;
    BusSession bus(*port, c.io);
    if (!c.capture(bus)) return ExitUsage;
    bus.attachAuditTrail(trail, app);

    record.begin = QDateTime::currentDateTimeUtc();
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.certificateNumber = newCertificateNumber(record.begin, record.id);

    // The item: its details, then its settings as backup reads them.
    std::optional<FoundTransmitter> found;
    if (const int status = findTransmitter(bus, *address, givenBaud, found); status != ExitDone)
        return status;
    const BaudRate rate = found->rate;
    if (found->family != ModelFamily::Pressure) {
        QString why;
        calibrationItemOf(*found, {}, {}, &why);
        c.refuse(why);
        return ExitUsage;
    }
    SettingsSnapshot before;
    if (const int status = readSettings(bus, *address, rate, before); status != ExitDone)
        return status;
    QString why;
    const auto described = calibrationItemOf(*found, before.outLow, before.outHigh, &why);
    if (!described) {
        c.io.report(why);
        return ExitNoAnswer;
    }
    CalibrationItem &item = record.item;
    item = *described;
    item.port = port->name;
    item.backupBefore = settingsBackup(before);
    item.backupAfter = item.backupBefore;
    const int decimals = std::clamp(before.decimals, 0, 6);

    CalibrationRun run(record, *standard);
    ReferenceInput input(c.io);
    TransmitterClient client(bus.session(), *address);
    auto takePoints = [&](const QString &phase) -> int {
        while (const auto next = run.next()) {
            const auto entry = input.next(
                QStringLiteral("%1 %2 %: apply %3 %4, then type the reference reading%5")
                    .arg(phase, QString::number(next->percent), fixedText(next->nominal, decimals),
                         item.unit,
                         item.hasOutput() ? QStringLiteral(" (and the measured output in %1)")
                                                .arg(item.signalUnit)
                                          : QString()),
                item.hasOutput());
            if (!entry) return ExitUsage;
            if (!bus.open(rate)) return ExitPortFailed;
            QString why;
            Reply::Status status = Reply::Status::Answered;
            const auto point = run.take(client, entry->reference, entry->output, &why, &status);
            bus.close();
            if (!point) {
                if (status == Reply::Status::PortFault) {
                    bus.reportPortLost(why);
                    return ExitPortFailed;
                }
                c.io.report(QStringLiteral("address %1: %2").arg(address->text(), why));
                return status == Reply::Status::Answered ? ExitUsage : ExitNoAnswer;
            }
            QString line = QStringLiteral("%1  %2 %  applied %3  indicated %4  error %5 %6 "
                                          "(%7 % of span)  %8")
                               .arg(phase, QString::number(next->percent).rightJustified(5),
                                    fixedText(point->applied, decimals + 1),
                                    fixedText(point->stats.mean, decimals + 1),
                                    signedText(point->error, decimals + 1), item.unit,
                                    signedText(point->errorPercent, 3), verdictKey(point->verdict));
            if (point->measuredOutput && point->expectedOutput)
                line += QStringLiteral("  output %1 %2 (expected %3)")
                            .arg(fixedText(*point->measuredOutput, 3), item.signalUnit,
                                 fixedText(*point->expectedOutput, 3));
            c.io.out(line + QLatin1Char('\n'));
        }
        return ExitDone;
    };

    if (const int status = takePoints(QStringLiteral("as found")); status != ExitDone)
        return status;

    auto adjustAndTakeAsLeft = [&]() -> int {
        const auto entry =
            input.next(QStringLiteral("zero: apply %1 %2, then type the reference reading")
                           .arg(fixedText(item.range.low, decimals), item.unit),
                       false);
        if (!entry) return ExitUsage;
        if (!bus.open(rate)) return ExitPortFailed;
        const Reply reply = run.zero(client, &trail, entry->reference);
        bus.close();
        if (reply.status == Reply::Status::Refused) return ExitUsage;
        if (!reply.answered()) {
            c.io.report(QStringLiteral("address %1: the zero (\"SZ\") was not answered")
                            .arg(address->text()));
            return reply.status == Reply::Status::PortFault ? ExitPortFailed : ExitNoAnswer;
        }
        c.io.out(QStringLiteral("zeroed at %1 %2 (audit line %3)\n")
                     .arg(fixedText(entry->reference, decimals + 1), item.unit)
                     .arg(run.record().adjustments.last().auditSeq));
        for (const auto &[end, option] : {std::pair{TrimEnd::Zero, QStringLiteral("zero-trim")},
                                          std::pair{TrimEnd::Full, QStringLiteral("full-trim")}}) {
            if (!trims[end == TrimEnd::Zero ? 0 : 1]) continue;
            if (!bus.open(rate)) return ExitPortFailed;
            const Reply trimmed =
                run.trim(client, &trail, end, *trims[end == TrimEnd::Zero ? 0 : 1]);
            bus.close();
            if (trimmed.status == Reply::Status::Refused) return ExitUsage;
            if (!trimmed.answered()) {
                c.io.report(QStringLiteral("address %1: the --%2 write was not answered")
                                .arg(address->text(), option));
                return trimmed.status == Reply::Status::PortFault ? ExitPortFailed : ExitNoAnswer;
            }
            c.io.out(QStringLiteral("%1 %2 written (audit line %3)\n")
                         .arg(option, trims[end == TrimEnd::Zero ? 0 : 1]->wire())
                         .arg(run.record().adjustments.last().auditSeq));
        }
        run.beginAsLeft();
        if (const int status = takePoints(QStringLiteral("as left")); status != ExitDone)
            return status;
        SettingsSnapshot after;
        if (const int status = readSettings(bus, *address, rate, after); status != ExitDone)
            return status;
        run.setBackupAfter(settingsBackup(after));
        return ExitDone;
    };
    if (c.has(QStringLiteral("as-left"))) {
        if (const int status = adjustAndTakeAsLeft(); status != ExitDone) {
            // The transmitter was changed: what was measured and adjusted is kept, marked
            // incomplete, with its hash in the trail.
            if (run.adjusted()) {
                run.markIncomplete();
                if (const auto kept =
                        run.save(recordPath, &trail, QDateTime::currentDateTimeUtc(), &why))
                    c.io.report(QStringLiteral("the session stopped after an adjustment; the "
                                               "record %1 is kept, marked incomplete (SHA-256 %2)")
                                    .arg(recordPath, QString::fromLatin1(kept->sha256)));
                else
                    c.io.report(why);
            }
            return status;
        }
    }

    const auto saved = run.save(recordPath, &trail, QDateTime::currentDateTimeUtc(), &why);
    if (!saved) {
        c.io.report(why);
        return ExitUsage;
    }
    c.io.out(QStringLiteral("record %1: certificate %2, %3, SHA-256 %4%5\n")
                 .arg(recordPath, run.record().certificateNumber,
                      verdictKey(run.record().asLeftVerdict()), QString::fromLatin1(saved->sha256),
                      saved->auditLine ? QStringLiteral(", audit line %1").arg(*saved->auditLine)
                                       : QStringLiteral(", not in the audit trail")));
    if (!pdfPath.isEmpty()) {
        QString why;
        if (!c.services->renderCertificate(recordPath, pdfPath, &why)) {
            c.io.report(QStringLiteral("cannot write the certificate %1: %2").arg(pdfPath, why));
            return ExitUsage;
        }
    }
    return run.record().passed() ? ExitDone : ExitOutOfTolerance;
}

} // namespace

int runCalibrate(const CommandContext &c)
{
    const AppSettings app = AppSettings::load(*openSettings(QStringLiteral("dialtrace")));
    AuditTrail trail(app.auditFile, app.auditRequired, QStringLiteral("dialtrace-cli"));
    // An adjustment that went out without its line outweighs the verdict.
    return unrecordedStatus(c.io, trail, calibrateWith(c, app, trail));
}
