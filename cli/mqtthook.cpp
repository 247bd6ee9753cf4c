/*
 * Turns the patrol's samples into calls on two kinds of publisher, plain MQTT and Sparkplug.
 * Headings are split back into address, channel and unit, both for the device list made at begin
 * and for the readings of each sample. Publishing errors become notices, queued under a mutex and
 * written out by the sinks' own calls, and they do not stop the patrol. The two make functions
 * report a setup failure and return nullptr; otherwise they hand the notices and the opened
 * publisher to a sink, which shuts the publisher down before the last notices are written.
 */
#include "mqtthook.h"

#include "appsettings.h"
#include "discovery.h"
#include "patrolpublishing.h"
#include "sparkplugpublishing.h"

#include <QRegularExpression>

#include <algorithm>
#include <mutex>
#include <set>

namespace
{

// The heading names address, channel and unit: "05(T1)℃".
const QRegularExpression &headingPattern()
{
    // Built once, on first use. "05(T1)℃" gives "05", "T1" and "℃"; a heading with nothing after
    // the bracket still matches, with an empty unit.
    static const QRegularExpression heading(QStringLiteral(R"(^(\d\d)\(([A-Z]\d)\)(.*)$)"));
    return heading;
}

std::vector<SampleReading> sampleReadingsOf(const QList<QList<Reading>> &readings)
{
    std::vector<SampleReading> out;
    for (const QList<Reading> &one : readings)
        for (const Reading &r : one) {
            const QRegularExpressionMatch m = headingPattern().match(r.heading);
            // A failed request stays in the list with empty text, so its channel is still passed
            // on; only a heading of another shape is left out.
            if (m.hasMatch())
                out.push_back({m.captured(1).toInt(), m.captured(2), r.received, m.captured(3)});
        }
    return out;
}

// The plan's transmitters as devices and sensors: address, model, channels with their units.
std::vector<EdgeDevice> edgeDevicesOf(const PatrolPlan &plan)
{
    std::vector<EdgeDevice> out;
    for (const PatrolTransmitter &t : plan.transmitters) {
        EdgeDevice d;
        // Read as decimal, so "05" becomes 5, the same number that sampleReadingsOf takes from the
        // heading.
        d.address = t.address.toInt();
        d.model = t.model;
        for (const QString &heading : t.headings) {
            const QRegularExpressionMatch m = headingPattern().match(heading);
            if (m.hasMatch()) d.channels.push_back({m.captured(2), m.captured(3)});
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Reports from a publishing thread wait here and are written by the patrol's thread, between
// samples, so they never cut into another line.
class Notices
{
public:
    explicit Notices(CliIo &io) : m_io(io) {}
    // The callback holds this object's address, so the object has to stay in place while a
    // publisher can call it. Held by unique_ptr, it does not move when its ownership passes to a
    // sink.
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
            // Taking the whole list in one swap keeps the lock short: add does not wait for the
            // output below, and a notice arriving meanwhile stays for the next flush.
            pending.swap(m_list);
        }
        if (!pending.isEmpty()) m_io.clearProgress();
        for (const QString &text : pending)
            m_io.report(text);
    }

private:
    CliIo &m_io;
    std::mutex m_mutex;
    QStringList m_list;
};

// The patrol as a Sparkplug edge node: a transmitter whose every request failed is dead until
// one of them answers again.
class SparkplugSink : public PatrolSink
{
public:
    SparkplugSink(std::unique_ptr<Notices> notices, std::unique_ptr<SparkplugPublishing> edge)
        : m_notices(std::move(notices)), m_edge(std::move(edge))
    {
    }

    bool begin(const PatrolPlan &plan, const QDateTime &) override
    {
        m_edge->node().setDevices(edgeDevicesOf(plan));
        m_edge->node().start();
        m_notices->flush();
        return true;
    }

    bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) override
    {
        SparkplugNode &node = m_edge->node();
        std::optional<QString> error;
        for (const QList<Reading> &one : readings) {
            if (one.isEmpty()) continue;
            const QRegularExpressionMatch m = headingPattern().match(one.first().heading);
            if (!m.hasMatch()) continue;
            const int address = m.captured(1).toInt();
            // One received reading is enough: a transmitter that answers RP0 but not RT0 counts as
            // alive.
            const bool answered = std::any_of(
                one.begin(), one.end(), [](const Reading &r) { return !r.received.isEmpty(); });
            // The results of insert and erase limit both calls to changes of state. With failures
            // in samples 3 to 5 and an answer in 6, transmitterFailed is called at 3 and
            // transmitterAnswered at 6. This runs before node.sample, so the node is told of the
            // change ahead of the readings.
            if (!answered && m_dead.insert(address).second) {
                if (auto e = node.transmitterFailed(address, when)) error = e;
            } else if (answered && m_dead.erase(address) > 0) {
                node.transmitterAnswered(address);
            }
        }
        // An error here replaces one from the loop, so a sample queues at most one notice of its
        // own.
        if (auto e = node.sample(when, sampleReadingsOf(readings))) error = e;
        if (error && !m_appendFailing)
            m_notices->add(
                QStringLiteral("Sparkplug: %1; samples are kept in memory only").arg(*error));
        else if (!error && m_appendFailing)
            m_notices->add(QStringLiteral("Sparkplug: the queue is written to the disk again"));
        // Remembering the last outcome gives one notice when the errors begin and one when they
        // end, instead of one for each sample.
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
        // Reset by hand so that what the publisher reports while shutting down is still written;
        // left to the member destructors, this would happen after the last flush.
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
    // setPublishing has to follow before the sink is used or destroyed: sample, end, retain and
    // the destructor use m_publishing without a test.
    explicit MqttSink(std::unique_ptr<Notices> notices) : m_notices(std::move(notices)) {}
    void setPublishing(std::unique_ptr<PatrolPublishing> p) { m_publishing = std::move(p); }
    // Discovery messages under this prefix, sent before the first sample and at every
    // connection.
    void setDiscovery(QString discoveryPrefix, QString topicPrefix)
    {
        m_discoveryPrefix = std::move(discoveryPrefix);
        m_topicPrefix = std::move(topicPrefix);
    }

    bool begin(const PatrolPlan &plan, const QDateTime &) override
    {
        // The prefix stays empty when setDiscovery was not called, and then no connect messages
        // are set.
        if (!m_discoveryPrefix.isEmpty())
            m_publishing->publisher().setConnectMessages(
                discoveryMessages(m_discoveryPrefix, m_topicPrefix, edgeDevicesOf(plan)));
        flushNotices();
        return true;
    }

    bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) override
    {
        const std::vector<SampleReading> out = sampleReadingsOf(readings);
        // A disk that refuses the queue is reported once, not at every sample; the samples
        // still go out while the process lives.
        const std::optional<QString> error = m_publishing->publish(when, out);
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
        // The order matters: stop comes first, so that its last reports are flushed and the
        // refusal is read after publishing has been stopped. The flag is written with either
        // result, and the bool it points to has to outlive the sink.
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

std::unique_ptr<RetainingSink> makeMqttSink(const QString &url, const QString &credentialsFile,
                                            const std::optional<QString> &discovery, CliIo &io,
                                            bool *refusedThroughout)
{
    QString discoveryPrefix;
    if (discovery) {
        const auto parsed = parseDiscoveryPrefix(*discovery);
        // Index 1 holds the error text. This is settled before the publisher is opened, so a bad
        // prefix leaves nothing to undo.
        if (parsed.index() == 1) {
            io.report(QStringLiteral("--mqtt-discovery: %1").arg(std::get<1>(parsed)));
            return nullptr;
        }
        discoveryPrefix = std::get<0>(parsed);
    }
    auto notices = std::make_unique<Notices>(io);
    PatrolPublishing::Request request;
    request.url = url;
    request.credentialsFile = credentialsFile;
    request.queueLimit = mqttQueueLimit(*openSettings(QStringLiteral("dialtrace")));
    auto opened = PatrolPublishing::open(request, notices->sink());
    if (auto *error = std::get_if<QString>(&opened)) {
        io.report(QStringLiteral("--mqtt: %1").arg(*error));
        return nullptr;
    }
    auto sink = std::make_unique<MqttSink>(std::move(notices));
    sink->setPublishing(std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened)));
    sink->setRefusedFlag(refusedThroughout);
    // The topic prefix comes from the broker URL. std::get throws unless parse gives a BrokerUrl,
    // so this stays after the check that open succeeded.
    if (!discoveryPrefix.isEmpty())
        sink->setDiscovery(discoveryPrefix, std::get<BrokerUrl>(BrokerUrl::parse(url)).prefix);
    return sink;
}

std::unique_ptr<PatrolSink> makeSparkplugSink(const QString &url, const QString &credentialsFile,
                                              const QString &name, CliIo &io)
{
    auto notices = std::make_unique<Notices>(io);
    SparkplugPublishing::Request request;
    request.url = url;
    request.name = name;
    request.credentialsFile = credentialsFile;
    request.queueLimit = mqttQueueLimit(*openSettings(QStringLiteral("dialtrace")));
    auto opened = SparkplugPublishing::open(request, notices->sink());
    if (auto *error = std::get_if<QString>(&opened)) {
        io.report(QStringLiteral("--sparkplug: %1").arg(*error));
        return nullptr;
    }
    return std::make_unique<SparkplugSink>(
        std::move(notices), std::move(std::get<std::unique_ptr<SparkplugPublishing>>(opened)));
}
