#include "sparkplugnode.h"

#include "mqttpublisher.h"

#include <QFile>
#include <QSaveFile>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace std::chrono;
using namespace std::chrono_literals;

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

} // namespace

SparkplugNode::SparkplugNode(SparkplugOptions options, DiskQueue &queue, Notice notice)
    : m_options(std::move(options)), m_queue(queue), m_notice(std::move(notice))
{
    static std::once_flag init;
    std::call_once(init, [] { mosquitto_lib_init(); });
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_backoff = m_options.reconnectMin;
}

SparkplugNode::~SparkplugNode()
{
    stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void SparkplugNode::setDevices(std::vector<EdgeDevice> devices)
{
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void SparkplugNode::start()
{
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void SparkplugNode::requestStop()
{
    m_stopping = true;
    wake();
}

void SparkplugNode::stop()
{
    if (!m_thread.joinable()) return;
    requestStop();
    m_thread.join();
}

std::optional<QString> SparkplugNode::sample(const QDateTime &time,
                                             const std::vector<SampleReading> &readings)
{
    const std::int64_t ms = time.toMSecsSinceEpoch();
    std::vector<MqttMessage> messages;
    {
        std::lock_guard lock(m_mutex);
        for (const EdgeDevice &d : m_devices) {
            std::vector<SampleReading> own;
            for (const SampleReading &r : readings)
                if (r.address == d.address) own.push_back(r);
            if (own.empty()) continue;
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
    wake();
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
    wake();
    return error;
}

void SparkplugNode::transmitterAnswered(int address)
{
    std::lock_guard lock(m_mutex);
    if (m_failed.count(address) > 0) m_reviving.insert(address);
}

void SparkplugNode::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void SparkplugNode::waitForWake(milliseconds timeout)
{
    pollfd p{m_wakeFd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
}

void SparkplugNode::run()
{
    steady_clock::time_point drainUntil{};
    bool draining = false;
    while (true) {
        if (m_stopping && !draining) {
            draining = true;
            drainUntil = steady_clock::now() + m_options.drainTime;
        }
        if (!m_mosq) {
            if (m_stopping) break;
            const auto now = steady_clock::now();
            if (now < m_nextAttempt) {
                waitForWake(duration_cast<milliseconds>(m_nextAttempt - now) + 1ms);
                continue;
            }
            if (!connectOnce()) {
                m_nextAttempt = steady_clock::now() + m_backoff;
                m_backoff = std::min(m_backoff * 2, m_options.reconnectMax);
            }
            continue;
        }

        const int sock = mosquitto_socket(m_mosq);
        pollfd fds[2] = {{sock, short(POLLIN | (mosquitto_want_write(m_mosq) ? POLLOUT : 0)), 0},
                         {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, m_stopping ? 50 : 1000);
        if (fds[1].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
        }
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(m_mosq, 64);
        if (rc == MOSQ_ERR_SUCCESS && m_refused) rc = MOSQ_ERR_CONN_REFUSED;
        if (rc == MOSQ_ERR_SUCCESS && m_connected) {
            m_connected = false;
            m_inflight = 0;
            m_unconfirmed.clear();
            m_barriers.clear();
            m_nextSend = m_queue.headSeq();
            m_historyEnd = m_queue.sync();
            const QByteArray ncmd = m_options.name.nodeTopic("NCMD");
            mosquitto_subscribe(m_mosq, nullptr, ncmd.constData(), 1);
            m_rebirthWanted = false;
            birth();
            m_sessionUp = true;
        }
        if (rc == MOSQ_ERR_SUCCESS && m_rebirthWanted && m_sessionUp) {
            m_rebirthWanted = false;
            birth();
        }
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(m_mosq))
            rc = mosquitto_loop_write(m_mosq, 64);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_mosq);
        if (rc == MOSQ_ERR_SUCCESS) {
            pump();
            if (mosquitto_want_write(m_mosq)) rc = mosquitto_loop_write(m_mosq, 64);
        }
        if (m_acknowledged) {
            m_queue.commit();
            m_acknowledged = false;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            dropConnection(m_refused ? QStringLiteral("the broker refused the login")
                                     : mosquittoError(rc));
            continue;
        }
        if (m_stopping && (!m_sessionUp || (m_queue.size() == 0 && m_inflight == 0) ||
                           steady_clock::now() >= drainUntil)) {
            sayGoodbye();
            break;
        }
    }
    m_queue.commit();
    if (m_queue.size() > 0)
        m_notice(QStringLiteral("Sparkplug: %1 message(s) wait in %2 for the next start")
                     .arg(m_queue.size())
                     .arg(m_queue.folder()));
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
        m_notice(QStringLiteral("Sparkplug: cannot keep bdSeq in %1: %2")
                     .arg(m_options.bdSeqFile, f.errorString()));
    return current;
}

std::uint64_t SparkplugNode::nextSeq()
{
    const int seq = m_seq;
    m_seq = (m_seq + 1) % 256;
    return static_cast<std::uint64_t>(seq);
}

bool SparkplugNode::connectOnce()
{
    const BrokerUrl &b = m_options.broker;
    m_mosq = mosquitto_new(m_options.clientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        m_notice(QStringLiteral("Sparkplug: cannot create a client"));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // QoS 0 data gets no answer that would carry the TCP acknowledgement: without this, each
    // batch after the first would wait for the peer's delayed acknowledgement (some 40 ms).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_mosq, &SparkplugNode::onConnect);
    mosquitto_message_callback_set(m_mosq, &SparkplugNode::onMessage);
    mosquitto_unsubscribe_callback_set(m_mosq, &SparkplugNode::onUnsubscribe);
    mosquitto_publish_callback_set(m_mosq, &SparkplugNode::onPublish);
    m_bdSeq = takeBdSeq();
    const QByteArray death = sparkplug::nodeDeath(m_bdSeq, nowMs());
    const QByteArray deathTopic = m_options.name.nodeTopic("NDEATH");
    mosquitto_will_set(m_mosq, deathTopic.constData(), static_cast<int>(death.size()),
                       death.constData(), 1, false);
    if (!m_options.credentials.user.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_options.credentials.user.toUtf8().constData(),
                                  m_options.credentials.password.isEmpty()
                                      ? nullptr
                                      : m_options.credentials.password.toUtf8().constData());
    if (b.tls) {
        int rc;
        if (!m_options.caFile.isEmpty()) {
            rc = mosquitto_tls_set(m_mosq, QFile::encodeName(m_options.caFile).constData(), nullptr,
                                   nullptr, nullptr, nullptr);
        } else {
            mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            rc = mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            m_notice(QStringLiteral("Sparkplug: TLS setup failed: %1").arg(mosquittoError(rc)));
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
            return false;
        }
    }
    m_refused = false;
    m_connected = false;
    m_sessionUp = false;
    const int rc =
        mosquitto_connect(m_mosq, b.host.toUtf8().constData(), b.port, m_options.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString reason = mosquittoError(rc);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        if (!m_outageReported) {
            m_notice(QStringLiteral("Sparkplug: broker %1 not reachable (%2); samples wait in "
                                    "the queue")
                         .arg(b.canonical(), reason));
            m_outageReported = true;
        }
        return false;
    }
    return true;
}

void SparkplugNode::dropConnection(const QString &reason)
{
    if (m_sessionUp || !m_outageReported) {
        m_notice(QStringLiteral("Sparkplug: connection to %1 lost (%2); samples wait in the queue")
                     .arg(m_options.broker.canonical(), reason));
        m_outageReported = true;
    }
    m_sessionUp = false;
    m_connected = false;
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    // What the broker did not confirm goes again after the next births, in order.
    m_inflight = 0;
    m_unconfirmed.clear();
    m_barriers.clear();
    m_deathMid = -1;
    m_nextAttempt = steady_clock::now() + m_backoff;
    m_backoff = std::min(m_backoff * 2, m_options.reconnectMax);
}

void SparkplugNode::onConnect(mosquitto *, void *self, int rc)
{
    auto *n = static_cast<SparkplugNode *>(self);
    if (rc != 0) {
        n->m_refused = true;
        if (!n->m_outageReported)
            n->m_notice(QStringLiteral("Sparkplug: broker %1 refused the connection: %2")
                            .arg(n->m_options.broker.canonical(),
                                 QString::fromUtf8(mosquitto_connack_string(rc))));
        n->m_outageReported = true;
        return;
    }
    if (n->m_outageReported || !n->m_everConnected)
        n->m_notice(QStringLiteral("Sparkplug: node %1/%2 connected to %3")
                        .arg(n->m_options.name.group, n->m_options.name.node,
                             n->m_options.broker.canonical()));
    n->m_everConnected = true;
    n->m_outageReported = false;
    n->m_backoff = n->m_options.reconnectMin;
    n->m_connected = true;
}

void SparkplugNode::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *n = static_cast<SparkplugNode *>(self);
    if (QByteArray(message->topic) != n->m_options.name.nodeTopic("NCMD")) return;
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    if (sparkplug::asksForRebirth(payload)) n->m_rebirthWanted = true;
}

void SparkplugNode::onUnsubscribe(mosquitto *, void *self, int mid)
{
    auto *n = static_cast<SparkplugNode *>(self);
    const auto it = n->m_barriers.find(mid);
    if (it == n->m_barriers.end()) return;
    for (const std::uint64_t seq : it->second)
        n->m_queue.acknowledge(seq);
    n->m_inflight -= std::min(n->m_inflight, it->second.size());
    n->m_barriers.erase(it);
    n->m_acknowledged = true;
}

void SparkplugNode::onPublish(mosquitto *, void *self, int mid)
{
    auto *n = static_cast<SparkplugNode *>(self);
    if (mid == n->m_deathMid) n->m_deathAcknowledged = true;
}

bool SparkplugNode::publishLive(const QByteArray &topic, const QByteArray &payload)
{
    return mosquitto_publish(m_mosq, nullptr, topic.constData(), static_cast<int>(payload.size()),
                             payload.constData(), 0, false) == MOSQ_ERR_SUCCESS;
}

void SparkplugNode::birth()
{
    std::vector<EdgeDevice> devices;
    std::map<int, Latest> latest;
    {
        std::lock_guard lock(m_mutex);
        devices = m_devices;
        latest = m_latest;
    }
    m_seq = 0;
    const std::int64_t now = nowMs();
    publishLive(m_options.name.nodeTopic("NBIRTH"),
                *sparkplug::sequenced(sparkplug::nodeBirth(m_bdSeq, now), nextSeq(), false));
    // While queued data is still to come, every device is born so that its data may follow.
    const bool replaying = m_nextSend < m_historyEnd;
    for (const EdgeDevice &d : devices) {
        if (!replaying && m_dead.count(d.address) > 0) continue;
        const auto it = latest.find(d.address);
        const QByteArray payload = sparkplug::deviceBirth(
            d, it != latest.end() ? it->second.readings : std::vector<SampleReading>{}, now);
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
    if (!m_sessionUp) return;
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
                m_queue.acknowledge(e.seq);
                m_acknowledged = true;
                continue;
            }
            const std::optional<QByteArray> payload =
                sparkplug::sequenced(e.message.payload, nextSeq(), historical);
            if (!payload) {
                m_notice(QStringLiteral("Sparkplug: queue entry %1 is not a payload; left out")
                             .arg(e.seq));
                m_queue.acknowledge(e.seq);
                m_acknowledged = true;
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
        if (mosquitto_unsubscribe(m_mosq, &mid, barrier.constData()) == MOSQ_ERR_SUCCESS)
            m_barriers[mid] = std::exchange(m_unconfirmed, {});
    }
}

void SparkplugNode::sayGoodbye()
{
    if (m_mosq && m_sessionUp) {
        // The death certificate a host expects also when the node leaves on purpose.
        const QByteArray death = sparkplug::nodeDeath(m_bdSeq, nowMs());
        const QByteArray topic = m_options.name.nodeTopic("NDEATH");
        m_deathAcknowledged = false;
        if (mosquitto_publish(m_mosq, &m_deathMid, topic.constData(),
                              static_cast<int>(death.size()), death.constData(), 1,
                              false) == MOSQ_ERR_SUCCESS) {
            const auto until = steady_clock::now() + 2s;
            while (!m_deathAcknowledged && steady_clock::now() < until) {
                int rc = MOSQ_ERR_SUCCESS;
                if (mosquitto_want_write(m_mosq)) rc = mosquitto_loop_write(m_mosq, 64);
                pollfd p{mosquitto_socket(m_mosq), POLLIN, 0};
                if (rc == MOSQ_ERR_SUCCESS && ::poll(&p, 1, 50) > 0)
                    rc = mosquitto_loop_read(m_mosq, 64);
                if (rc != MOSQ_ERR_SUCCESS) break;
            }
        }
        mosquitto_disconnect(m_mosq);
        if (mosquitto_want_write(m_mosq)) mosquitto_loop_write(m_mosq, 64);
    }
    m_sessionUp = false;
    if (m_mosq) mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
}
