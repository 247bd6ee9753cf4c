#pragma once

#include "diskqueue.h"
#include "mqttclient.h"
#include "samplemessage.h"

#include <QDateTime>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

using PublisherOptions = MqttClientOptions;

// Publishes the queue's messages in order at QoS 1 from a thread of its own, so a broker that
// is away or slow never holds up the caller. Keeps PREFIX/status retained: "online" on every
// connection, "offline" at a stop, and "offline" as the broker's last will.
class MqttPublisher : private MqttClient::Session
{
public:
    using Notice = MqttClient::Notice;

    MqttPublisher(PublisherOptions options, DiskQueue &queue, Notice notice);
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    void start() { m_client.start(); }
    // Called by the sampling thread: the readings are written to the disk queue and the
    // publisher is woken; it flushes them to the disk before it publishes them. Returns the disk's
    // error, if any; the readings are then still sent while the process lives.
    std::optional<QString> submit(const QDateTime &time,
                                  const QList<TransmitterSample> &transmitters);
    // Waits up to the drain time for the queue to empty while connected, says "offline" and
    // disconnects. What is still queued waits on disk for the next start.
    void stop() { m_client.stop(); }
    // Starts the stop without waiting for it; stop() then waits.
    void requestStop() { m_client.requestStop(); }
    // Keeps the latest payload of PREFIX/subtopic and sends it retained at QoS 1 while
    // connected, again after every reconnection. Not queued on disk: only the latest counts.
    void retain(const QString &subtopic, const QByteArray &payload);
    // Retained messages (discovery configs) sent at every connection, and once when set while
    // connected, each time before the next queued message.
    void setConnectMessages(std::vector<MqttMessage> messages);

    bool connected() const { return m_client.connected(); }
    // The broker refused the login and never accepted it: nothing could be delivered. Read
    // after stop().
    bool refusedThroughout() const { return m_client.refusedThroughout(); }
    std::size_t queued() const { return m_queue.size(); }

private:
    LastWord will() override;
    void opened() override;
    void pump() override;
    bool idle() const override { return m_inflight.empty(); }
    void lost() override { m_inflight.clear(); }
    LastWord goodbye() override;
    void published(int mid) override;
    void pumpRetained();

    QString m_prefix;
    DiskQueue &m_queue;

    // Owned by the client's thread.
    std::map<int, std::uint64_t> m_inflight; // message id → queue sequence number
    std::uint64_t m_nextSend = 0;

    std::mutex m_retainedMutex;
    std::map<QByteArray, QByteArray> m_retained; // topic → latest payload
    std::set<QByteArray> m_retainedDue;          // not yet sent on this connection

    std::mutex m_connectMutex;
    std::vector<MqttMessage> m_connectMessages;
    std::atomic<int> m_connectVersion{0}; // raised by every setConnectMessages()
    int m_connectSent = 0;                // the version this connection has sent

    // Last: its thread calls the members above until it is stopped.
    MqttClient m_client;
};

// The client identifier and queue identity of a patrol: the machine and the broker with its
// prefix. The prefix names the patrol (its status topic is PREFIX/status), so two patrols
// never share one; the same patrol started again finds its session and queue.
QString patrolIdentity(const BrokerUrl &broker);
QString clientIdFor(const QString &identity);
