#pragma once

#include "foundtransmitter.h"
#include "linksession.h"
#include "transmitterclient.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Taking readings from the bus: the one reading loop of the live reading, the window's patrol,
// dialtrace-cli's watch and patrol and the gateway's poller. The rules below hold for every
// program; what differs between them comes in through the session (its prompt, its reply
// time-out, its program exit) and the observer.
//
// - Time-out: every request waits the session's reply time-out in force; reading never
//   changes it. The window keeps it at the selected transmitter's rate; a program without a
//   window sets it for the whole plan (planTimeout) before it reads.
// - Port: a transmitter is read under a lease of its own, the line set to its rate, or inside
//   the lease its caller holds at the line the caller set. A port that cannot be opened is
//   reported once per sample and the rest of that sample stays empty, untried.
// - A request given up (the prompt's Ignore, the command line's report) leaves its reading
//   empty and the reading goes on; the program's end (the prompt's Abort) ends the sample and
//   nothing of it is handed on.

// Callbacks of an acquisition; any may be left empty.
struct AcquisitionObserver {
    // Before a transmitter of a sample is read (the window's "正在进行巡检...地址：").
    std::function<void(const FoundTransmitter &transmitter)> reading;
    // The port could not be opened: once per sample, with the reason.
    std::function<void(const PortStatus &status)> portFailed;
};

// How a reading gets its line.
enum class LineUse {
    TransmitterRate, // an opening of its own at the transmitter's rate; a port in use is refused
                     // without touching its line
    AsSet,           // the caller's lease (or an opening of its own) at the line as it is set
};

// The reply time-out a program without a window waits in a sample of these transmitters: the
// selected time-out of the slowest rate, so no transmitter's answer is cut short.
std::chrono::milliseconds planTimeout(const QList<FoundTransmitter> &transmitters);

class Acquisition
{
public:
    enum class Outcome { Taken, PortFailed, Ended };
    struct TransmitterReading {
        Outcome outcome = Outcome::Taken;
        TransmitterSample sample; // every reading, empty ones where a request or the port failed
        PortStatus port;          // PortFailed: why
    };

    explicit Acquisition(LinkSession &session, AcquisitionObserver observer = {});

    // One transmitter: the family's requests in order ("RP0", "RT0", "RP1", "RT1"), each reply
    // handed to `each` as it arrives. The port is closed again when the reading opened it.
    // The channels in `askedOnce` get a single attempt and no prompt (a channel known to be
    // silent costs one time-out).
    TransmitterReading readTransmitter(const FoundTransmitter &transmitter,
                                       LineUse use = LineUse::TransmitterRate,
                                       const StepObserver &each = {},
                                       const QList<Channel> &askedOnce = {});

    // One sample of these transmitters, in order, stamped `when`; nullopt when the program
    // ends during it.
    std::optional<Sample> sample(const QList<FoundTransmitter> &transmitters,
                                 const QDateTime &when);
    std::optional<Sample> sample(const SamplePlan &plan, const QDateTime &when)
    {
        return sample(plan.transmitters, when);
    }

    // Why the port could not be opened during the last sample, if it could not.
    const std::optional<PortStatus> &portFailure() const { return m_portFailure; }

private:
    LinkSession &m_session;
    AcquisitionObserver m_observer;
    std::optional<PortStatus> m_portFailure;
};
