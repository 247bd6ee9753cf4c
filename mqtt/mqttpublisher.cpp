/*
 * Turns samples into broker messages, keeps them in a disk queue and sends them with a bounded
 * number unacknowledged. submit() appends on the caller's thread and wakes the client; pump(), on
 * the client's thread, sends due retained payloads, then changed connect messages, then queue
 * entries, noting the message id of each entry. published() maps that id back to the queue's
 * sequence number and acknowledges it. opened() resets this state, so entries left unacknowledged
 * by one connection go out again on the next.
 */
#include "mqttpublisher.h"

#include <QCryptographicHash>
#include <QSysInfo>

namespace
{

const QByteArray statusOnline = QByteArrayLiteral("online");
const QByteArray statusOffline = QByteArrayLiteral("offline");

} // namespace

// m_prefix is copied before options is moved into the client. This relies on m_prefix being
// declared before m_client, since members are initialised in declaration order.
MqttPublisher::MqttPublisher(PublisherOptions options, DiskQueue &queue, Notice notice)
    : m_prefix(options.broker.prefix), m_queue(queue),
      m_client(std::move(options), QStringLiteral("MQTT"), QString(), queue, *this,
               std::move(notice))
{
}

MqttPublisher::~MqttPublisher()
{
    m_client.stop();
}

std::optional<QString> MqttPublisher::submit(const QDateTime &time,
                                             const QList<TransmitterSample> &transmitters)
{
    std::vector<MqttMessage> messages;
    for (const TransmitterSample &one : transmitters)
        for (const ChannelReading &r : one.readings)
            messages.push_back(sampleMessage(m_prefix, time, one.transmitter.address, r));
    std::optional<QString> error = m_queue.append(messages);
    m_client.wake();
    return error;
}

void MqttPublisher::setConnectMessages(std::vector<MqttMessage> messages)
{
    {
        std::lock_guard lock(m_connectMutex);
        m_connectMessages = std::move(messages);
    }
    // Raised only after the list is in place: pump() could otherwise record the new version while
    // sending the old messages, and the new ones would wait for the next connection.
    ++m_connectVersion;
    m_client.wake();
}

void MqttPublisher::retain(const QString &subtopic, const QByteArray &payload)
{
    const QByteArray topic = (m_prefix + u'/' + subtopic).toUtf8();
    {
        std::lock_guard lock(m_retainedMutex);
        m_retained[topic] = payload;
        m_retainedDue.insert(topic);
    }
    m_client.wake();
}

void MqttPublisher::pumpRetained()
{
    std::lock_guard lock(m_retainedMutex);
    for (auto it = m_retainedDue.begin(); it != m_retainedDue.end();) {
        if (!m_client.publish(*it, m_retained[*it], 1, true))
            return; // the loop notices the lost connection
        it = m_retainedDue.erase(it);
    }
}

LastWord MqttPublisher::will()
{
    return {statusTopic(m_prefix), statusOffline, true};
}

void MqttPublisher::opened()
{
    // Version 0 means nothing sent yet. Once setConnectMessages() has run, the counter is at least
    // 1, so the first pump() of every connection sends the list.
    m_inflight.clear();
    m_nextSend = m_queue.headSeq();
    m_connectSent = 0;
    m_client.publish(statusTopic(m_prefix), statusOnline, 1, true);
    std::lock_guard lock(m_retainedMutex);
    for (const auto &[topic, payload] : m_retained)
        m_retainedDue.insert(topic);
}

void MqttPublisher::published(int mid)
{
    // Status, retained and connect messages are published without noting their ids, so their
    // acknowledgements find no entry here and are ignored.
    const auto it = m_inflight.find(mid);
    if (it == m_inflight.end()) return;
    m_client.acknowledge(it->second);
    m_inflight.erase(it);
}

void MqttPublisher::pump()
{
    pumpRetained();
    const std::size_t window = static_cast<std::size_t>(m_client.options().window);
    while (m_inflight.size() < window) {
        // Only what is on the disk goes out: a message the broker has taken is never one a
        // power failure could still take from the queue.
        const std::uint64_t synced = m_queue.sync();
        // Asks only for the free places: with a window of 64 and 60 entries in flight, at most 4
        // come back.
        const std::vector<DiskQueue::Entry> entries =
            m_queue.peek(m_nextSend, window - m_inflight.size(), synced);
        // Looked at after the peek: messages set before a sample was queued go out before it.
        if (const int version = m_connectVersion.load(); version != m_connectSent) {
            std::lock_guard lock(m_connectMutex);
            for (const MqttMessage &m : m_connectMessages)
                m_client.publish(m.topic, m.payload, 1, true);
            m_connectSent = version;
        }
        if (entries.empty()) return;
        for (const DiskQueue::Entry &e : entries) {
            int mid = 0;
            if (!m_client.publish(e.message.topic, e.message.payload, 1, false, &mid))
                return; // the loop notices the lost connection
            // Acknowledgements arrive on this same thread, so published() cannot run before the id
            // is noted.
            m_inflight[mid] = e.seq;
            m_nextSend = e.seq + 1;
        }
    }
}

LastWord MqttPublisher::goodbye()
{
    // A retained message set after this turn's pump still goes out before "offline".
    pumpRetained();
    return {statusTopic(m_prefix), statusOffline, true};
}

QString patrolIdentity(const BrokerUrl &broker)
{
    return QSysInfo::machineHostName() + u' ' + broker.canonical();
}

QString clientIdFor(const QString &identity)
{
    // The first 12 hex digits of the hash make an identifier of 22 characters, the same for the
    // same identity.
    return QStringLiteral("dialtrace-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(12));
}
