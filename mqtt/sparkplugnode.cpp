#include "sparkplugnode.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace
{

std::int64_t nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// spBv1.0/GROUP/TYPE/NODE/DEVICE: the message type and the device's address.
QByteArray typeOf(const QByteArray &topic)
{
    return topic.split('/').value(2);
}

int addressOf(const QByteArray &topic)
{
    return topic.split('/').value(4).toInt();
}

MqttClientOptions nodeClientOptions(const SparkplugOptions &options)
{
    MqttClientOptions out = options;
    // QoS 0 data gets no answer that would carry the TCP acknowledgement: without this, each
    // batch after the first would wait for the peer's delayed acknowledgement (some 40 ms).
    out.noDelay = true;
    return out;
}

} // namespace

SparkplugNode::SparkplugNode(SparkplugOptions options, DiskQueue &queue, Notice notice)
    : m_options(std::move(options)), m_queue(queue),
      m_client(nodeClientOptions(m_options), QStringLiteral("Sparkplug"),
               QStringLiteral("node %1/%2 ").arg(m_options.name.group, m_options.name.node), queue,
               *this, std::move(notice))
{
}

SparkplugNode::~SparkplugNode()
{
    m_client.stop();
}

void SparkplugNode::setDevices(std::vector<EdgeDevice> devices)
{
    std::lock_guard lock(m_mutex);
    if (m_started)
        for (const EdgeDevice &d : devices)
            if (std::none_of(m_devices.begin(), m_devices.end(),
                             [&d](const EdgeDevice &old) { return old.address == d.address; })) {
                // Not born at the connection: its data must follow a birth of its own.
                m_failed.insert(d.address);
                m_reviving.insert(d.address);
            }
    m_devices = std::move(devices);
}

void SparkplugNode::start()
{
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }
    m_client.start();
}

std::optional<QString> SparkplugNode::sample(const QDateTime &time,
                                             const QList<TransmitterSample> &transmitters)
{
    const std::int64_t ms = time.toMSecsSinceEpoch();
    std::vector<MqttMessage> messages;
    {
        std::lock_guard lock(m_mutex);
        for (const EdgeDevice &d : m_devices) {
            QList<ChannelReading> own;
            for (const TransmitterSample &one : transmitters)
                if (one.transmitter.address.number() == d.address) own << one.readings;
            if (own.isEmpty()) continue;
            if (m_reviving.erase(d.address) > 0) {
                m_failed.erase(d.address);
                m_latest[d.address] = {own, ms};
                messages.push_back({m_options.name.deviceTopic("DBIRTH", d.address),
                                    sparkplug::deviceBirth(d, own, ms)});
            } else if (m_failed.count(d.address) == 0) {
                m_latest[d.address] = {own, ms};
                messages.push_back({m_options.name.deviceTopic("DDATA", d.address),
                                    sparkplug::deviceData(own, ms)});
            }
        }
    }
    if (messages.empty()) return std::nullopt;
    std::optional<QString> error = m_queue.append(messages);
    m_client.wake();
    return error;
}

std::optional<QString> SparkplugNode::transmitterFailed(int address, const QDateTime &time)
{
    {
        std::lock_guard lock(m_mutex);
        m_reviving.erase(address);
        if (!m_failed.insert(address).second) return std::nullopt;
        // A birth while it stays silent shows no stale values.
        m_latest.erase(address);
    }
    std::optional<QString> error =
        m_queue.append({{m_options.name.deviceTopic("DDEATH", address),
                         sparkplug::deviceDeath(time.toMSecsSinceEpoch())}});
    m_client.wake();
    return error;
}

void SparkplugNode::transmitterAnswered(int address)
{
    std::lock_guard lock(m_mutex);
    if (m_failed.count(address) > 0) m_reviving.insert(address);
}

LastWord SparkplugNode::will()
{
    m_bdSeq = takeBdSeq();
    return {m_options.name.nodeTopic("NDEATH"), sparkplug::nodeDeath(m_bdSeq, nowMs()), false};
}

void SparkplugNode::opened()
{
    m_inflight = 0;
    m_unconfirmed.clear();
    m_barriers.clear();
    m_nextSend = m_queue.headSeq();
    m_historyEnd = m_queue.sync();
    m_client.subscribe(m_options.name.nodeTopic("NCMD"), 1);
    m_rebirthWanted = false;
    birth();
}

void SparkplugNode::lost()
{
    // What the broker did not confirm goes again after the next births, in order.
    m_inflight = 0;
    m_unconfirmed.clear();
    m_barriers.clear();
}

std::uint64_t SparkplugNode::takeBdSeq()
{
    if (!m_storedBdSeq) {
        QFile f(m_options.bdSeqFile);
        bool ok = false;
        std::uint64_t v = 0;
        if (f.open(QIODevice::ReadOnly)) v = f.readAll().trimmed().toULongLong(&ok);
        m_storedBdSeq = ok ? v % 256 : 0;
    }
    const std::uint64_t current = *m_storedBdSeq;
    m_storedBdSeq = (current + 1) % 256;
    // Saved before the CONNECT that carries `current`, so a killed process never uses it twice.
    QSaveFile f(m_options.bdSeqFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(*m_storedBdSeq) + '\n') < 0 ||
        !f.commit())
        m_client.notice(QStringLiteral("cannot keep bdSeq in %1: %2")
                            .arg(m_options.bdSeqFile, f.errorString()));
    return current;
}

std::uint64_t SparkplugNode::nextSeq()
{
    const int seq = m_seq;
    m_seq = (m_seq + 1) % 256;
    return static_cast<std::uint64_t>(seq);
}

void SparkplugNode::received(const QByteArray &topic, const QByteArray &payload)
{
    // One pending rebirth answers every request that arrives before it goes out.
    if (topic != m_options.name.nodeTopic("NCMD") || m_rebirthWanted) return;
    if (sparkplug::asksForRebirth(payload)) m_rebirthWanted = true;
}

void SparkplugNode::oversized(const QByteArray &topic, std::size_t bytes)
{
    ++m_oversizedUntold;
    const auto now = std::chrono::steady_clock::now();
    if (m_oversizedToldAt && now - *m_oversizedToldAt < std::chrono::minutes(1)) return;
    m_oversizedToldAt = now;
    m_client.notice(QStringLiteral("%1 message(s) over %2 bytes dropped unread (the last on %3, "
                                   "%4 bytes); said at most once a minute")
                        .arg(m_oversizedUntold)
                        .arg(m_options.receiveLimit)
                        .arg(QString::fromUtf8(topic))
                        .arg(bytes));
    m_oversizedUntold = 0;
}

void SparkplugNode::unsubscribed(int mid)
{
    const auto it = m_barriers.find(mid);
    if (it == m_barriers.end()) return;
    for (const std::uint64_t seq : it->second)
        m_client.acknowledge(seq);
    m_inflight -= std::min(m_inflight, it->second.size());
    m_barriers.erase(it);
}

bool SparkplugNode::publishLive(const QByteArray &topic, const QByteArray &payload)
{
    return m_client.publish(topic, payload, 0, false);
}

void SparkplugNode::birth()
{
    std::vector<EdgeDevice> devices;
    std::map<int, Latest> latest;
    std::set<int> failed;
    {
        std::lock_guard lock(m_mutex);
        devices = m_devices;
        latest = m_latest;
        failed = m_failed;
    }
    m_seq = 0;
    const std::int64_t now = nowMs();
    publishLive(m_options.name.nodeTopic("NBIRTH"),
                *sparkplug::sequenced(sparkplug::nodeBirth(m_bdSeq, now), nextSeq(), false));
    // While queued data is still to come, every device is born so that its data may follow.
    const bool replaying = m_nextSend < m_historyEnd;
    for (const EdgeDevice &d : devices) {
        // Not one that is dead, nor one added since the start that has not answered yet: the
        // queue brings their births with their readings.
        if (!replaying && (m_dead.count(d.address) > 0 || failed.count(d.address) > 0)) continue;
        const auto it = latest.find(d.address);
        const QByteArray payload = sparkplug::deviceBirth(
            d, it != latest.end() ? it->second.readings : QList<ChannelReading>{}, now);
        publishLive(m_options.name.deviceTopic("DBIRTH", d.address),
                    *sparkplug::sequenced(payload, nextSeq(), false));
    }
    m_deathsPending = replaying;
}

void SparkplugNode::announceDeaths()
{
    m_deathsPending = false;
    const std::int64_t now = nowMs();
    for (const int address : m_dead)
        publishLive(m_options.name.deviceTopic("DDEATH", address),
                    *sparkplug::sequenced(sparkplug::deviceDeath(now), nextSeq(), false));
}

void SparkplugNode::pump()
{
    // A burst of requests makes at most one rebirth a second; none is left unanswered.
    const auto now = std::chrono::steady_clock::now();
    if (m_rebirthWanted && (!m_rebornAt || now - *m_rebornAt >= std::chrono::seconds(1))) {
        m_rebirthWanted = false;
        m_rebornAt = now;
        birth();
    }
    const std::size_t window = static_cast<std::size_t>(m_options.window);
    while (m_inflight < window) {
        // Only what is on the disk goes out, as with the other topics.
        const std::uint64_t synced = m_queue.sync();
        const std::vector<DiskQueue::Entry> entries =
            m_queue.peek(m_nextSend, window - m_inflight, synced);
        if (entries.empty()) break;
        for (const DiskQueue::Entry &e : entries) {
            m_nextSend = e.seq + 1;
            const bool historical = e.seq < m_historyEnd;
            if (!historical && m_deathsPending) announceDeaths();
            const QByteArray type = typeOf(e.message.topic);
            const int address = addressOf(e.message.topic);
            QByteArray topic = e.message.topic;
            bool send = true;
            if (type == "DDEATH") {
                // Every device was born at the connection: its death is told after the replay.
                send = !historical && m_dead.count(address) == 0;
                m_dead.insert(address);
            } else if (type == "DBIRTH") {
                m_dead.erase(address);
                // Born already at the connection: the readings it carries are replayed as data.
                if (historical) topic = m_options.name.deviceTopic("DDATA", address);
            }
            if (!send) {
                m_client.acknowledge(e.seq);
                continue;
            }
            const std::optional<QByteArray> payload =
                sparkplug::sequenced(e.message.payload, nextSeq(), historical);
            if (!payload) {
                m_client.notice(
                    QStringLiteral("queue entry %1 is not a payload; left out").arg(e.seq));
                m_client.acknowledge(e.seq);
                continue;
            }
            if (!publishLive(topic, *payload)) return; // the loop notices the lost connection
            m_unconfirmed.push_back(e.seq);
            ++m_inflight;
        }
    }
    if (m_deathsPending && m_nextSend >= m_historyEnd) announceDeaths();
    if (!m_unconfirmed.empty()) {
        // The broker answers an UNSUBSCRIBE only after reading all that came before it.
        const QByteArray barrier = m_options.name.nodeTopic("NCMD") + "/confirm";
        int mid = 0;
        if (m_client.unsubscribe(barrier, &mid)) m_barriers[mid] = std::exchange(m_unconfirmed, {});
    }
}

LastWord SparkplugNode::goodbye()
{
    // The death certificate a host expects also when the node leaves on purpose.
    return {m_options.name.nodeTopic("NDEATH"), sparkplug::nodeDeath(m_bdSeq, nowMs()), false};
}
