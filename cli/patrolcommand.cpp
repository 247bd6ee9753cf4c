#include "appsettings.h"
#include "commands.h"
#include "commandset.h"
#include "mqtthook.h"
#include "patrolbus.h"
#include "patrolschedule.h"
#include "patrolsinks.h"
#include "recordfile.h"
#include "stopsignal.h"
#include "transmitterinfo.h"

#include <chrono>

namespace
{

// Without a file or a broker the samples go to standard output as the record file's lines.
class StdoutSink : public PatrolSink
{
public:
    explicit StdoutSink(CliIo &io) : m_io(io) {}
    bool begin(const PatrolPlan &plan, const QDateTime &) override
    {
        m_io.out(plan.headingLine() + QLatin1Char('\n'));
        return true;
    }
    bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) override
    {
        m_io.out(sampleLine(when, readings) + QLatin1Char('\n'));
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
    std::vector<std::unique_ptr<PatrolSink>> sinks;
    bool refused = false; // the broker refused the login for the whole run
    // The broker's queue takes each sample before the files do: a patrol killed between the two
    // has published at least what its record file holds.
    if (c.has(QStringLiteral("mqtt"))) {
        const QString url = c.value(QStringLiteral("mqtt"));
        const QString credentials = c.value(QStringLiteral("mqtt-credentials"));
        std::optional<QString> discovery;
        if (c.has(QStringLiteral("mqtt-discovery")))
            discovery = c.value(QStringLiteral("mqtt-discovery"));
        // The edge node connects only when the run starts, so a refusal of its name comes
        // before the publisher has tried the broker.
        if (c.has(QStringLiteral("sparkplug"))) {
            auto edge =
                makeSparkplugSink(url, credentials, c.value(QStringLiteral("sparkplug")), c.io);
            if (!edge) return ExitUsage;
            sinks.push_back(std::move(edge));
        }
        auto mqtt = makeMqttSink(url, credentials, discovery, c.io, &refused);
        if (!mqtt) return ExitUsage;
        sinks.push_back(std::move(mqtt));
    }
    if (c.has(QStringLiteral("record")))
        sinks.push_back(std::make_unique<RecordSink>(
            c.value(QStringLiteral("record")), settings.encoding, settings.webAddress, report));
    if (c.has(QStringLiteral("csv")))
        sinks.push_back(std::make_unique<CsvSink>(c.value(QStringLiteral("csv")), report));
    if (sinks.empty()) sinks.push_back(std::make_unique<StdoutSink>(c.io));
    for (auto &sink : sinks)
        if (!sink->prepare()) return ExitUsage;

    // Each transmitter's rate, model, channels and unit, as the search would list them.
    BusSession bus(*port, c.io);
    PatrolPlan plan;
    plan.intervalSeconds = interval;
    plan.intervalText = intervalTextOf(interval);
    for (const int a : *channels) {
        PatrolTransmitter t;
        if (const int status = planTransmitter(bus, a, std::nullopt, t); status != ExitDone)
            return status;
        plan.transmitters << t;
    }
    const int failuresBefore = bus.failures();

    using namespace std::chrono;
    StopSignal stop;
    const auto startSteady = steady_clock::now();
    const QDateTime start = QDateTime::currentDateTime();
    bool sinksOk = true;
    for (auto &sink : sinks)
        sinksOk = sink->begin(plan, start) && sinksOk;

    int samples = 0;
    bool portFailed = false;
    qint64 tick = 1;
    // The window's schedule, on the steady clock counted from a whole second.
    const QDateTime scheduleStart = QDateTime::fromSecsSinceEpoch(start.toSecsSinceEpoch());
    const PatrolSchedule schedule(scheduleStart, interval, std::nullopt);
    qint64 lastSample = 0;
    while (sinksOk) {
        // The window's clock step: once a second, a sample on every multiple of the interval
        // counted from the start, taken up to a second late; a multiple passed by more (a
        // sample outlasted it) is skipped.
        if (!stop.sleepUntil(startSteady + seconds(tick))) break;
        const auto sinceStart = duration_cast<milliseconds>(steady_clock::now() - startSteady);
        if (const auto due =
                schedule.sampleToTake(scheduleStart.addMSecs(sinceStart.count()), lastSample)) {
            lastSample = *due;
            const QDateTime when = QDateTime::currentDateTime();
            const QList<QList<Reading>> readings = readSample(bus, plan, &portFailed);
            for (auto &sink : sinks)
                sinksOk = sink->sample(when, readings) && sinksOk;
            ++samples;
            c.io.progress(QStringLiteral("sample %1  %2").arg(samples).arg(sampleTimeText(when)));
            if (count && samples >= *count) break;
        }
        const qint64 elapsed = duration_cast<seconds>(steady_clock::now() - startSteady).count();
        if (total >= 0 && elapsed >= qint64(total) * 60) break;
        // After a sample that ran into a later second, the check comes at once, as the
        // window's tick held back by the sample does.
        tick = std::max(tick + 1, elapsed);
    }
    c.io.clearProgress();
    const QDateTime stopTime = QDateTime::currentDateTime();
    for (auto &sink : sinks)
        sinksOk = sink->end(stopTime) && sinksOk;

    sinks.clear(); // the broker's drain and goodbye end here
    if (!sinksOk) return ExitUsage;
    if (portFailed) return ExitPortFailed;
    if (refused) {
        c.io.report(QStringLiteral("MQTT: the broker refused the login for the whole patrol; "
                                   "no sample was delivered"));
        return ExitNoAnswer;
    }
    return bus.failures() > failuresBefore ? ExitNoAnswer : ExitDone;
}
