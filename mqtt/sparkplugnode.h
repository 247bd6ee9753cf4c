#pragma once

#include "diskqueue.h"
#include "mqttclient.h"
#include "sparkplugpayload.h"

#include <QDateTime>

#include <chrono>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

struct SparkplugOptions : MqttClientOptions {
    // The broker's prefix is not used: the topics are spBv1.0/GROUP/…
    SparkplugName name;
    // Holds the birth/death sequence number across restarts.
    QString bdSeqFile;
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
class SparkplugNode : private MqttClient::Session
{
public:
    using Notice = MqttClient::Notice;

    SparkplugNode(SparkplugOptions options, DiskQueue &queue, Notice notice);
    ~SparkplugNode() override;
    SparkplugNode(const SparkplugNode &) = delete;
    SparkplugNode &operator=(const SparkplugNode &) = delete;

    // The devices, in the order of their births. A device added after start() is born with its
    // first sample.
    void setDevices(std::vector<EdgeDevice> devices);
    void start();
    // Waits up to the drain time for the queue to empty, sends NDEATH and disconnects.
    void stop() { m_client.stop(); }
    void requestStop() { m_client.requestStop(); }

    // A sample: each device's readings go out as one DDATA (a DBIRTH for a device that answered
    // again). Readings of a device that has failed and not answered again are not sent. Returns
    // the disk's error, if any; the sample is then still sent while the process lives.
    std::optional<QString> sample(const QDateTime &time,
                                  const QList<TransmitterSample> &transmitters);
    // The transmitter stopped answering: DDEATH.
    std::optional<QString> transmitterFailed(int address, const QDateTime &time);
    // It answers again: its next sample goes out as a DBIRTH.
    void transmitterAnswered(int address);

    bool connected() const { return m_client.connected(); }
    std::size_t queued() const { return m_queue.size(); }

private:
    struct Latest {
        QList<ChannelReading> readings;
        std::int64_t timeMs = 0;
    };

    LastWord will() override;
    void opened() override;
    void pump() override;
    bool idle() const override { return m_inflight == 0; }
    void lost() override;
    LastWord goodbye() override;
    void unsubscribed(int mid) override;
    void received(const QByteArray &topic, const QByteArray &payload) override;
    void oversized(const QByteArray &topic, std::size_t bytes) override;

    void birth();
    bool publishLive(const QByteArray &topic, const QByteArray &payload);
    void announceDeaths();
    std::uint64_t takeBdSeq();
    std::uint64_t nextSeq();

    SparkplugOptions m_options;
    DiskQueue &m_queue;

    // Shared between the caller and the node's thread.
    mutable std::mutex m_mutex;
    std::vector<EdgeDevice> m_devices;
    std::map<int, Latest> m_latest; // address → the device's last readings
    std::set<int> m_failed;         // the caller's view: failed and not answered since
    std::set<int> m_reviving;       // answered again; their next sample is a DBIRTH
    bool m_started = false;

    // Owned by the node's thread.
    bool m_rebirthWanted = false;
    // When the last rebirth asked for went out: requests within a second after it wait, and
    // all of them together make one rebirth when the second is over.
    std::optional<std::chrono::steady_clock::time_point> m_rebornAt;
    // Oversized commands dropped since they were last told, and when that was.
    std::uint64_t m_oversizedUntold = 0;
    std::optional<std::chrono::steady_clock::time_point> m_oversizedToldAt;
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

    // Last: its thread calls the members above until it is stopped.
    MqttClient m_client;
};
