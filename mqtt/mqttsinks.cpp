#include "mqttsinks.h"

#include "discovery.h"
#include "patrolpublishing.h"
#include "sparkplugpublishing.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace
{

// The plan's transmitters as devices and sensors: address, model, channels with their units.
std::vector<EdgeDevice> edgeDevicesOf(const SamplePlan &plan)
{
    std::vector<EdgeDevice> out;
    for (const FoundTransmitter &t : plan.transmitters) {
        EdgeDevice d;
        d.address = t.address.number();
        d.model = t.model;
        for (const Channel c : t.readingChannels())
            d.channels.push_back({channelName(c), channelUnit(c, t.unit)});
        out.push_back(std::move(d));
    }
    return out;
}

// Reports from a publishing thread wait here and are written by the patrol's thread, between
// samples, so they never cut into another line.
class Notices
{
public:
    explicit Notices(SinkReport report) : m_report(std::move(report)) {}
    std::function<void(const QString &)> sink()
    {
        return [this](const QString &text) { add(text); };
    }
    void add(const QString &text)
    {
        std::lock_guard lock(m_mutex);
        m_list << text;
    }
    void flush()
    {
        QStringList pending;
        {
            std::lock_guard lock(m_mutex);
            pending.swap(m_list);
        }
        for (const QString &text : pending)
            m_report(text);
    }

private:
    SinkReport m_report;
    std::mutex m_mutex;
    QStringList m_list;
};

// The held reports, and each also at once where the request asks for it. The notices outlive
// the publisher that reports to them.
std::function<void(const QString &)> withAtOnce(Notices &notices, const SinkReport &atOnce)
{
    if (!atOnce) return notices.sink();
    return [held = notices.sink(), atOnce](const QString &text) {
        atOnce(text);
        held(text);
    };
}

// The patrol as a Sparkplug edge node: a transmitter whose every request failed is dead until
// one of them answers again.
class SparkplugSink : public SampleSink
{
public:
    SparkplugSink(std::unique_ptr<Notices> notices, std::unique_ptr<SparkplugPublishing> edge)
        : m_notices(std::move(notices)), m_edge(std::move(edge))
    {
    }

    bool begin(const SamplePlan &plan, const QDateTime &) override
    {
        m_edge->node().setDevices(edgeDevicesOf(plan));
        m_edge->node().start();
        m_notices->flush();
        return true;
    }

    bool sample(const Sample &sample) override
    {
        SparkplugNode &node = m_edge->node();
        const QDateTime &when = sample.time;
        std::optional<QString> error;
        for (const TransmitterSample &one : sample.transmitters) {
            if (one.readings.isEmpty()) continue;
            const int address = one.transmitter.address.number();
            const bool answered =
                std::any_of(one.readings.begin(), one.readings.end(),
                            [](const ChannelReading &r) { return !r.received.isEmpty(); });
            if (!answered && m_dead.insert(address).second) {
                if (auto e = node.transmitterFailed(address, when)) error = e;
            } else if (answered && m_dead.erase(address) > 0) {
                node.transmitterAnswered(address);
            }
        }
        if (auto e = node.sample(when, sample.transmitters)) error = e;
        if (error && !m_appendFailing)
            m_notices->add(
                QStringLiteral("Sparkplug: %1; samples are kept in memory only").arg(*error));
        else if (!error && m_appendFailing)
            m_notices->add(QStringLiteral("Sparkplug: the queue is written to the disk again"));
        m_appendFailing = error.has_value();
        m_notices->flush();
        return true;
    }

    bool end(const QDateTime &) override
    {
        m_edge->node().requestStop();
        m_notices->flush();
        return true;
    }

    ~SparkplugSink() override
    {
        m_edge.reset();
        m_notices->flush();
    }

private:
    std::unique_ptr<Notices> m_notices;
    std::unique_ptr<SparkplugPublishing> m_edge;
    std::set<int> m_dead;
    bool m_appendFailing = false;
};

// Publishes each sample to the broker, with the discovery configs when asked for.
class MqttSink : public RetainingSink
{
public:
    explicit MqttSink(std::unique_ptr<Notices> notices) : m_notices(std::move(notices)) {}
    void setPublishing(std::unique_ptr<PatrolPublishing> p) { m_publishing = std::move(p); }
    // Discovery messages under this prefix, sent before the first sample and at every
    // connection.
    void setDiscovery(QString discoveryPrefix, QString topicPrefix)
    {
        m_discoveryPrefix = std::move(discoveryPrefix);
        m_topicPrefix = std::move(topicPrefix);
    }

    bool begin(const SamplePlan &plan, const QDateTime &) override
    {
        if (!m_discoveryPrefix.isEmpty())
            m_publishing->publisher().setConnectMessages(
                discoveryMessages(m_discoveryPrefix, m_topicPrefix, edgeDevicesOf(plan)));
        flushNotices();
        return true;
    }

    bool sample(const Sample &sample) override
    {
        const QDateTime &when = sample.time;
        // A disk that refuses the queue is reported once, not at every sample; the samples
        // still go out while the process lives.
        const std::optional<QString> error = m_publishing->publish(when, sample.transmitters);
        if (error && !m_appendFailing)
            queueNotice(QStringLiteral("MQTT: %1; samples are kept in memory only").arg(*error));
        else if (!error && m_appendFailing)
            queueNotice(QStringLiteral("MQTT: the queue is written to the disk again"));
        m_appendFailing = error.has_value();
        flushNotices();
        return true;
    }

    // The drain and the goodbye to the broker run while the other sinks write their stop
    // lines; the patrol waits for them only when it is done with its files.
    bool end(const QDateTime &) override
    {
        m_publishing->requestStop();
        flushNotices();
        return true;
    }

    void retain(const QString &subtopic, const QByteArray &payload) override
    {
        m_publishing->publisher().retain(subtopic, payload);
        flushNotices();
    }

    ~MqttSink() override
    {
        m_publishing->stop();
        flushNotices();
        if (m_refusedThroughout)
            *m_refusedThroughout = m_publishing->publisher().refusedThroughout();
    }
    void setRefusedFlag(bool *flag) { m_refusedThroughout = flag; }

private:
    void queueNotice(const QString &text) { m_notices->add(text); }
    void flushNotices() { m_notices->flush(); }

    std::unique_ptr<Notices> m_notices; // outlives the publisher, which reports to it
    std::unique_ptr<PatrolPublishing> m_publishing;
    bool m_appendFailing = false;
    bool *m_refusedThroughout = nullptr;
    QString m_discoveryPrefix, m_topicPrefix;
};

} // namespace

std::variant<std::unique_ptr<RetainingSink>, MqttSetupError>
makeMqttSink(const MqttSinkRequest &r, SinkReport report, bool *refusedThroughout)
{
    QString discoveryPrefix;
    if (r.discovery) {
        const auto parsed = parseDiscoveryPrefix(*r.discovery);
        if (parsed.index() == 1)
            return MqttSetupError{MqttSetupError::Discovery, std::get<1>(parsed)};
        discoveryPrefix = std::get<0>(parsed);
    }
    auto notices = std::make_unique<Notices>(std::move(report));
    PatrolPublishing::Request request;
    request.url = r.url;
    request.credentialsFile = r.credentialsFile;
    request.queueLimit = r.queueLimit;
    auto opened = PatrolPublishing::open(request, withAtOnce(*notices, r.atOnce));
    if (auto *error = std::get_if<QString>(&opened))
        return MqttSetupError{MqttSetupError::Broker, *error};
    auto sink = std::make_unique<MqttSink>(std::move(notices));
    sink->setPublishing(std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened)));
    sink->setRefusedFlag(refusedThroughout);
    if (!discoveryPrefix.isEmpty())
        sink->setDiscovery(discoveryPrefix, std::get<BrokerUrl>(BrokerUrl::parse(r.url)).prefix);
    return std::unique_ptr<RetainingSink>(std::move(sink));
}

std::variant<std::unique_ptr<SampleSink>, MqttSetupError>
makeSparkplugSink(const MqttSinkRequest &r, const QString &name, SinkReport report)
{
    auto notices = std::make_unique<Notices>(std::move(report));
    SparkplugPublishing::Request request;
    request.url = r.url;
    request.name = name;
    request.credentialsFile = r.credentialsFile;
    request.queueLimit = r.queueLimit;
    auto opened = SparkplugPublishing::open(request, withAtOnce(*notices, r.atOnce));
    if (auto *error = std::get_if<QString>(&opened))
        return MqttSetupError{MqttSetupError::Sparkplug, *error};
    return std::unique_ptr<SampleSink>(std::make_unique<SparkplugSink>(
        std::move(notices), std::move(std::get<std::unique_ptr<SparkplugPublishing>>(opened))));
}
