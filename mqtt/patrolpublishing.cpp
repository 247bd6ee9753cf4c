/*
 * Sets up the chain that carries a patrol's samples to an MQTT broker, and takes it down again.
 * Opening checks the address and credentials, locks the broker, opens the disk queue and starts
 * the publisher, in that order; the first step that fails returns its text, and what was acquired
 * before it is released. After that, samples go straight to the publisher, which works on the
 * queue this class owns.
 */
#include "patrolpublishing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The numeric addresses a host name stands for; the name itself when it resolves to none.
QStringList resolvedAddresses(const QString &host)
{
    QStringList out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list) == 0) {
        for (addrinfo *a = list; a; a = a->ai_next) {
            char text[NI_MAXHOST];
            // Duplicates must be dropped: flock through a second descriptor for the same file is
            // refused even within one process, so a repeated address would make the patrol lock
            // itself out.
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                              NI_NUMERICHOST) == 0 &&
                !out.contains(QString::fromLatin1(text)))
                out << QString::fromLatin1(text);
        }
        ::freeaddrinfo(list);
    }
    // Host names ignore case, so an unresolved "Broker" and "broker" still share one lock.
    if (out.isEmpty()) out << host.toLower();
    return out;
}

// Two patrols naming one broker differently ("localhost", "127.0.0.1") would share its status
// topic, and one's stop would mark the other offline: each resolved address is locked.
std::variant<std::vector<int>, QString> lockBroker(const BrokerUrl &broker)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                           QStringLiteral("/mqtt-queue");
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the MQTT queue folder %1").arg(folder);
    std::vector<int> locks;
    // All or nothing: when one address is taken, the locks gathered so far are closed again before
    // the refusal.
    for (const QString &address : resolvedAddresses(broker.host)) {
        const QString key =
            QStringLiteral("%1 [%2]:%3/%4")
                .arg(broker.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), address)
                .arg(broker.port)
                .arg(broker.prefix);
        // The hash turns the key, which holds '/' and ':', into a file name of fixed length.
        const QString path =
            folder + QStringLiteral("/broker-") +
            QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256)
                                    .toHex()
                                    .left(24)) +
            QStringLiteral(".lock");
        // O_CLOEXEC keeps a child process from inheriting the descriptor and holding the lock on.
        // The file itself stays behind; only a held flock counts, and the kernel drops it when the
        // process ends.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locks.push_back(fd);
            continue;
        }
        if (fd >= 0) ::close(fd);
        for (const int held : locks)
            ::close(held);
        return QStringLiteral("the broker %1 (%2) and its topic prefix are in use by another "
                              "patrol")
            .arg(broker.canonical(), address);
    }
    return locks;
}
} // namespace

std::size_t mqttQueueLimit(QSettings &settings)
{
    // Text that is no number, zero and negative values all give the default: "500" yields 500, "0"
    // yields 100000.
    bool ok = false;
    const qlonglong v = settings.value(QLatin1String(MqttSettingKeys::QueueLimit)).toLongLong(&ok);
    return ok && v > 0 ? static_cast<std::size_t>(v) : MqttSettingKeys::QueueLimitDefault;
}

PatrolPublishing::~PatrolPublishing()
{
    // The publisher must be gone before the queue it uses, and the locks go last, so no other
    // patrol gets the broker while this one still publishes. Also runs on a half-opened object.
    stop();
    m_publisher.reset();
    m_queue.reset();
    for (const int fd : m_brokerLocks)
        ::close(fd); // releases the lock
}

std::variant<std::unique_ptr<PatrolPublishing>, QString>
PatrolPublishing::open(const Request &request, MqttPublisher::Notice notice,
                       const PublisherOptions &tuning)
{
    auto url = BrokerUrl::parse(request.url);
    if (auto *error = std::get_if<QString>(&url)) return *error;
    PublisherOptions options = tuning;
    options.broker = std::get<BrokerUrl>(url);
    options.caFile = request.caFile;
    if (!request.credentialsFile.isEmpty()) {
        auto credentials = BrokerCredentials::readFile(request.credentialsFile);
        if (auto *error = std::get_if<QString>(&credentials)) return *error;
        options.credentials = std::get<BrokerCredentials>(credentials);
        for (const QString &warning : options.credentials.warnings)
            notice(warning);
    }
    const QString identity = patrolIdentity(options.broker);
    options.clientId = clientIdFor(identity);
    // Created before the locks are taken, so that its destructor releases them when a later step
    // fails.
    std::unique_ptr<PatrolPublishing> p(new PatrolPublishing);
    auto locks = lockBroker(options.broker);
    if (auto *error = std::get_if<QString>(&locks)) return *error;
    p->m_brokerLocks = std::get<std::vector<int>>(std::move(locks));
    auto queue = DiskQueue::open(queueFolderFor(identity), request.queueLimit, notice);
    if (auto *error = std::get_if<QString>(&queue)) return *error;
    p->m_queue = std::move(std::get<std::unique_ptr<DiskQueue>>(queue));
    // Last use of the notice, hence moved only here; the queue above still needed it.
    p->m_publisher = std::make_unique<MqttPublisher>(options, *p->m_queue, std::move(notice));
    p->m_publisher->start();
    return p;
}

std::optional<QString> PatrolPublishing::publish(const QDateTime &time,
                                                 const QList<TransmitterSample> &transmitters)
{
    return m_publisher->submit(time, transmitters);
}

void PatrolPublishing::stop()
{
    // The publisher is null when opening failed early, and the destructor calls this again after
    // an explicit stop.
    if (m_publisher) m_publisher->stop();
}
