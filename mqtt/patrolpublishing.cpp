#include "patrolpublishing.h"

std::size_t mqttQueueLimit(QSettings &settings)
{
    bool ok = false;
    const qlonglong v = settings.value(QLatin1String(MqttSettingKeys::QueueLimit)).toLongLong(&ok);
    return ok && v > 0 ? static_cast<std::size_t>(v) : MqttSettingKeys::QueueLimitDefault;
}

PatrolPublishing::~PatrolPublishing()
{
    stop();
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
    }
    const QString identity = patrolIdentity(options.broker);
    options.clientId = clientIdFor(identity);
    auto queue = DiskQueue::open(queueFolderFor(identity), request.queueLimit, notice);
    if (auto *error = std::get_if<QString>(&queue)) return *error;
    std::unique_ptr<PatrolPublishing> p(new PatrolPublishing);
    p->m_queue = std::move(std::get<std::unique_ptr<DiskQueue>>(queue));
    p->m_publisher = std::make_unique<MqttPublisher>(options, *p->m_queue, std::move(notice));
    p->m_publisher->start();
    return p;
}

std::optional<QString> PatrolPublishing::publish(const QDateTime &time,
                                                 const std::vector<SampleReading> &readings)
{
    return m_publisher->submit(time, readings);
}

void PatrolPublishing::stop()
{
    if (m_publisher) m_publisher->stop();
}
