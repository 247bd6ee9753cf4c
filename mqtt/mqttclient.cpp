/*
 * Keeps one broker connection alive on a thread of its own and feeds it from the disk queue
 * through a session object. run() drives libmosquitto by hand: it polls the socket and an eventfd,
 * lets the library read and write, and then lets the session publish more. The library's callbacks
 * run inside those loop calls, on the same thread, and mostly set flags or pass events to the
 * session. A null m_mosq means there is no connection, and run() then waits out the backoff and
 * tries again. Other threads only need wake(), requestStop() and stop().
 */
#include "mqttclient.h"

#include <QFile>

#include <mosquitto.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace std::chrono;
using namespace std::chrono_literals;

QString mosquittoError(int rc)
{
    // Here the reason is in errno, so this must be called before anything else can change it.
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

MqttClient::MqttClient(MqttClientOptions options, QString label, QString connectedAs,
                       DiskQueue &queue, Session &session, Notice notice)
    : m_options(std::move(options)), m_label(std::move(label)),
      m_connectedAs(std::move(connectedAs)), m_queue(queue), m_session(session),
      m_notice(std::move(notice))
{
    static std::once_flag init;
    // The library needs one initialisation per process before its first use, however many clients
    // are made.
    std::call_once(init, [] { mosquitto_lib_init(); });
    // Non-blocking, so that waitForWake() can read it after a time-out without hanging.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_backoff = m_options.reconnectMin;
}

MqttClient::~MqttClient()
{
    // The thread polls m_wakeFd, so it has to be joined before the descriptor is closed.
    stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void MqttClient::start()
{
    // Does nothing until stop() has joined the previous thread, even if that thread has already
    // left run().
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void MqttClient::requestStop()
{
    m_stopping = true;
    wake();
}

void MqttClient::stop()
{
    if (!m_thread.joinable()) return;
    requestStop();
    m_thread.join();
}

void MqttClient::wake()
{
    // The eventfd adds up what is written: three wakes before the thread looks leave a 3, and one
    // read takes them all and resets it to 0.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void MqttClient::waitForWake(milliseconds timeout)
{
    // A negative time-out would make poll() wait without end, so it is raised to 0.
    pollfd p{m_wakeFd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
}

bool MqttClient::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain,
                         int *mid)
{
    // Success means only that the library took the message. Delivery is reported later through
    // onPublish(), under the id stored in `mid`.
    return mosquitto_publish(m_mosq, mid, topic.constData(), static_cast<int>(payload.size()),
                             payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QByteArray &topic, int qos)
{
    return mosquitto_subscribe(m_mosq, nullptr, topic.constData(), qos) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::unsubscribe(const QByteArray &topic, int *mid)
{
    return mosquitto_unsubscribe(m_mosq, mid, topic.constData()) == MOSQ_ERR_SUCCESS;
}

void MqttClient::acknowledge(std::uint64_t seq)
{
    m_queue.acknowledge(seq);
    // Only noted here: run() commits once per pass, so a batch of acknowledgements costs one flush
    // to the disk.
    m_acknowledged = true;
}

void MqttClient::run()
{
    steady_clock::time_point drainUntil{};
    bool draining = false;
    while (true) {
        // Fixes the drain deadline once, on the first pass that sees the stop request.
        if (m_stopping && !draining) {
            draining = true;
            drainUntil = steady_clock::now() + m_options.drainTime;
        }
        if (!m_mosq) {
            // Not connected at a stop: what is queued waits on disk for the next start.
            if (m_stopping) break;
            const auto now = steady_clock::now();
            if (now < m_nextAttempt) {
                // The cast cuts off fractions of a millisecond, so 0.4 ms left would become 0 and
                // spin; the added 1 ms carries the wait past the deadline. A wake ends it early,
                // and the next pass then checks for a stop.
                waitForWake(duration_cast<milliseconds>(m_nextAttempt - now) + 1ms);
                continue;
            }
            if (!connectOnce()) {
                // The wait doubles up to its limit: with a minimum of 1 s and a maximum of 10 s,
                // failed attempts are followed by 1, 2, 4, 8 and then 10 s.
                m_nextAttempt = steady_clock::now() + m_backoff;
                m_backoff = std::min(m_backoff * 2, m_options.reconnectMax);
            }
            continue;
        }

        const int sock = mosquitto_socket(m_mosq);
        // Writability is polled only when there is something to send, since an idle socket is
        // nearly always writable and the loop would spin. The poll is limited to 1 s so that
        // keep-alive and the connect deadline are still served, and to 50 ms while draining.
        pollfd fds[2] = {{sock, short(POLLIN | (mosquitto_want_write(m_mosq) ? POLLOUT : 0)), 0},
                         {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, m_stopping ? 50 : 1000);
        if (fds[1].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
        }
        int rc = MOSQ_ERR_SUCCESS;
        // Errors and hang-ups are also handed to the read, which turns them into a return code.
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(m_mosq, 64);
        // A refusal noted by onConnect() becomes an error, so it takes the same way out as a
        // broken connection.
        if (rc == MOSQ_ERR_SUCCESS && m_refused) rc = MOSQ_ERR_CONN_REFUSED;
        // onConnect() only sets the flag, so opened() runs outside the library's callback, once
        // per connection, and before the first pump().
        if (rc == MOSQ_ERR_SUCCESS && m_accepted) {
            m_accepted = false;
            m_session.opened();
            m_sessionUp = true;
        }
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(m_mosq))
            rc = mosquitto_loop_write(m_mosq, 64);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_mosq);
        // The deadline covers everything up to the broker's answer, including the TCP connect; it
        // no longer counts once the session is up.
        if (rc == MOSQ_ERR_SUCCESS && !m_sessionUp && steady_clock::now() >= m_connectDeadline) {
            dropConnection(QStringLiteral("no answer from the broker"));
            continue;
        }
        if (rc == MOSQ_ERR_SUCCESS && m_sessionUp) {
            m_session.pump();
            // Sends what pump() has just queued without waiting for another poll.
            if (mosquitto_want_write(m_mosq)) rc = mosquitto_loop_write(m_mosq, 64);
        }
        // Stands before the error check, so acknowledgements read in a pass that then fails are
        // still recorded.
        if (m_acknowledged) {
            m_queue.commit();
            m_acknowledged = false;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            dropConnection(m_refused ? QStringLiteral("the broker refused the login")
                                     : mosquittoError(rc));
            continue;
        }
        // A stop ends at once if the broker has not accepted yet; otherwise it waits until queue
        // and session are done or the drain time is up.
        if (m_stopping && (!m_sessionUp || (m_queue.size() == 0 && m_session.idle()) ||
                           steady_clock::now() >= drainUntil)) {
            sayGoodbye();
            break;
        }
    }
    // Catches acknowledgements that came in during sayGoodbye(), after the last commit of the
    // loop.
    m_queue.commit();
    if (m_queue.size() > 0)
        notice(QStringLiteral("%1 message(s) wait in %2 for the next start")
                   .arg(m_queue.size())
                   .arg(m_queue.folder()));
}

// Returns true once an attempt is under way, not when the broker has accepted it. Each false
// return leaves m_mosq null, which run() relies on.
bool MqttClient::connectOnce()
{
    const BrokerUrl &b = m_options.broker;
    m_mosq = mosquitto_new(m_options.clientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        notice(QStringLiteral("cannot create a client"));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (m_options.noDelay) mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(m_mosq, static_cast<unsigned>(m_options.window));
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublish);
    mosquitto_unsubscribe_callback_set(m_mosq, &MqttClient::onUnsubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    // The will travels in the connect request, so it has to be set before connecting.
    const LastWord will = m_session.will();
    mosquitto_will_set(m_mosq, will.topic.constData(), static_cast<int>(will.payload.size()),
                       will.payload.constData(), 1, will.retain);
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
            notice(QStringLiteral("TLS setup failed: %1").arg(mosquittoError(rc)));
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
            return false;
        }
    }
    // Clears what the callbacks left from the previous connection, before new ones can run.
    m_refused = false;
    m_accepted = false;
    m_sessionUp = false;
    // The TCP connect runs on in the loop's poll, not here: a stop never waits for it.
    const int rc = mosquitto_connect_async(m_mosq, b.host.toUtf8().constData(), b.port,
                                           m_options.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Taken before mosquitto_destroy(), which may overwrite errno.
        const QString reason = mosquittoError(rc);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        if (!m_outageReported) {
            notice(QStringLiteral("broker %1 not reachable (%2); samples wait in the queue")
                       .arg(b.canonical(), reason));
            m_outageReported = true;
        }
        return false;
    }
    m_connectDeadline = steady_clock::now() + m_options.connectTime;
    return true;
}

void MqttClient::dropConnection(const QString &reason)
{
    // Reports an outage once. After a refused login onConnect() has already spoken and the session
    // was never up, so this stays silent.
    if (m_sessionUp || !m_outageReported) {
        notice(QStringLiteral("connection to %1 lost (%2); samples wait in the queue")
                   .arg(m_options.broker.canonical(), reason));
        m_outageReported = true;
    }
    m_sessionUp = false;
    m_accepted = false;
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    // No message has this id, so an ordinary acknowledgement cannot pass for the goodbye's.
    m_goodbyeMid = -1;
    m_session.lost();
    // An accepted connection has reset the backoff, so a lost session is retried after the
    // shortest wait, while repeated refusals wait longer each time.
    m_nextAttempt = steady_clock::now() + m_backoff;
    m_backoff = std::min(m_backoff * 2, m_options.reconnectMax);
}

void MqttClient::onConnect(mosquitto *, void *self, int rc)
{
    auto *c = static_cast<MqttClient *>(self);
    if (rc != 0) {
        c->m_refused = true;
        c->m_refusedEver = true;
        if (!c->m_outageReported)
            c->notice(QStringLiteral("broker %1 refused the connection: %2")
                          .arg(c->m_options.broker.canonical(),
                               QString::fromUtf8(mosquitto_connack_string(rc))));
        c->m_outageReported = true;
        return;
    }
    // Speaks up on the first connection and after a reported outage.
    if (c->m_outageReported || !c->m_everConnected)
        c->notice(c->m_connectedAs +
                  QStringLiteral("connected to %1").arg(c->m_options.broker.canonical()));
    c->m_everConnected = true;
    c->m_outageReported = false;
    c->m_backoff = c->m_options.reconnectMin;
    c->m_accepted = true;
}

void MqttClient::onPublish(mosquitto *, void *self, int mid)
{
    auto *c = static_cast<MqttClient *>(self);
    // The goodbye is sent by this class and not by the session, so its acknowledgement is kept
    // from the session.
    if (mid == c->m_goodbyeMid)
        c->m_goodbyeAcknowledged = true;
    else
        c->m_session.published(mid);
}

void MqttClient::onUnsubscribe(mosquitto *, void *self, int mid)
{
    static_cast<MqttClient *>(self)->m_session.unsubscribed(mid);
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttClient *>(self);
    // A negative length would turn into a huge size in the cast, so it is raised to 0 first.
    const auto bytes = static_cast<std::size_t>(std::max(0, message->payloadlen));
    // The session hears of an oversized message by topic and size; its payload is not copied.
    if (bytes > client->m_options.receiveLimit) {
        client->m_session.oversized(QByteArray(message->topic), bytes);
        return;
    }
    // Makes a copy, because the library frees the message after the callback returns.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    client->m_session.received(QByteArray(message->topic), payload);
}

// Publishes the session's last message itself, because a broker discards the will after an orderly
// disconnect. Without an open session it only frees the handle.
void MqttClient::sayGoodbye()
{
    if (m_mosq && m_sessionUp) {
        const LastWord last = m_session.goodbye();
        m_goodbyeAcknowledged = false;
        if (publish(last.topic, last.payload, 1, last.retain, &m_goodbyeMid)) {
            // run() has left its loop, so the acknowledgement is read here, for at most 2 s; the
            // 50 ms polls keep that limit in view when the broker is silent.
            const auto until = steady_clock::now() + 2s;
            while (!m_goodbyeAcknowledged && steady_clock::now() < until) {
                int rc = MOSQ_ERR_SUCCESS;
                if (mosquitto_want_write(m_mosq)) rc = mosquitto_loop_write(m_mosq, 64);
                pollfd p{mosquitto_socket(m_mosq), POLLIN, 0};
                if (rc == MOSQ_ERR_SUCCESS && ::poll(&p, 1, 50) > 0)
                    rc = mosquitto_loop_read(m_mosq, 64);
                if (rc != MOSQ_ERR_SUCCESS) break;
            }
        }
        mosquitto_disconnect(m_mosq);
        // The disconnect packet may still be queued, and destroying the handle would lose it.
        if (mosquitto_want_write(m_mosq)) mosquitto_loop_write(m_mosq, 64);
    }
    m_sessionUp = false;
    if (m_mosq) mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
}
