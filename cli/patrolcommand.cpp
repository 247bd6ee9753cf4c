#include "acquisition.h"
#include "appsettings.h"
#include "commands.h"
#include "commandset.h"
#include "mqttoptions.h"
#include "patrolrun.h"
#include "recordfile.h"
#include "samplesinks.h"
#include "stopsignal.h"
#include "transmitterinfo.h"

#include <chrono>

namespace
{

// Without a file or a broker the samples go to standard output as the record file's lines.
class StdoutSink : public SampleSink
{
public:
    explicit StdoutSink(CliIo &io) : m_io(io) {}
    bool begin(const SamplePlan &plan, const QDateTime &) override
    {
        m_io.out(plan.headingLine() + QLatin1Char('\n'));
        return true;
    }
    bool sample(const Sample &sample) override
    {
        m_io.out(sampleLine(sample) + QLatin1Char('\n'));
        return true;
    }
    bool end(const QDateTime &) override { return true; }

private:
    CliIo &m_io;
};

bool wholeNumber(const CommandContext &c, const QString &option, int low, int high, int &out)
{
    if (!c.has(option)) return true;
    bool ok = false;
    const int n = c.value(option).toInt(&ok);
    if (ok && n >= low && n <= high) {
        out = n;
        return true;
    }
    return c.refuse(QStringLiteral("--%1: \"%2\" is not a whole number from %3 to %4")
                        .arg(option, c.value(option))
                        .arg(low)
                        .arg(high));
}

// The interval as the window's three lists name it: hours, minutes, seconds.
QString intervalTextOf(int seconds)
{
    return intervalText(QString::number(seconds / 3600), QString::number(seconds % 3600 / 60),
                        QString::number(seconds % 60));
}

} // namespace

int runPatrol(const CommandContext &c)
{
    const auto port = c.port();
    if (!port) return ExitUsage;
    if (!c.has(QStringLiteral("channels"))) {
        c.refuse(QStringLiteral("--channels is required"));
        return ExitUsage;
    }
    QString error;
    const auto channels = parseChannels(c.value(QStringLiteral("channels")), &error);
    if (!channels) {
        c.refuse(error);
        return ExitUsage;
    }
    int interval = 1;
    int total = -1;
    std::optional<int> count;
    if (!wholeNumber(c, QStringLiteral("interval"), 1, 86400, interval) ||
        !wholeNumber(c, QStringLiteral("total"), 0, 99999, total) || !c.count(count))
        return ExitUsage;
    for (const char *option : {"mqtt-credentials", "sparkplug", "mqtt-discovery"})
        if (c.has(QLatin1String(option)) && !c.has(QStringLiteral("mqtt"))) {
            c.refuse(QStringLiteral("--%1 needs --mqtt").arg(QLatin1String(option)));
            return ExitUsage;
        }
    // An empty name would connect anonymously where a login was meant.
    if (c.has(QStringLiteral("mqtt-credentials")) &&
        c.value(QStringLiteral("mqtt-credentials")).isEmpty()) {
        c.refuse(QStringLiteral("--mqtt-credentials needs a file name"));
        return ExitUsage;
    }

    const auto settingsFile = openSettings(QStringLiteral("dialtrace"));
    const AppSettings settings = AppSettings::load(*settingsFile);
    auto report = [&c](const QString &text) { c.io.report(text); };
    // The record file (or standard output) is the run's purpose and is written first; the other
    // outputs are optional, as in the window's patrol: one that fails is left out and the run
    // goes on.
    std::unique_ptr<SampleSink> record;
    struct Output {
        QString name;
        std::unique_ptr<SampleSink> sink;
    };
    std::vector<Output> outputs;
    bool refused = false; // the broker refused the login for the whole run
    if (c.has(QStringLiteral("record")))
        record = std::make_unique<RecordSink>(c.value(QStringLiteral("record")), settings.encoding,
                                              settings.webAddress, report);
    if (c.has(QStringLiteral("csv")))
        outputs.push_back({QStringLiteral("CSV file %1").arg(c.value(QStringLiteral("csv"))),
                           std::make_unique<CsvSink>(c.value(QStringLiteral("csv")), report)});
    if (c.has(QStringLiteral("mqtt"))) {
        std::optional<QString> discovery;
        if (c.has(QStringLiteral("mqtt-discovery")))
            discovery = c.value(QStringLiteral("mqtt-discovery"));
        // The edge node connects only when the run starts, so a refusal of its name comes
        // before the publisher has tried the broker.
        if (c.has(QStringLiteral("sparkplug"))) {
            auto edge = cliSparkplugSink(c);
            if (!edge) return ExitUsage;
            outputs.push_back(
                {QStringLiteral("Sparkplug %1").arg(c.value(QStringLiteral("sparkplug"))),
                 std::move(edge)});
        }
        auto mqtt = cliMqttSink(c, discovery, &refused);
        if (!mqtt) return ExitUsage;
        outputs.push_back(
            {QStringLiteral("MQTT %1").arg(c.value(QStringLiteral("mqtt"))), std::move(mqtt)});
    }
    if (!record && outputs.empty()) record = std::make_unique<StdoutSink>(c.io);
    if (record && !record->prepare()) return ExitUsage;
    for (Output &output : outputs)
        if (!output.sink->prepare()) return ExitUsage;

    // Each transmitter's rate, model, channels and unit, as the search would list them.
    BusSession bus(*port, c.io);
    if (!c.capture(bus)) return ExitUsage;
    SamplePlan plan;
    plan.intervalSeconds = interval;
    plan.intervalText = intervalTextOf(interval);
    for (const BusAddress a : *channels) {
        std::optional<FoundTransmitter> t;
        if (const int status = findTransmitter(bus, a, std::nullopt, t); status != ExitDone)
            return status;
        plan.transmitters << *t;
    }
    const int failuresBefore = bus.failures();
    // No window selects a transmitter here: every request waits the time-out of the plan's
    // slowest rate.
    bus.session().setReplyTimeout(planTimeout(plan.transmitters));

    bool portFailed = false;
    AcquisitionObserver observer;
    observer.portFailed = [&](const PortStatus &status) {
        portFailed = true;
        bus.reportPortFault(status);
    };
    Acquisition acquisition(bus.session(), observer);

    using namespace std::chrono;
    StopSignal stop;
    const auto startSteady = steady_clock::now();
    const QDateTime start = QDateTime::currentDateTime();
    PatrolTime time;
    time.monotonic = [startSteady] { return steady_clock::now() - startSteady; };
    time.waitUntil = [&](nanoseconds until) { return stop.sleepUntil(startSteady + until); };
    // The samples' times run on the steady clock from the start, so a clock set while the patrol
    // runs moves no sample off its grid.
    time.now = [&] {
        return start.addMSecs(duration_cast<milliseconds>(time.monotonic()).count());
    };
    std::vector<SampleSink *> required;
    if (record) required.push_back(record.get());
    PatrolRun run(acquisition, plan, required, time);
    for (Output &output : outputs)
        run.addOutput(output.sink.get(), output.name);
    run.sampleTaken = [&c](const Sample &sample, int number) {
        c.io.progress(QStringLiteral("sample %1  %2").arg(number).arg(sampleTimeText(sample.time)));
    };
    run.outputFailed = [&c](const PatrolRun::FailedOutput &output) {
        c.io.clearProgress();
        c.io.report(
            QStringLiteral("%1 failed and is left out; the patrol goes on").arg(output.name));
    };
    const PatrolRun::Result result =
        run.run(total >= 0 ? std::optional<qint64>(total) : std::nullopt, count);
    c.io.clearProgress();

    outputs.clear(); // the broker's drain and goodbye end here
    record.reset();
    if (!result.sinksOk) return ExitUsage;
    if (!result.failedOutputs.isEmpty()) {
        // The last lines name what is missing from the run's outputs.
        for (const PatrolRun::FailedOutput &output : result.failedOutputs)
            c.io.report(QStringLiteral("%1 was left out after %2 sample(s); the record has "
                                       "every sample")
                            .arg(output.name)
                            .arg(output.samplesBefore));
        return ExitUsage;
    }
    if (portFailed) return ExitPortFailed;
    if (refused) {
        c.io.report(QStringLiteral("MQTT: the broker refused the login for the whole patrol; "
                                   "no sample was delivered"));
        return ExitNoAnswer;
    }
    return bus.failures() > failuresBefore ? ExitNoAnswer : ExitDone;
}
