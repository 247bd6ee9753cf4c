#include "buspoller.h"
#include "commands.h"
#include "commandset.h"
#include "modbusgateway.h"
#include "mqttoptions.h"
#include "readingcache.h"
#include "routingseriallink.h"
#include "serialportadapter.h"
#include "stopsignal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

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
        const int close = text.indexOf(QLatin1String("]:"));
        if (close < 0) return std::nullopt;
        out.host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const int colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        out.host = text.left(colon);
        port = text.mid(colon + 1);
    }
    bool ok = false;
    const int n = port.toInt(&ok);
    if (!ok || n < 0 || n > 65535 || out.host.isEmpty()) return std::nullopt;
    out.port = QString::number(n);
    return out;
}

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

// Where the poller's news goes: the gateway's cache (also the counters' home), the broker,
// and standard error for what an operator must hear once, not at every retry.
class ServeObserver : public PollObserver
{
public:
    ServeObserver(CliIo &io, const PortSpec &port, ReadingCache &cache, RetainingSink *mqtt)
        : m_io(io), m_port(port), m_cache(cache), m_mqtt(mqtt)
    {
    }

    void sampleArrived(const ReadingSet &set) override
    {
        m_cache.sampleArrived(set);
        const int a = set.address.number();
        if (m_silent.remove(a))
            m_io.report(QStringLiteral("address %1 answers again").arg(set.address.text()));
        if (m_mqtt) {
            // The poller has found the rate; the sink needs the address and the readings only.
            TransmitterSample one{FoundTransmitter{set.address, BaudRate::B9600}, {}, false};
            for (const ChannelReading &r : set.readings)
                if (r.channel != QLatin1String("P1-P2"))
                    one.readings << PatrolReading{
                        r.channel,
                        QStringLiteral("%1(%2)%3").arg(set.address.text(), r.channel, r.unit),
                        r.value, r.value, r.unit};
            m_mqtt->sample(Sample{set.time, {one}});
        }
    }

    void pollFailed(BusAddress address, bool checksumError, milliseconds retryIn) override
    {
        m_cache.pollFailed(address.number(), checksumError);
        m_cache.setRetryInterval(address.number(), retryIn);
        if (!m_silent.contains(address.number())) {
            m_silent.insert(address.number());
            m_io.report(QStringLiteral("address %1 does not answer; retried after 1, 2, 4, 8 s, "
                                       "then every 10 s")
                            .arg(address.text()));
        }
    }

    void portLost(const PortStatus &status) override
    {
        m_io.report(QStringLiteral("port %1 (%2) cannot be used: %3; it is opened again every "
                                   "second")
                        .arg(m_port.name, m_port.devicePath,
                             status.reason.isEmpty() ? status.message : status.reason));
    }
    void portBack() override
    {
        m_io.report(QStringLiteral("port %1 is open again").arg(m_port.name));
    }

    // The counters on standard error and, retained, on PREFIX/NN/stats.
    void stats()
    {
        for (const int a : m_cache.addresses()) {
            const auto t = m_cache.transmitter(a);
            if (!t) continue;
            const PollCounters &k = t->counters;
            const QString nn = twoDigits(a);
            m_io.report(QStringLiteral("%1: answered %2, failed %3, checksum errors %4, retry "
                                       "interval %5 s")
                            .arg(nn)
                            .arg(k.answered)
                            .arg(k.failed)
                            .arg(k.checksumErrors)
                            .arg(duration_cast<seconds>(k.retryInterval).count()));
            if (m_mqtt) {
                const QJsonObject payload{
                    {QStringLiteral("answered"), static_cast<qint64>(k.answered)},
                    {QStringLiteral("failed"), static_cast<qint64>(k.failed)},
                    {QStringLiteral("checksumErrors"), static_cast<qint64>(k.checksumErrors)},
                    {QStringLiteral("retryInterval"),
                     static_cast<qint64>(duration_cast<seconds>(k.retryInterval).count())}};
                m_mqtt->retain(nn + QStringLiteral("/stats"),
                               QJsonDocument(payload).toJson(QJsonDocument::Compact));
            }
        }
    }

private:
    CliIo &m_io;
    const PortSpec &m_port;
    ReadingCache &m_cache;
    RetainingSink *m_mqtt;
    QSet<int> m_silent;
};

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
    if (!interval || !stale) return ExitUsage;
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
    if (c.has(QStringLiteral("mqtt-credentials")) && !c.has(QStringLiteral("mqtt"))) {
        c.refuse(QStringLiteral("--mqtt-credentials needs --mqtt"));
        return ExitUsage;
    }
    std::unique_ptr<RetainingSink> mqtt;
    if (!c.value(QStringLiteral("mqtt")).isEmpty()) {
        mqtt = cliMqttSink(c, std::nullopt, nullptr);
        if (!mqtt || !mqtt->prepare()) return ExitUsage;
    }

    Pacer pacer;
    QList<BusAddress> addresses;
    for (const int a : *channels)
        addresses << *BusAddress::fromNumber(a);
    ReadingCache cache(*channels, duration_cast<nanoseconds>(duration<double>(*stale)), pacer);
    std::unique_ptr<ModbusGateway> gateway;
    if (listen) {
        ModbusGateway::Options options;
        options.host = listen->host;
        options.port = listen->port;
        gateway = std::make_unique<ModbusGateway>(cache, options);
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

    NetworkOptions network;
    network.extraTimeoutMs = port->networkExtraTimeoutMs;
    const std::unique_ptr<SerialLink> link = createSerialLink(port->devicePath, network);
    // USB adapters then hand each reply over at once instead of after their latency timer.
    if (auto *serial = dynamic_cast<SerialPortAdapter *>(link.get())) serial->setLowLatency(true);
    RetryPolicy quiet(0); // a silent transmitter is reported once by the observer, not per request
    NoExit exit;
    Transaction transaction(*link, quiet, exit, pacer);
    LinkSession session(transaction);
    Clock clock;
    ServeObserver observer(c.io, *port, cache, mqtt.get());
    BusPoller poller(session, clock, observer, addresses,
                     duration_cast<milliseconds>(duration<double>(*interval)));

    StopSignal stop;
    const auto stopRequested = [&stop] { return stop.requested(); };
    if (mqtt) mqtt->begin({}, QDateTime::currentDateTime());
    c.io.report(
        QStringLiteral("polling %1 transmitter(s) on %2").arg(channels->size()).arg(port->name));
    poller.start();
    auto nextStats = pacer.monotonic() + minutes(1);
    while (!stop.requested()) {
        poller.step(stopRequested);
        if (pacer.monotonic() >= nextStats) {
            observer.stats();
            nextStats += minutes(1);
        }
    }
    if (gateway) gateway->stop();
    observer.stats();
    if (mqtt) mqtt->end(QDateTime::currentDateTime());
    return ExitDone;
}
