#include "acquisition.h"

#include <algorithm>

std::chrono::milliseconds planTimeout(const QList<FoundTransmitter> &transmitters)
{
    std::chrono::milliseconds longest{0};
    for (const FoundTransmitter &t : transmitters)
        longest = std::max(longest, replyTimeout(t.rate, TimeoutUse::Selected));
    // An empty list leaves the maximum at zero; the B9600 time-out then stands in, so the result
    // is not a zero wait.
    return longest > std::chrono::milliseconds::zero()
               ? longest
               : replyTimeout(BaudRate::B9600, TimeoutUse::Selected);
}

Acquisition::Acquisition(LinkSession &session, AcquisitionObserver observer)
    : m_session(session), m_observer(std::move(observer))
{
}

Acquisition::TransmitterReading Acquisition::readTransmitter(const FoundTransmitter &t, LineUse use,
                                                             const StepObserver &each,
                                                             const QList<Channel> &askedOnce)
{
    TransmitterReading out{Outcome::Taken, TransmitterSample{t, {}, false}, {}};
    std::optional<PortLease> own;
    std::optional<PortUse> shared;
    if (use == LineUse::TransmitterRate) {
        // The line is set only on a free port: another action keeps the rate it is talking at.
        if (m_session.inUse()) {
            out.port = LinkSession::inUseStatus();
        } else {
            // The lease puts back the line in force before, once this transmitter is read.
            auto opened = m_session.open(lineSettings(t.rate));
            if (auto *lease = std::get_if<PortLease>(&opened))
                own.emplace(std::move(*lease));
            else
                out.port = std::get<PortStatus>(opened);
        }
        if (!own) {
            out.outcome = Outcome::PortFailed;
            out.sample = emptySample(t, true);
            return out;
        }
    } else {
        shared.emplace(m_session);
        if (!shared->ok()) {
            out.outcome = Outcome::PortFailed;
            out.port = shared->status();
            out.sample = emptySample(t, true);
            return out;
        }
    }
    for (const Channel channel : t.readingChannels()) {
        const QString code = requestCode(channel);
        const Reply reply =
            m_session.ask(t.address, code, {}, m_session.replyTimeout(),
                          askedOnce.contains(channel) ? Attempts::One : Attempts::Four);
        if (reply.ended() || m_session.programEnded()) {
            out.outcome = Outcome::Ended;
            return out; // the lease closes the port on the way out
        }
        if (each) each(code, reply);
        // A request given up, also on a port fault, leaves its reading empty.
        out.sample.readings << channelReading(channel, reply.textOrEmpty(), t.unit);
        if (!reply.answered()) out.sample.silent << channel;
    }
    return out;
}

std::optional<Sample> Acquisition::sample(const QList<FoundTransmitter> &transmitters,
                                          const QDateTime &when)
{
    // Cleared first, so portFailure() speaks of the latest sample only.
    m_portFailure.reset();
    Sample sample{when, {}};
    for (const FoundTransmitter &t : transmitters) {
        if (m_observer.reading) m_observer.reading(t);
        // A port that cannot be opened is reported once per sample; the rest stays empty.
        if (m_portFailure) {
            // An entry is still added, so the sample keeps one per transmitter in the list's
            // order; runWatch relies on this when it takes first().
            sample.transmitters << emptySample(t, true);
            continue;
        }
        TransmitterReading reading = readTransmitter(t);
        if (reading.outcome == Outcome::Ended) return std::nullopt;
        if (reading.outcome == Outcome::PortFailed) {
            m_portFailure = reading.port;
            if (m_observer.portFailed) m_observer.portFailed(reading.port);
        }
        sample.transmitters << std::move(reading.sample);
    }
    return sample;
}
