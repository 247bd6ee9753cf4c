/*
 * Polls a given list of transmitters until a stop signal and hands the samples to the poller's
 * sinks: a cache that the optional Modbus TCP gateway is built on, then an optional edge node and
 * MQTT sink. Options are checked first, and every refusal returns before the bus connection is
 * built. ServeEvents hears from the poller which addresses answer or fail, updates the cache and
 * reports changes of state instead of each poll. The counters are reported about once a minute and
 * once more at the end. Sinks are added and begun before the poller starts, and ended after its
 * loop.
 */
#include "buspoller.h"
#include "commands.h"
#include "commandset.h"
#include "modbusgateway.h"
#include "mqttoptions.h"
#include "readingcache.h"
#include "stopsignal.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono;

namespace
{

struct ListenAddress {
    QString host = QStringLiteral("127.0.0.1");
    QString port;
};

// "PORT" (loopback only), "HOST:PORT" or "[IPV6]:PORT".
std::optional<ListenAddress> parseListen(const QString &text)
{
    ListenAddress out;
    QString port = text;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:502" close is 4, so the host is the 3 characters from index 1, "::1", and the
        // port starts at index 6. A bracket without "]:" after it has no port and is refused.
        const int close = text.indexOf(QLatin1String("]:"));
        if (close < 0) return std::nullopt;
        out.host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const int colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        // Splitting at the last colon gives the part after it to the port: "localhost:502" becomes
        // "localhost" and "502".
        out.host = text.left(colon);
        port = text.mid(colon + 1);
    }
    bool ok = false;
    const int n = port.toInt(&ok);
    // An empty host, as in ":502", is refused; it does not fall back to loopback. Port 0 is
    // accepted, which is why runServe() prints the gateway's boundPort() and not this number.
    if (!ok || n < 0 || n > 65535 || out.host.isEmpty()) return std::nullopt;
    // Writing the parsed number back normalises the text: "0502" becomes "502".
    out.port = QString::number(n);
    return out;
}

// Returns the fallback, unchecked against the limits, when the option is absent. An empty result
// means the refusal has already been reported, so the caller only has to return. The limits are
// inclusive: with low 0.1, "0.1" passes and "0.05" is refused.
std::optional<double> secondsOption(const CommandContext &c, const QString &option, double fallback,
                                    double low)
{
    if (!c.has(option)) return fallback;
    bool ok = false;
    const double v = c.value(option).toDouble(&ok);
    if (ok && std::isfinite(v) && v >= low && v <= 86400) return v;
    c.refuse(QStringLiteral("--%1: \"%2\" is not a number of seconds from %3 to 86400")
                 .arg(option, c.value(option))
                 .arg(low));
    return std::nullopt;
}

// What the poller tells besides its samples: the gateway's counters, and standard error for
// what an operator must hear once, not at every retry. The samples go to the poller's sinks.
class ServeEvents : public PollEvents
{
public:
    // Keeps references to io, port and cache and a plain pointer to edge, so all of them must
    // outlive this object. edge may be null when no edge node is configured.
    ServeEvents(CliIo &io, const PortSpec &port, ReadingCache &cache, SampleSink *edge)
        : m_io(io), m_port(port), m_cache(cache), m_edge(edge)
    {
    }

    // The poller takes this object in its constructor, so it can only be set here afterwards.
    // Until then pollFailed() sends no empty sample to the edge node.
    void setPoller(const BusPoller *poller) { m_poller = poller; }

    void answered(BusAddress address, const QStringList &silent, bool checksumError) override
    {
        m_cache.answered(address, silent, checksumError);
        const int a = address.number();
        // remove() is true only if the address was marked silent, so the return is reported once
        // per outage.
        if (m_silent.remove(a))
            m_io.report(QStringLiteral("address %1 answers again").arg(address.text()));
        if (silent.isEmpty()) {
            if (m_partial.remove(a))
                m_io.report(
                    QStringLiteral("address %1 answers on every channel").arg(address.text()));
            return;
        }
        // The silent channels go out empty, as a patrol publishes a reading it did not get.
        if (m_partial.value(a) != silent) {
            // Reached only when the list differs from the one last reported. An address without an
            // entry yields an empty list, which differs from the non-empty silent. Lists A, A,
            // then A and B give two messages.
            m_partial.insert(a, silent);
            m_io.report(QStringLiteral("address %1 does not answer on %2; its other channels are "
                                       "served, %2 asked once per poll")
                            .arg(address.text(), silent.join(QLatin1String(", "))));
        }
    }

    void pollFailed(BusAddress address, bool checksumError, milliseconds retryIn) override
    {
        m_cache.pollFailed(address, checksumError, retryIn);
        // Forgetting the partial state means that an address coming back with the same silent
        // channels has them reported again.
        m_partial.remove(address.number());
        // Only the first failure of an outage gets past this test; later retries still update the
        // cache above but print nothing and send no further empty sample.
        if (!m_silent.contains(address.number())) {
            m_silent.insert(address.number());
            m_io.report(QStringLiteral("address %1 does not answer; retried after 1, 2, 4, 8 s, "
                                       "then every 10 s")
                            .arg(address.text()));
            // The edge node's device dies with a sample of empty readings, as in a patrol.
            if (m_edge && m_poller)
                for (const FoundTransmitter &t : m_poller->plan().transmitters)
                    if (t.address == address)
                        m_edge->sample(Sample{QDateTime::currentDateTime(), {emptySample(t)}});
        }
    }

    void portLost(const PortStatus &status) override
    {
        // The name, path and reason go into one arg() call, so a percent sign inside the reason is
        // not taken for a placeholder.
        m_io.report(QStringLiteral("port %1 (%2) cannot be used: %3; it is opened again every "
                                   "second")
                        .arg(m_port.name, m_port.devicePath,
                             // The reason is the window's Chinese; the driver's text is English.
                             status.message.isEmpty()
                                 ? QStringLiteral("no reason given by the port")
                                 : status.message));
    }
    void portBack() override
    {
        m_io.report(QStringLiteral("port %1 is open again").arg(m_port.name));
    }

private:
    CliIo &m_io;
    const PortSpec &m_port;
    ReadingCache &m_cache;
    SampleSink *m_edge;
    const BusPoller *m_poller = nullptr;
    // Addresses that failed their latest poll. An address is never here and in m_partial at once:
    // answered() removes it from this set before it may enter the other, and pollFailed() does the
    // reverse.
    QSet<int> m_silent;
    QHash<int, QStringList> m_partial; // the silent channels of transmitters that answer in part
};

// The counters on standard error and, retained, on PREFIX/NN/stats.
void reportStats(CliIo &io, const ReadingCache &cache, RetainingSink *mqtt)
{
    // Addresses for which the cache has no transmitter are skipped, with neither a report nor a
    // retained payload. mqtt may be null, which leaves only the report.
    for (const int a : cache.addresses()) {
        const auto t = cache.transmitter(a);
        if (!t) continue;
        const PollCounters &k = t->counters;
        const QString nn = twoDigits(a);
        io.report(QStringLiteral("%1: answered %2, failed %3, checksum errors %4, retry "
                                 "interval %5 s")
                      .arg(nn)
                      .arg(k.answered)
                      .arg(k.failed)
                      .arg(k.checksumErrors)
                      .arg(duration_cast<seconds>(k.retryInterval).count()));
        if (mqtt) {
            const QJsonObject payload{
                {QStringLiteral("answered"), static_cast<qint64>(k.answered)},
                {QStringLiteral("failed"), static_cast<qint64>(k.failed)},
                {QStringLiteral("checksumErrors"), static_cast<qint64>(k.checksumErrors)},
                {QStringLiteral("retryInterval"),
                 static_cast<qint64>(duration_cast<seconds>(k.retryInterval).count())}};
            mqtt->retain(nn + QStringLiteral("/stats"),
                         QJsonDocument(payload).toJson(QJsonDocument::Compact));
        }
    }
}

// Connections the gateway turned away or closed for others, since the last report.
void reportClients(CliIo &io, ModbusGateway &gateway)
{
    const ModbusGateway::ClientCounts counts = gateway.takeCounts();
    io.report(QStringLiteral("Modbus clients: %1 refused, %2 closed for a new connection")
                  .arg(counts.refused)
                  .arg(counts.evicted));
}

// --capture-size and --capture-files: 10 MiB and 10 files unless given.
std::optional<CaptureRotation> captureRotation(const CommandContext &c)
{
    CaptureRotation rotation{10 * 1024 * 1024, 10};
    for (const char *option : {"capture-size", "capture-files"})
        if (c.has(QLatin1String(option)) && !c.has(QStringLiteral("capture"))) {
            c.refuse(QStringLiteral("--%1 needs --capture").arg(QLatin1String(option)));
            return std::nullopt;
        }
    if (c.has(QStringLiteral("capture-size"))) {
        static const QRegularExpression size(QStringLiteral("\\A([0-9]{1,10})([kKmM]?)\\z"));
        const auto match = size.match(c.value(QStringLiteral("capture-size")));
        // Text that does not match becomes 0 and is caught by the lower limit below. "64k" gives
        // 64 * 1024 = 65536 bytes and is accepted; "3k" gives 3072 and is refused. At most 10
        // digits times 1024 * 1024 stays far inside qint64, so the product cannot overflow before
        // the range check.
        qint64 bytes = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        const QString unit = match.captured(2).toLower();
        bytes *= unit == QLatin1String("k") ? 1024 : unit == QLatin1String("m") ? 1024 * 1024 : 1;
        if (bytes < 4096 || bytes > 2048LL * 1024 * 1024) {
            c.refuse(QStringLiteral("--capture-size: \"%1\" is not a size from 4k to 2048M")
                         .arg(c.value(QStringLiteral("capture-size"))));
            return std::nullopt;
        }
        rotation.maxBytes = bytes;
    }
    if (c.has(QStringLiteral("capture-files"))) {
        bool ok = false;
        const int files = c.value(QStringLiteral("capture-files")).toInt(&ok);
        if (!ok || files < 1 || files > 10000) {
            c.refuse(QStringLiteral("--capture-files: \"%1\" is not a count from 1 to 10000")
                         .arg(c.value(QStringLiteral("capture-files"))));
            return std::nullopt;
        }
        rotation.maxFiles = files;
    }
    return rotation;
}

} // namespace

int runServe(const CommandContext &c)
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
    const auto interval = secondsOption(c, QStringLiteral("interval"), 0, 0);
    const auto stale = secondsOption(c, QStringLiteral("stale"), 10, 0.1);
    // Both options are parsed before this test, so one run reports mistakes in both.
    if (!interval || !stale) return ExitUsage;
    const auto rotation = captureRotation(c);
    if (!rotation) return ExitUsage;
    // An empty value leaves that side off (the service file's empty MODBUS or MQTT).
    std::optional<ListenAddress> listen;
    if (!c.value(QStringLiteral("modbus")).isEmpty()) {
        listen = parseListen(c.value(QStringLiteral("modbus")));
        if (!listen) {
            c.refuse(QStringLiteral("--modbus: \"%1\" is not PORT, HOST:PORT or [HOST]:PORT")
                         .arg(c.value(QStringLiteral("modbus"))));
            return ExitUsage;
        }
    }
    int modbusClients = 32;
    if (c.has(QStringLiteral("modbus-clients"))) {
        bool ok = false;
        modbusClients = c.value(QStringLiteral("modbus-clients")).toInt(&ok);
        if (!ok || modbusClients < 1 || modbusClients > 1024) {
            c.refuse(QStringLiteral("--modbus-clients: \"%1\" is not a number from 1 to 1024")
                         .arg(c.value(QStringLiteral("modbus-clients"))));
            return ExitUsage;
        }
        // This tests the parsed address, so --modbus-clients is refused with an empty --modbus
        // too. The check for the MQTT options below only asks whether --mqtt was given, so they
        // are accepted with an empty one and then have no effect.
        if (!listen) {
            c.refuse(QStringLiteral("--modbus-clients needs --modbus"));
            return ExitUsage;
        }
    }
    for (const char *option : {"mqtt-credentials", "sparkplug", "mqtt-discovery"})
        if (c.has(QLatin1String(option)) && !c.has(QStringLiteral("mqtt"))) {
            c.refuse(QStringLiteral("--%1 needs --mqtt").arg(QLatin1String(option)));
            return ExitUsage;
        }
    std::unique_ptr<RetainingSink> mqtt;
    std::unique_ptr<SampleSink> edge;
    if (!c.value(QStringLiteral("mqtt")).isEmpty()) {
        const QString url = c.value(QStringLiteral("mqtt"));
        // An empty GROUP/NODE leaves the edge node off, as an empty --mqtt does the broker.
        if (!c.value(QStringLiteral("sparkplug")).isEmpty()) {
            edge = cliSparkplugSink(c);
            // A null sink and a failed prepare() both end the command here, before the capture
            // file or the gateway is opened.
            if (!edge || !edge->prepare()) return ExitUsage;
        }
        std::optional<QString> discovery;
        if (c.has(QStringLiteral("mqtt-discovery")))
            discovery = c.value(QStringLiteral("mqtt-discovery"));
        mqtt = cliMqttSink(c, discovery, nullptr);
        if (!mqtt || !mqtt->prepare()) return ExitUsage;
    }

    // One time source is shared by the capture, the cache, the bus connection and the statistics
    // timer below.
    Pacer pacer;
    std::unique_ptr<CaptureFile> capture;
    if (!c.openCapture(pacer, capture, *rotation)) return ExitUsage;
    const QList<BusAddress> &addresses = *channels;
    QList<int> numbers;
    for (const BusAddress a : addresses)
        numbers << a.number();
    // The seconds are converted through a floating-point duration, so fractions survive: 0.1 s
    // becomes 100,000,000 ns.
    ReadingCache cache(numbers, duration_cast<nanoseconds>(duration<double>(*stale)), pacer);
    std::unique_ptr<ModbusGateway> gateway;
    if (listen) {
        ModbusGateway::Options options;
        options.host = listen->host;
        options.port = listen->port;
        options.maxClients = modbusClients;
        // The gateway works on the cache by reference. It is declared after the cache and is
        // therefore destroyed before it.
        gateway = std::make_unique<ModbusGateway>(cache, options);
        // start() returns a failure text, or nothing on success. It runs before the bus connection
        // is built, so a gateway that cannot start ends the command without any polling.
        if (const auto failure = gateway->start()) {
            c.refuse(QStringLiteral("--modbus: %1").arg(*failure));
            return ExitUsage;
        }
        c.io.report(QStringLiteral("Modbus TCP on %1:%2")
                        .arg(listen->host.contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + listen->host + QLatin1Char(']')
                                 : listen->host)
                        .arg(gateway->boundPort()));
    }

    LinkOptions linkOptions;
    linkOptions.network.extraTimeoutMs = port->networkExtraTimeoutMs;
    // USB adapters then hand each reply over at once instead of after their latency timer.
    linkOptions.lowLatency = true;
    RetryPolicy quiet(0); // a silent transmitter is reported once by the events, not per request
    NoExit exit;
    BusConnection bus(portLink(port->devicePath, linkOptions), quiet, exit, pacer);
    // The connection owns the capture from here on; the local pointer is empty afterwards.
    bus.capture(std::move(capture));
    LinkSession &session = bus.session();
    Clock clock;
    ServeEvents events(c.io, *port, cache, edge.get());
    // The poller uses the session, clock and events declared above it, and is destroyed before
    // them. The interval is cut to whole milliseconds: 1.5 s becomes 1500 ms.
    BusPoller poller(session, clock, events, addresses,
                     duration_cast<milliseconds>(duration<double>(*interval)));
    events.setPoller(&poller);
    // The gateway's cache first; the edge node and the broker publish each poll after it.
    poller.sinks().add(&cache);
    if (edge) poller.sinks().add(edge.get());
    if (mqtt) poller.sinks().add(mqtt.get());

    // From here SIGINT and SIGTERM set a flag instead of ending the process, so the loop can
    // finish and the closing steps below run. The destructor puts the earlier handlers back.
    StopSignal stop;
    const auto stopRequested = [&stop] { return stop.requested(); };
    // The edge node is born now, its devices as they first answer.
    poller.sinks().begin(SampleFeed::Role::Listener, {}, QDateTime::currentDateTime());
    c.io.report(
        QStringLiteral("polling %1 transmitter(s) on %2").arg(channels->size()).arg(port->name));
    poller.start();
    auto nextStats = pacer.monotonic() + minutes(1);
    while (!stop.requested()) {
        // The step gets the stop test as well, so it can ask during its own work and not only
        // between steps.
        poller.step(stopRequested);
        if (pacer.monotonic() >= nextStats) {
            reportStats(c.io, cache, mqtt.get());
            if (gateway) reportClients(c.io, *gateway);
            // Advancing from the due time, not from now, keeps the one-minute grid. If a step
            // overruns by several minutes, the following steps each report once until the due time
            // has caught up.
            nextStats += minutes(1);
        }
    }
    // The gateway stops before the final counts are taken, and the last statistics go to the MQTT
    // sink before the sinks are ended.
    if (gateway) gateway->stop();
    reportStats(c.io, cache, mqtt.get());
    if (gateway) reportClients(c.io, *gateway);
    poller.sinks().end(SampleFeed::Role::Listener, QDateTime::currentDateTime());
    return ExitDone;
}
