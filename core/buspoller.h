#pragma once

#include "clock.h"
#include "linksession.h"
#include "livereading.h"
#include "samplefeed.h"
#include "values.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// What the poller tells besides its samples (those go to its sinks): how a transmitter answers
// and the port's state. Not samples: the log and the gateway's counters hear them.
class PollEvents
{
public:
    virtual ~PollEvents() = default;
    // A poll was answered, before its sample goes to the sinks: on every channel (`silent`
    // empty), or on some, `silent` naming the others ("P2" …), whose readings are empty;
    // `checksumError` when a reply of one of them came but failed its checksum.
    virtual void answered(BusAddress address, const QStringList &silent, bool checksumError) = 0;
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
    QList<Channel> silent;                 // the channels unanswered in the last poll that answered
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
//
// Every answered poll goes to the sinks as a sample of its transmitter, described as the poller
// found it (rate, model, channels, unit). The sinks' plan is the transmitters in the order they
// first answered: before a transmitter's first sample the sinks are begun again with it added,
// so a broker's sink announces it with the channels and units its readings carry.
class BusPoller
{
public:
    BusPoller(LinkSession &session, const Clock &clock, PollEvents &events,
              const QList<BusAddress> &addresses, std::chrono::milliseconds interval = {});

    // Where the samples go; plug the sinks in before the first step.
    SampleFeed &sinks() { return m_sinks; }

    // Probes every transmitter's rate, then polls until `stop` returns true.
    void run(const std::function<bool()> &stop);

    // The parts of run, for tests and benchmarks: start probes the rates (false when the port
    // could not be opened; it is then retried by step); step does the next poll, retry or
    // reopening that is due, or waits (at most `longestWait`) for one.
    bool start();
    void step(const std::function<bool()> &stop = {},
              std::chrono::milliseconds longestWait = std::chrono::milliseconds(200));

    const QList<PolledTransmitter> &transmitters() const { return m_list; }
    // The transmitters the sinks have been begun with, in the order they first answered.
    const SamplePlan &plan() const { return m_plan; }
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
    PollEvents &m_events;
    SampleFeed m_sinks;
    SamplePlan m_plan; // the transmitters the sinks have been begun with
    // The live reading's set of the poll under way.
    struct Capture : SampleSink {
        bool sample(const Sample &sample) override
        {
            taken = sample;
            return true;
        }
        std::optional<Sample> taken;
    } m_capture;
    QList<PolledTransmitter> m_list;
    std::chrono::milliseconds m_interval;
    std::optional<PortLease> m_lease;
    bool m_portLost = false;
    std::chrono::nanoseconds m_reopenAt{};
    int m_cursor = -1; // the transmitter polled last
    bool m_probed = false;
};
