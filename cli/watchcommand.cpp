/*
 * Reads one transmitter again and again and prints each sample, as CSV rows or as display lines,
 * until the count is reached or a stop is requested. The options are checked first, so a wrong one
 * ends the command before the bus is searched. The transmitter found is the whole plan:
 * Acquisition takes a sample of it and SampleFeed passes that to the one sink chosen. A failed
 * port or request does not end the loop; it decides the exit status afterwards.
 */
#include "acquisition.h"
#include "commands.h"
#include "commandset.h"
#include "csvfile.h"
#include "livereading.h"
#include "recordfile.h"
#include "samplefeed.h"
#include "samplesinks.h"
#include "stopsignal.h"
#include "transmitterinfo.h"

#include <chrono>
#include <cmath>

namespace
{

// --csv: a header of the headings, then each reading as the transmitter sent it.
class CsvOutSink : public SampleSink
{
public:
    explicit CsvOutSink(CliIo &io) : m_io(io) {}
    bool begin(const SamplePlan &plan, const QDateTime &) override
    {
        m_io.outBytes(csvRow(csvHeading(plan)));
        return true;
    }
    bool sample(const Sample &sample) override
    {
        m_io.outBytes(csvRow(csvFields(sample)));
        return true;
    }

private:
    CliIo &m_io;
};

// The live display's channels, "P1-P2" last for two pressure channels.
class LiveLineSink : public SampleSink
{
public:
    explicit LiveLineSink(CliIo &io) : m_io(io) {}
    bool sample(const Sample &sample) override
    {
        for (const TransmitterSample &one : sample.transmitters) {
            QString line = sampleTimeText(sample.time);
            // The three-argument arg() fills all places in one pass, so a percent sign in a name
            // or unit is not taken for a place.
            for (const LiveColumn &column : liveColumns(readingSetOf(one, sample.time)))
                line += QStringLiteral("  %1 %2 %3").arg(column.name, column.text, column.unit);
            m_io.out(line + QLatin1Char('\n'));
        }
        return true;
    }

private:
    CliIo &m_io;
};

} // namespace

int runWatch(const CommandContext &c)
{
    const auto port = c.port();
    if (!port) return ExitUsage;
    const auto address = c.address();
    if (!address) return ExitUsage;
    std::optional<BaudRate> baud;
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
    if (!c.capture(bus)) return ExitUsage;
    std::optional<FoundTransmitter> t;
    if (const int status = findTransmitter(bus, *address, baud, t); status != ExitDone)
        return status;
    // Taken after the search, so that requests given up while finding the transmitter do not count
    // against the watch.
    const int failuresBefore = bus.failures();
    CsvOutSink csvOut(c.io);
    LiveLineSink lines(c.io);
    SampleFeed sinks;
    sinks.add(csv ? static_cast<SampleSink *>(&csvOut) : &lines);
    sinks.begin(SampleFeed::Role::Listener, SamplePlan{.transmitters = {*t}},
                QDateTime::currentDateTime());
    bus.session().setReplyTimeout(planTimeout({*t}));

    bool portFailed = false;
    AcquisitionObserver observer;
    observer.portFailed = [&](const PortStatus &status) {
        // Never reset: one sample without the port makes the exit status ExitPortFailed, even if
        // later samples succeed.
        portFailed = true;
        bus.reportPortFault(status);
    };
    Acquisition acquisition(bus.session(), observer);

    using namespace std::chrono;
    // Created only now, so during the search the signals still end the process in the usual way.
    StopSignal stop;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(interval));
    auto next = steady_clock::now();
    for (int done = 0; !count || done < *count; ++done) {
        if (done > 0 && !stop.sleepUntil(next)) break;
        // Deadlines are counted from the start, not from the end of a sample, so reading time does
        // not add up. At 1 s, a first sample lasting 2.5 s is followed at once by those due at 1 s
        // and 2 s.
        next += period;
        const QDateTime when = QDateTime::currentDateTime();
        const std::optional<Sample> sample = acquisition.sample({*t}, when);
        if (!sample) break; // the program never ends at a prompt
        sinks.sample(*sample);
        if (csv) continue;
        // A stop asked for during the transactions ends the watch before the next wait.
        if (stop.requested()) break;
    }
    if (portFailed) return ExitPortFailed;
    return bus.failures() > failuresBefore ? ExitNoAnswer : ExitDone;
}
