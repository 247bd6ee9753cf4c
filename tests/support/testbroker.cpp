/*
 * Runs a mosquitto broker as a child process on a loopback port and listens to it with a
 * libmosquitto client. Starting writes the configuration, launches the process and returns once
 * the port accepts a connection; folder and port stay the same over a stop and a new start. The
 * subscriber's callbacks run on the library's network thread and store messages under a mutex,
 * while the test thread polls copies of them.
 */
#include "testbroker.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace
{

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back; 0 is returned if
    // either call fails.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<quint16>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TestBroker::TestBroker(QString folder, QStringList extraConfig)
    : m_folder(std::move(folder)), m_extraConfig(std::move(extraConfig)), m_port(freeLoopbackPort())
{
    mosquitto_lib_init();
}

TestBroker::~TestBroker()
{
    stop();
}

bool TestBroker::start(QString *error)
{
    QDir().mkpath(m_folder + QStringLiteral("/persist"));
    QFile config(m_folder + QStringLiteral("/mosquitto.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QStringLiteral("cannot write %1").arg(config.fileName());
        return false;
    }
    QStringList lines = {
        QStringLiteral("listener %1 127.0.0.1").arg(m_port),
        QStringLiteral("allow_anonymous true"),
        QStringLiteral("persistence true"),
        QStringLiteral("persistence_location %1/persist/").arg(m_folder),
        QStringLiteral("log_dest file %1/mosquitto.log").arg(m_folder),
        QStringLiteral("log_type all"),
    };
    // Started as root, mosquitto would change to its own user and lose the test's folder.
    if (::geteuid() == 0) lines << QStringLiteral("user root");
    lines += m_extraConfig;
    config.write(lines.join(u'\n').toUtf8() + '\n');
    // Closing flushes the lines to disk before mosquitto reads them.
    config.close();

    m_process = std::make_unique<QProcess>();
    m_process->setStandardOutputFile(m_folder + QStringLiteral("/mosquitto.out"),
                                     QIODevice::Append);
    m_process->setStandardErrorFile(m_folder + QStringLiteral("/mosquitto.out"), QIODevice::Append);
    m_process->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
    if (!m_process->waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("mosquitto did not start: %1").arg(m_process->errorString());
        return false;
    }
    // A started process is not yet listening, so the port is tried every 20 ms for up to 10 s.
    const auto until = steady_clock::now() + 10s;
    while (steady_clock::now() < until) {
        if (accepts(m_port)) return true;
        if (m_process->state() != QProcess::Running) break;
        QThread::msleep(20);
    }
    if (error) *error = QStringLiteral("mosquitto did not listen on %1: %2").arg(m_port).arg(log());
    return false;
}

void TestBroker::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    // The polite request comes first because mosquitto saves its persistent state on a normal
    // exit; a kill gives it no chance to.
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

QString TestBroker::url(const QString &prefix) const
{
    return QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(m_port).arg(prefix);
}

QString TestBroker::log() const
{
    QFile f(m_folder + QStringLiteral("/mosquitto.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
}

TestSubscriber::TestSubscriber(int port, const QString &clientId, const QString &filter,
                               bool persistent, const QString &user, const QString &password)
    : m_filter(filter.toUtf8())
{
    mosquitto_lib_init();
    // The third argument asks for a clean session, hence the negation: a persistent client gets
    // what the broker queued while it was away. The last one comes back as self in the callbacks.
    m_mosq = mosquitto_new(clientId.toUtf8().constData(), !persistent, this);
    mosquitto_connect_callback_set(m_mosq, &TestSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &TestSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &TestSubscriber::onMessage);
    // A fixed delay of one second keeps reconnecting quick after a broker restart.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
    // Returns without waiting for the broker; the network thread started next completes the
    // connection, so callbacks and login are set before it.
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 10);
    mosquitto_loop_start(m_mosq);
}

TestSubscriber::~TestSubscriber()
{
    disconnect();
    mosquitto_destroy(m_mosq);
}

void TestSubscriber::disconnect()
{
    if (!m_mosq) return;
    // Must precede loop_stop, which without force waits for the network thread to end, and that
    // happens only after a disconnect.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
}

void TestSubscriber::onConnect(mosquitto *mosq, void *self, int rc)
{
    auto *s = static_cast<TestSubscriber *>(self);
    // Subscribing here repeats it after each reconnect. A refused connection never subscribes, so
    // waitSubscribed runs into its time-out.
    if (rc == 0) mosquitto_subscribe(mosq, nullptr, s->m_filter.constData(), 1);
}

void TestSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *s = static_cast<TestSubscriber *>(self);
    std::lock_guard lock(s->m_mutex);
    s->m_subscribed = true;
}

void TestSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *m)
{
    auto *s = static_cast<TestSubscriber *>(self);
    // The library frees the message after the callback, so topic and payload are copied.
    Message msg;
    msg.topic = QByteArray(m->topic);
    msg.payload = QByteArray(static_cast<const char *>(m->payload), m->payloadlen);
    msg.retained = m->retain;
    // Taken before the lock, so waiting for the mutex does not delay the arrival time.
    msg.at = steady_clock::now();
    std::lock_guard lock(s->m_mutex);
    s->m_messages.push_back(std::move(msg));
}

bool TestSubscriber::waitSubscribed(milliseconds timeout)
{
    const auto until = steady_clock::now() + timeout;
    while (steady_clock::now() < until) {
        {
            std::lock_guard lock(m_mutex);
            if (m_subscribed) return true;
        }
        QThread::msleep(10);
    }
    return false;
}

std::vector<TestSubscriber::Message> TestSubscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

bool TestSubscriber::waitFor(const std::function<bool(const std::vector<Message> &)> &done,
                             milliseconds timeout) const
{
    const auto until = steady_clock::now() + timeout;
    while (true) {
        // The condition sees a copy, so it runs without the lock, and it is tested before the
        // deadline, so even a zero time-out checks once.
        if (done(messages())) return true;
        if (steady_clock::now() >= until) return false;
        QThread::msleep(20);
    }
}

std::vector<std::pair<QByteArray, QByteArray>>
uniqueSamples(const std::vector<TestSubscriber::Message> &messages)
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    std::set<std::pair<QByteArray, QByteArray>> seen;
    for (const auto &m : messages) {
        if (m.topic.endsWith("/status")) continue;
        // QoS 1 may deliver a message twice; only the first of each topic and payload pair is
        // kept, in arrival order, so A, B, A gives A, B.
        if (seen.insert({m.topic, m.payload}).second) out.emplace_back(m.topic, m.payload);
    }
    return out;
}
