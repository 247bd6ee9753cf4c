#include "commands.h"
#include "commandset.h"
#include "csvfile.h"
#include "numberformat.h"
#include "patrolsinks.h"
#include "recordfile.h"
#include "stopsignal.h"
#include "transmitterinfo.h"

#include <chrono>
#include <cmath>

namespace
{
// P1-P2 as the window's live display shows it; empty when either reading is no number.
QString difference(const QString &p1, const QString &p2)
{
    const auto a = parseDecimal(p1);
    const auto b = parseDecimal(p2);
    if (!a || !b) return {};
    return shortestSingle(static_cast<float>(*a - *b));
}

QString channelName(const QString &code)
{
    return (code.startsWith(QLatin1String("RP")) ? QStringLiteral("P") : QStringLiteral("T")) +
           (code.endsWith(QLatin1Char('0')) ? QStringLiteral("1") : QStringLiteral("2"));
}
} // namespace

int runWatch(const CommandContext &c)
{
    const auto port = c.port();
    if (!port) return ExitUsage;
    const auto address = c.address();
    if (!address) return ExitUsage;
    std::optional<int> baud;
    std::optional<int> count;
    if (!c.baud(baud) || !c.count(count)) return ExitUsage;
    double interval = 1;
    if (c.has(QStringLiteral("interval"))) {
        bool ok = false;
        interval = c.value(QStringLiteral("interval")).toDouble(&ok);
        if (!ok || !std::isfinite(interval) || interval < 0.05 || interval > 86400) {
            c.refuse(QStringLiteral("--interval: \"%1\" is not a number of seconds from 0.05 "
                                    "to 86400")
                         .arg(c.value(QStringLiteral("interval"))));
            return ExitUsage;
        }
    }
    const bool csv = c.has(QStringLiteral("csv"));

    BusSession bus(*port, c.io);
    TransTable table;
    int rate = 0;
    const int a = *address;
    if (const int status = describeTransmitter(bus, a, baud, table, &rate); status != ExitDone)
        return status;
    const QString A = twoDigits(a);
    const QString unit = table.cell(Unit, a);
    const QStringList commands = readingCommands(table.cell(Model, a), table.cell(Channels, a));
    const bool twoPressures = commands.contains(QStringLiteral("RP1"));
    const int failuresBefore = bus.failures();
    if (csv)
        c.io.outBytes(
            csvRow(QStringList{QStringLiteral("time")} +
                   readingHeadings(A, table.cell(Model, a), table.cell(Channels, a), unit)));

    using namespace std::chrono;
    StopSignal stop;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(interval));
    auto next = steady_clock::now();
    bool portFailed = false;
    for (int done = 0; !count || done < *count; ++done) {
        if (done > 0 && !stop.sleepUntil(next)) break;
        next += period;
        const QDateTime when = QDateTime::currentDateTime();
        QStringList values;
        if (bus.open(rate)) {
            for (const QString &code : commands)
                values << bus.ask(a, code, selectedTimeoutMs(rate));
            bus.close();
        } else {
            portFailed = true;
            for (qsizetype i = 0; i < commands.size(); ++i)
                values << QString();
        }
        if (csv) {
            c.io.outBytes(csvRow(QStringList{isoTime(when)} + values));
            continue;
        }
        QString line = sampleTimeText(when);
        for (qsizetype i = 0; i < commands.size(); ++i)
            line +=
                QStringLiteral("  %1 %2 %3")
                    .arg(channelName(commands[i]), values[i],
                         commands[i].startsWith(QLatin1String("RP")) ? unit : QStringLiteral("℃"));
        if (twoPressures)
            line += QStringLiteral("  P1-P2 %1 %2")
                        .arg(difference(values[commands.indexOf(QStringLiteral("RP0"))],
                                        values[commands.indexOf(QStringLiteral("RP1"))]),
                             unit);
        c.io.out(line + QLatin1Char('\n'));
        // A stop asked for during the transactions ends the watch before the next wait.
        if (stop.requested()) break;
    }
    if (portFailed) return ExitPortFailed;
    return bus.failures() > failuresBefore ? ExitNoAnswer : ExitDone;
}
