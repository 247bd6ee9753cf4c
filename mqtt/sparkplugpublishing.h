#pragma once

#include "diskqueue.h"
#include "patrolpublishing.h"
#include "sparkplugnode.h"

#include <memory>
#include <variant>

// Everything a patrol needs to be a Sparkplug B edge node: the broker address checked, the
// credentials read, the node's own queue opened (beside it the bdSeq it keeps across restarts)
// and the node made. start() comes once the devices are known.
class SparkplugPublishing
{
public:
    struct Request {
        QString url;             // --mqtt; its prefix only tells patrols apart
        QString name;            // --sparkplug GROUP/NODE
        QString credentialsFile; // may be empty
        std::size_t queueLimit = MqttSettingKeys::QueueLimitDefault;
        QString caFile;
    };

    ~SparkplugPublishing();

    static std::variant<std::unique_ptr<SparkplugPublishing>, QString>
    open(const Request &request, SparkplugNode::Notice notice, const SparkplugOptions &tuning = {});

    SparkplugNode &node() { return *m_node; }
    DiskQueue &queue() { return *m_queue; }

private:
    SparkplugPublishing() = default;
    std::unique_ptr<DiskQueue> m_queue;
    std::unique_ptr<SparkplugNode> m_node;
};
