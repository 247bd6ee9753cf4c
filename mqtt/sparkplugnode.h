#pragma once

#include "brokerurl.h"
#include "credentials.h"
#include "diskqueue.h"
#include "sparkplugpayload.h"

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
struct mosquitto_message;

struct SparkplugOptions {
    BrokerUrl broker; // its prefix is not used: the topics are spBv1.0/GROUP/…
    BrokerCredentials credentials;
    QString caFile;
    SparkplugName name;
    QString clientId;
    // Holds the birth/death sequence number across restarts.
    QString bdSeqFile;
    int keepAliveSeconds = 30;
    std::chrono::milliseconds reconnectMin{250};
    std::chrono::milliseconds reconnectMax{10'000};
    // Data messages sent and not yet known to have reached the broker.
    int window = 64;
    std::chrono::milliseconds drainTime{5'000};
};

// A Sparkplug B edge node with one device per transmitter, on a thread of its own.
//
// At every connection: NDEATH is the will, with the bdSeq the NBIRTH that follows carries; then
// NBIRTH (seq 0), a DBIRTH per device, the samples queued while the broker was away as
// historical DDATA in order, then the new ones. Data goes out at QoS 0, yet leaves the disk
// queue only once the broker is known to have it: an UNSUBSCRIBE after each batch comes back
// only after the broker has read everything before it. What was not confirmed goes again after
// the next births.
//
// Device deaths and rebirths travel through the queue with the data, so they keep their order.
// When queued data is replayed after a reconnect, every device is born first (the data of a
// device must follow its birth), and those dead by the end of the replay then get their DDEATH.
class SparkplugNode
{
public:
    using Notice = std::function<void(const QString &)>;

    SparkplugNode(SparkplugOptions options, DiskQueue &queue, Notice notice);
    ~SparkplugNode();
    SparkplugNode(const SparkplugNode &) = delete;
    SparkplugNode &operator=(const SparkplugNode &) = delete;

    // The devices, in the order of their births; set before start().
    void setDevices(std::vector<EdgeDevice> devices);
    void start();
    // Waits up to the drain time for the queue to empty, sends NDEATH and disconnects.
    void stop();
    void requestStop();

    // A sample: each device's readings go out as one DDATA (a DBIRTH for a device that answered
    // again). Readings of a device that has failed and not answered again are not sent. Returns
    // the disk's error, if any; the sample is then still sent while the process lives.
    std::optional<QString> sample(const QDateTime &time,
                                  const std::vector<SampleReading> &readings);
    // The transmitter stopped answering: DDEATH.
    std::optional<QString> transmitterFailed(int address, const QDateTime &time);
    // It answers again: its next sample goes out as a DBIRTH.
    void transmitterAnswered(int address);

    bool connected() const { return m_sessionUp.load(); }
    std::size_t queued() const { return m_queue.size(); }

private:
    struct Latest {
        std::vector<SampleReading> readings;
        std::int64_t timeMs = 0;
    };

    void run();
    bool connectOnce();
    void dropConnection(const QString &reason);
    void birth();
    void pump();
    bool publishLive(const QByteArray &topic, const QByteArray &payload);
    void announceDeaths();
    void sayGoodbye();
    void waitForWake(std::chrono::milliseconds timeout);
    void wake();
    std::uint64_t takeBdSeq();
    std::uint64_t nextSeq();

    static void onConnect(mosquitto *, void *self, int rc);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onUnsubscribe(mosquitto *, void *self, int mid);
    static void onPublish(mosquitto *, void *self, int mid);

    SparkplugOptions m_options;
    DiskQueue &m_queue;
    Notice m_notice;
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sessionUp{false};

    // Shared between the caller and the node's thread.
    mutable std::mutex m_mutex;
    std::vector<EdgeDevice> m_devices;
    std::map<int, Latest> m_latest; // address → the device's last readings
    std::set<int> m_failed;         // the caller's view: failed and not answered since
    std::set<int> m_reviving;       // answered again; their next sample is a DBIRTH

    // Owned by the node's thread.
    mosquitto *m_mosq = nullptr;
    bool m_connected = false; // CONNACK accepted, births not yet sent
    bool m_refused = false;
    bool m_rebirthWanted = false;
    bool m_outageReported = false;
    bool m_everConnected = false;
    std::uint64_t m_bdSeq = 0;
    std::optional<std::uint64_t> m_storedBdSeq;
    int m_seq = 0;
    std::uint64_t m_historyEnd = 0; // queue entries below it were queued before this connection
    bool m_deathsPending = false;   // devices dead after the replay still need their DDEATH
    std::set<int> m_dead;           // the devices' state as the queue has told it so far
    std::uint64_t m_nextSend = 0;
    std::vector<std::uint64_t> m_unconfirmed;             // sent since the last barrier
    std::map<int, std::vector<std::uint64_t>> m_barriers; // UNSUBSCRIBE id → entries it confirms
    std::size_t m_inflight = 0;
    int m_deathMid = -1;
    bool m_deathAcknowledged = false;
    bool m_acknowledged = false;
    std::chrono::milliseconds m_backoff{0};
    std::chrono::steady_clock::time_point m_nextAttempt;
};
