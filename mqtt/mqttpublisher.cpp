#include "mqttpublisher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace
{

const QByteArray online = QByteArrayLiteral("online");
const QByteArray offline = QByteArrayLiteral("offline");

} // namespace

QString mosquittoError(int rc)
{
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

MqttPublisher::MqttPublisher(PublisherOptions options, DiskQueue &queue, Notice notice)
    : m_options(std::move(options)), m_queue(queue), m_notice(std::move(notice))
{
    static std::once_flag init;
    std::call_once(init, [] { mosquitto_lib_init(); });
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_backoff = m_options.reconnectMin;
}

MqttPublisher::~MqttPublisher()
{
    stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void MqttPublisher::start()
{
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

std::optional<QString> MqttPublisher::submit(const QDateTime &time,
                                             const std::vector<SampleReading> &readings)
{
    std::vector<MqttMessage> messages;
    messages.reserve(readings.size());
    for (const SampleReading &r : readings)
        messages.push_back(sampleMessage(m_options.broker.prefix, time, r));
    std::optional<QString> error = m_queue.append(messages);
    wake();
    return error;
}

void MqttPublisher::setConnectMessages(std::vector<MqttMessage> messages)
{
    {
        std::lock_guard lock(m_connectMutex);
        m_connectMessages = std::move(messages);
    }
    ++m_connectVersion;
    wake();
}

void MqttPublisher::requestStop()
{
    m_stopping = true;
    wake();
}

void MqttPublisher::retain(const QString &subtopic, const QByteArray &payload)
{
    const QByteArray topic = (m_options.broker.prefix + u'/' + subtopic).toUtf8();
    {
        std::lock_guard lock(m_retainedMutex);
        m_retained[topic] = payload;
        m_retainedDue.insert(topic);
    }
    wake();
}

void MqttPublisher::pumpRetained()
{
    std::lock_guard lock(m_retainedMutex);
    for (auto it = m_retainedDue.begin(); it != m_retainedDue.end();) {
        const QByteArray &payload = m_retained[*it];
        if (mosquitto_publish(m_mosq, nullptr, it->constData(), static_cast<int>(payload.size()),
                              payload.constData(), 1, true) != MOSQ_ERR_SUCCESS)
            return; // the loop notices the lost connection
        it = m_retainedDue.erase(it);
    }
}

void MqttPublisher::stop()
{
    if (!m_thread.joinable()) return;
    requestStop();
    m_thread.join();
}

void MqttPublisher::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void MqttPublisher::waitForWake(milliseconds timeout)
{
    pollfd p{m_wakeFd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
}

void MqttPublisher::run()
{
    steady_clock::time_point drainUntil{};
    bool draining = false;
    while (true) {
        if (m_stopping && !draining) {
            draining = true;
            drainUntil = steady_clock::now() + m_options.drainTime;
        }
        if (!m_mosq) {
            // Not connected at a stop: what is queued waits on disk for the next start.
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
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(m_mosq))
            rc = mosquitto_loop_write(m_mosq, 64);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_mosq);
        if (rc == MOSQ_ERR_SUCCESS && !m_sessionUp && steady_clock::now() >= m_connectDeadline) {
            dropConnection(QStringLiteral("no answer from the broker"));
            continue;
        }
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
        if (m_stopping && (!m_sessionUp || (m_queue.size() == 0 && m_inflight.empty()) ||
                           steady_clock::now() >= drainUntil)) {
            sayGoodbye();
            break;
        }
    }
    m_queue.commit();
    if (m_queue.size() > 0)
        m_notice(QStringLiteral("MQTT: %1 message(s) wait in %2 for the next start")
                     .arg(m_queue.size())
                     .arg(m_queue.folder()));
}

bool MqttPublisher::connectOnce()
{
    const BrokerUrl &b = m_options.broker;
    m_mosq = mosquitto_new(m_options.clientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        m_notice(QStringLiteral("MQTT: cannot create a client"));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m_mosq, static_cast<unsigned>(m_options.window));
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::onConnect);
    mosquitto_publish_callback_set(m_mosq, &MqttPublisher::onPublish);
    const QByteArray status = statusTopic(b.prefix);
    mosquitto_will_set(m_mosq, status.constData(), offline.size(), offline.constData(), 1, true);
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
            m_notice(QStringLiteral("MQTT: TLS setup failed: %1").arg(mosquittoError(rc)));
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
            return false;
        }
    }
    m_refused = false;
    m_sessionUp = false;
    // The TCP connect runs on in the loop's poll, not here: a stop never waits for it.
    const int rc = mosquitto_connect_async(m_mosq, b.host.toUtf8().constData(), b.port,
                                           m_options.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        const QString reason = mosquittoError(rc);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        if (!m_outageReported) {
            m_notice(QStringLiteral("MQTT: broker %1 not reachable (%2); samples wait in the "
                                    "queue")
                         .arg(b.canonical(), reason));
            m_outageReported = true;
        }
        return false;
    }
    m_connectDeadline = steady_clock::now() + m_options.connectTime;
    return true;
}

void MqttPublisher::dropConnection(const QString &reason)
{
    if (m_sessionUp || !m_outageReported) {
        m_notice(QStringLiteral("MQTT: connection to %1 lost (%2); samples wait in the queue")
                     .arg(m_options.broker.canonical(), reason));
        m_outageReported = true;
    }
    m_sessionUp = false;
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    // Whatever was in flight goes again on the next connection, in order.
    m_inflight.clear();
    m_statusMid = -1;
    m_nextAttempt = steady_clock::now() + m_backoff;
    m_backoff = std::min(m_backoff * 2, m_options.reconnectMax);
}

void MqttPublisher::onConnect(mosquitto *mosq, void *self, int rc)
{
    auto *p = static_cast<MqttPublisher *>(self);
    if (rc != 0) {
        p->m_refused = true;
        p->m_refusedEver = true;
        if (!p->m_outageReported)
            p->m_notice(QStringLiteral("MQTT: broker %1 refused the connection: %2")
                            .arg(p->m_options.broker.canonical(),
                                 QString::fromUtf8(mosquitto_connack_string(rc))));
        p->m_outageReported = true;
        return;
    }
    if (p->m_outageReported || !p->m_everConnected)
        p->m_notice(QStringLiteral("MQTT: connected to %1").arg(p->m_options.broker.canonical()));
    p->m_everConnected = true;
    p->m_outageReported = false;
    p->m_backoff = p->m_options.reconnectMin;
    p->m_inflight.clear();
    p->m_nextSend = p->m_queue.headSeq();
    p->m_connectSent = 0;
    const QByteArray status = statusTopic(p->m_options.broker.prefix);
    p->m_statusAcknowledged = false;
    mosquitto_publish(mosq, &p->m_statusMid, status.constData(), online.size(), online.constData(),
                      1, true);
    p->m_sessionUp = true;
    std::lock_guard lock(p->m_retainedMutex);
    for (const auto &[topic, payload] : p->m_retained)
        p->m_retainedDue.insert(topic);
}

void MqttPublisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<MqttPublisher *>(self);
    if (mid == p->m_statusMid) {
        p->m_statusAcknowledged = true;
        return;
    }
    const auto it = p->m_inflight.find(mid);
    if (it == p->m_inflight.end()) return;
    p->m_queue.acknowledge(it->second);
    p->m_inflight.erase(it);
    p->m_acknowledged = true;
}

void MqttPublisher::pump()
{
    if (!m_sessionUp) return;
    pumpRetained();
    const std::size_t window = static_cast<std::size_t>(m_options.window);
    while (m_inflight.size() < window) {
        // Only what is on the disk goes out: a message the broker has taken is never one a
        // power failure could still take from the queue.
        const std::uint64_t synced = m_queue.sync();
        const std::vector<DiskQueue::Entry> entries =
            m_queue.peek(m_nextSend, window - m_inflight.size(), synced);
        // Looked at after the peek: messages set before a sample was queued go out before it.
        if (const int version = m_connectVersion.load(); version != m_connectSent) {
            std::lock_guard lock(m_connectMutex);
            for (const MqttMessage &m : m_connectMessages)
                mosquitto_publish(m_mosq, nullptr, m.topic.constData(),
                                  static_cast<int>(m.payload.size()), m.payload.constData(), 1,
                                  true);
            m_connectSent = version;
        }
        if (entries.empty()) return;
        for (const DiskQueue::Entry &e : entries) {
            int mid = 0;
            const int rc = mosquitto_publish(m_mosq, &mid, e.message.topic.constData(),
                                             static_cast<int>(e.message.payload.size()),
                                             e.message.payload.constData(), 1, false);
            if (rc != MOSQ_ERR_SUCCESS) return; // the loop notices the lost connection
            m_inflight[mid] = e.seq;
            m_nextSend = e.seq + 1;
        }
    }
}

void MqttPublisher::sayGoodbye()
{
    if (m_mosq && m_sessionUp) {
        // A retained message set after this iteration's pump still goes out before "offline".
        pumpRetained();
        const QByteArray status = statusTopic(m_options.broker.prefix);
        m_statusAcknowledged = false;
        if (mosquitto_publish(m_mosq, &m_statusMid, status.constData(), offline.size(),
                              offline.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
            const auto until = steady_clock::now() + 2s;
            while (!m_statusAcknowledged && steady_clock::now() < until) {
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

QString patrolIdentity(const BrokerUrl &broker)
{
    return QSysInfo::machineHostName() + u' ' + broker.canonical();
}

QString clientIdFor(const QString &identity)
{
    return QStringLiteral("dialtrace-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(12));
}
