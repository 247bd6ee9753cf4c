#pragma once

#include "diskqueue.h"
#include "mqttpublisher.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <variant>

namespace MqttSettingKeys
{
// Messages the disk queue keeps while the broker is away; beyond it the oldest are dropped.
inline constexpr auto QueueLimit = "mqtt/QueueLimit";
inline constexpr std::size_t QueueLimitDefault = 100'000;
} // namespace MqttSettingKeys

std::size_t mqttQueueLimit(QSettings &settings);

// Everything a patrol needs to publish its samples: the broker address checked, the
// credentials read, the patrol's queue opened and the publisher started.
class PatrolPublishing
{
public:
    struct Request {
        QString url;             // --mqtt
        QString credentialsFile; // --mqtt-credentials, may be empty
        std::size_t queueLimit = MqttSettingKeys::QueueLimitDefault;
        QString caFile; // empty: the system's certificate store
    };

    ~PatrolPublishing();

    // Refuses a bad address, a credentials file others can read, or a queue in use; the text
    // says which. `notice` receives the publisher's reports (connection, queue drops).
    static std::variant<std::unique_ptr<PatrolPublishing>, QString>
    open(const Request &request, MqttPublisher::Notice notice, const PublisherOptions &tuning = {});

    std::optional<QString> publish(const QDateTime &time,
                                   const QList<TransmitterSample> &transmitters);
    void stop();
    void requestStop() { m_publisher->requestStop(); }

    MqttPublisher &publisher() { return *m_publisher; }
    DiskQueue &queue() { return *m_queue; }

private:
    PatrolPublishing() = default;
    // Locks held on each address the broker's host resolves to, with the topic prefix.
    std::vector<int> m_brokerLocks;
    std::unique_ptr<DiskQueue> m_queue;
    std::unique_ptr<MqttPublisher> m_publisher;
};
