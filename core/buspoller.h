#pragma once

#include "clock.h"
#include "linksession.h"
#include "livereading.h"
#include "values.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Told what the poller meets: the sinks (the gateway's cache, the broker) and the log.
class PollObserver
{
public:
    virtual ~PollObserver() = default;
    // Every request of the transmitter's set was answered.
    virtual void sampleArrived(const ReadingSet &set) = 0;
    // Some requests of the set were answered, the others not: their readings are empty and
    // `silent` names their channels ("P2" …); `checksumError` when a reply of one of them
    // came but failed its checksum. An observer that does not care takes it as a sample.
    virtual void partAnswered(const ReadingSet &set, const QStringList &silent, bool checksumError)
    {
        Q_UNUSED(silent);
        Q_UNUSED(checksumError);
        sampleArrived(set);
    }
    // A poll or a retry went unanswered; `checksumError` when a reply came but failed its
    // checksum; `retryIn` is the wait before the next attempt.
    virtual void pollFailed(BusAddress address, bool checksumError,
                            std::chrono::milliseconds retryIn) = 0;
    // The port failed or could not be opened (said once until it is back), and came back.
    virtual void portLost(const PortStatus &status) = 0;
    virtual void portBack() = 0;
};

// What the poller knows of one transmitter on its list.
struct PolledTransmitter {
    BusAddress address;
    std::optional<BaudRate> rate;          // unknown until it answered a probe
    std::optional<FoundTransmitter> found; // its details as last read; nullopt until then
    int failures = 0;                      // unanswered polls and retries in a row
    std::chrono::nanoseconds due{};        // monotonic time of its next poll or retry
    int probeStep = 0;                     // the next rate a transmitter never found is asked at
    QStringList silentCodes; // reading codes unanswered in the last poll that answered
};

// The wait before retry n (1 for the first) of a transmitter that stopped answering:
// 1, 2, 4, 8 s, then every 10 s.
std::chrono::milliseconds retryInterval(int failures);

// Polls a list of transmitters round robin on one port that stays open across the cycle (the
// line speed switched per transmitter), each at most once per interval. A poll with at least one
// channel answered is an answer: a channel that stayed silent is asked with a single attempt
// until it answers again. One that answers nothing is retried with one "AD" at growing
// intervals while the others keep their pace; a port that fails is reopened every second. Time
// comes from the transaction's pacer.
class BusPoller
{
public:
    BusPoller(LinkSession &session, const Clock &clock, PollObserver &observer,
              const QList<BusAddress> &addresses, std::chrono::milliseconds interval = {});

    // Probes every transmitter's rate, then polls until `stop` returns true.
    void run(const std::function<bool()> &stop);

    // The parts of run, for tests and benchmarks: start probes the rates (false when the port
    // could not be opened; it is then retried by step); step does the next poll, retry or
    // reopening that is due, or waits (at most `longestWait`) for one.
    bool start();
    void step(const std::function<bool()> &stop = {},
              std::chrono::milliseconds longestWait = std::chrono::milliseconds(200));

    const QList<PolledTransmitter> &transmitters() const { return m_list; }
    bool portOpen() const { return m_lease.has_value(); }

private:
    bool openPort();
    void losePort();
    void useRate(BaudRate rate, TimeoutUse use);
    bool probe(PolledTransmitter &t);
    bool describe(PolledTransmitter &t);
    void poll(PolledTransmitter &t);
    void retry(PolledTransmitter &t);
    void failed(PolledTransmitter &t, bool checksumError);
    std::chrono::nanoseconds now() const;

    LinkSession &m_session;
    LiveReading m_reading;
    PollObserver &m_observer;
    QList<PolledTransmitter> m_list;
    std::chrono::milliseconds m_interval;
    std::optional<PortLease> m_lease;
    bool m_portLost = false;
    std::chrono::nanoseconds m_reopenAt{};
    int m_cursor = -1; // the transmitter polled last
    bool m_probed = false;
};
