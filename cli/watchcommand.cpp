#include "commands.h"
#include "commandset.h"
#include "csvfile.h"
#include "livereading.h"
#include "patrolbus.h"
#include "patrolsinks.h"
#include "recordfile.h"
#include "stopsignal.h"

#include <chrono>
#include <cmath>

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
    PatrolTransmitter t;
    if (const int status = planTransmitter(bus, *address, baud, t); status != ExitDone)
        return status;
    const int failuresBefore = bus.failures();
    if (csv) c.io.out(csvRow(QStringList{QStringLiteral("time")} + t.headings));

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
        for (const Reading &r : readTransmitter(bus, t, &portFailed))
            values << r.received;
        if (csv) {
            c.io.out(csvRow(QStringList{isoTime(when)} + values));
            continue;
        }
        // The live display's channels, "P1-P2" last for two pressure channels.
        QString line = sampleTimeText(when);
        for (const ChannelReading &r : makeReadingSet(*BusAddress::fromNumber(*address), t.model,
                                                      t.channels, t.unit, values, when)
                                           .readings)
            line += QStringLiteral("  %1 %2 %3").arg(r.channel, r.value, r.unit);
        c.io.out(line + QLatin1Char('\n'));
        // A stop asked for during the transactions ends the watch before the next wait.
        if (stop.requested()) break;
    }
    if (portFailed) return ExitPortFailed;
    return bus.failures() > failuresBefore ? ExitNoAnswer : ExitDone;
}
