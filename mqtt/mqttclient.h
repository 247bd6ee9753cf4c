#pragma once

#include "brokerurl.h"
#include "credentials.h"
#include "diskqueue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

struct mosquitto;
struct mosquitto_message;

// The connection settings the JSON publisher and the Sparkplug node share.
struct MqttClientOptions {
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
    // Sends each packet at once: for QoS 0 data, which no answer follows that would carry the
    // TCP acknowledgement.
    bool noDelay = false;
    // Messages from the broker larger than this are dropped before they are looked at: no
    // command the programs take comes near it.
    std::size_t receiveLimit = 64 * 1024;
};

// A message sent at QoS 1: the will of a connection, or the last word of a stop.
struct LastWord {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
};

// One libmosquitto connection on a thread of its own, kept up with backoff, for a protocol that
// sends the messages of a disk queue. The connect never blocks; a stop drains the queue while
// connected (up to the drain time), sends the protocol's last word at QoS 1, waits briefly for
// its acknowledgement and disconnects. What is still queued waits on disk for the next start.
class MqttClient
{
public:
    using Notice = std::function<void(const QString &)>;

    // What the protocol does on the connection. Called on the client's thread only.
    class Session
    {
    public:
        virtual ~Session() = default;
        // The will of the next connection, asked for before each connect.
        virtual LastWord will() = 0;
        // The broker accepted the connection: send what opens the session.
        virtual void opened() = 0;
        // Send what is due. Called at every turn of the loop while the session is up.
        virtual void pump() = 0;
        // Nothing sent is waiting for the broker's confirmation.
        virtual bool idle() const = 0;
        // The connection is gone: what was not confirmed goes again on the next one.
        virtual void lost() = 0;
        // The message a stop sends before it disconnects.
        virtual LastWord goodbye() = 0;
        virtual void published(int /*mid*/) {}
        virtual void unsubscribed(int /*mid*/) {}
        virtual void received(const QByteArray & /*topic*/, const QByteArray & /*payload*/) {}
        // A message over the receive limit arrived and was dropped unread.
        virtual void oversized(const QByteArray & /*topic*/, std::size_t /*bytes*/) {}
    };

    // `label` starts every notice ("MQTT"); `connectedAs` stands before "connected to …" in the
    // notice of a connection ("node plant/edge1 ", or empty).
    MqttClient(MqttClientOptions options, QString label, QString connectedAs, DiskQueue &queue,
               Session &session, Notice notice);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    void start();
    void stop();
    // Starts the stop without waiting for it; stop() then waits.
    void requestStop();
    // Makes the thread look at the queue and the session again.
    void wake();

    bool connected() const { return m_sessionUp.load(); }
    // The broker refused the login and never accepted it. Read after stop().
    bool refusedThroughout() const { return m_refusedEver && !m_everConnected; }
    const MqttClientOptions &options() const { return m_options; }
    void notice(const QString &text) { m_notice(m_label + QStringLiteral(": ") + text); }

    // For the session, on the client's thread. False when the connection is lost (the loop
    // notices and reconnects).
    bool publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain,
                 int *mid = nullptr);
    bool subscribe(const QByteArray &topic, int qos);
    bool unsubscribe(const QByteArray &topic, int *mid);
    // The broker has the queue entry: it leaves the disk at the end of this turn of the loop.
    void acknowledge(std::uint64_t seq);

private:
    void run();
    bool connectOnce();
    void dropConnection(const QString &reason);
    void sayGoodbye();
    void waitForWake(std::chrono::milliseconds timeout);

    static void onConnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onUnsubscribe(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    MqttClientOptions m_options;
    QString m_label;
    QString m_connectedAs;
    DiskQueue &m_queue;
    Session &m_session;
    Notice m_notice;
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sessionUp{false};
    std::atomic<bool> m_refusedEver{false};
    std::atomic<bool> m_everConnected{false};

    // Owned by the client's thread.
    mosquitto *m_mosq = nullptr;
    bool m_accepted = false; // CONNACK accepted, the session not yet opened
    bool m_refused = false;
    bool m_outageReported = false;
    bool m_acknowledged = false;
    int m_goodbyeMid = -1;
    bool m_goodbyeAcknowledged = false;
    std::chrono::milliseconds m_backoff{0};
    std::chrono::steady_clock::time_point m_nextAttempt;
    std::chrono::steady_clock::time_point m_connectDeadline; // while no session is up
};

// libmosquitto's words for a return code; the system's for MOSQ_ERR_ERRNO.
QString mosquittoError(int rc);
