#pragma once

#include "brokerurl.h"
#include "credentials.h"
#include "diskqueue.h"
#include "samplemessage.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

struct mosquitto;

struct PublisherOptions {
    BrokerUrl broker;
    BrokerCredentials credentials;
    QString clientId;
    // A CA file instead of the system's store, for brokers with a private certificate.
    QString caFile;
    int keepAliveSeconds = 30;
    std::chrono::milliseconds reconnectMin{250};
    std::chrono::milliseconds reconnectMax{10'000};
    // Messages handed to the broker and not yet acknowledged.
    int window = 64;
    // How long a stop waits for queued messages to go out while the broker is reachable.
    std::chrono::milliseconds drainTime{5'000};
    // How long a connection may take until the broker's CONNACK: the connect itself never
    // blocks, so a broker whose packets are dropped holds up neither a stop nor the queue.
    std::chrono::milliseconds connectTime{10'000};
};

// Publishes the queue's messages in order at QoS 1 from a thread of its own, so a broker that
// is away or slow never holds up the caller. Keeps PREFIX/status retained: "online" on every
// connection, "offline" at a stop, and "offline" as the broker's last will.
class MqttPublisher
{
public:
    using Notice = std::function<void(const QString &)>;

    MqttPublisher(PublisherOptions options, DiskQueue &queue, Notice notice);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    void start();
    // Called by the sampling thread: the readings are written to the disk queue and the
    // publisher is woken; it flushes them to the disk before it publishes them. Returns the disk's
    // error, if any; the readings are then still sent while the process lives.
    std::optional<QString> submit(const QDateTime &time,
                                  const std::vector<SampleReading> &readings);
    // Waits up to the drain time for the queue to empty while connected, says "offline" and
    // disconnects. What is still queued waits on disk for the next start.
    void stop();
    // Starts the stop without waiting for it; stop() then waits.
    void requestStop();
    // Keeps the latest payload of PREFIX/subtopic and sends it retained at QoS 1 while
    // connected, again after every reconnection. Not queued on disk: only the latest counts.
    void retain(const QString &subtopic, const QByteArray &payload);
    // Retained messages (discovery configs) sent at every connection, and once when set while
    // connected, each time before the next queued message.
    void setConnectMessages(std::vector<MqttMessage> messages);

    bool connected() const { return m_sessionUp.load(); }
    // The broker refused the login and never accepted it: nothing could be delivered. Read
    // after stop().
    bool refusedThroughout() const { return m_refusedEver && !m_everConnected; }
    std::size_t queued() const { return m_queue.size(); }

private:
    void run();
    bool connectOnce();
    void dropConnection(const QString &reason);
    void pump();
    void pumpRetained();
    void sayGoodbye();
    void waitForWake(std::chrono::milliseconds timeout);
    void wake();

    static void onConnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);

    PublisherOptions m_options;
    DiskQueue &m_queue;
    Notice m_notice;
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sessionUp{false};

    // Owned by the publisher thread.
    mosquitto *m_mosq = nullptr;
    std::map<int, std::uint64_t> m_inflight; // message id → queue sequence number
    std::uint64_t m_nextSend = 0;
    int m_statusMid = -1;
    bool m_statusAcknowledged = false;
    bool m_acknowledged = false;
    bool m_refused = false;
    bool m_outageReported = false;
    bool m_everConnected = false;
    bool m_refusedEver = false;
    std::chrono::milliseconds m_backoff{0};
    std::chrono::steady_clock::time_point m_nextAttempt;
    std::chrono::steady_clock::time_point m_connectDeadline; // while no session is up

    std::mutex m_retainedMutex;
    std::map<QByteArray, QByteArray> m_retained; // topic → latest payload
    std::set<QByteArray> m_retainedDue;          // not yet sent on this connection

    std::mutex m_connectMutex;
    std::vector<MqttMessage> m_connectMessages;
    std::atomic<int> m_connectVersion{0}; // raised by every setConnectMessages()
    int m_connectSent = 0;                // the version this connection has sent
};

// libmosquitto's words for a return code; the system's for MOSQ_ERR_ERRNO.
QString mosquittoError(int rc);

// The client identifier and queue identity of a patrol: the machine and the broker with its
// prefix. The prefix names the patrol (its status topic is PREFIX/status), so two patrols
// never share one; the same patrol started again finds its session and queue.
QString patrolIdentity(const BrokerUrl &broker);
QString clientIdFor(const QString &identity);
