/*
 * Polls a list of transmitters over one port lease, one action per step: open the port, probe the
 * rates for the first time, poll or retry the next transmitter that is due, or wait. The lease,
 * each entry's due time and its failure count carry the state between steps: a known rate without
 * failures leads to a poll, anything else to a retry. A poll's sample passes through the capture
 * member and then to the poller's own sinks, while failures and port changes go to the event
 * receiver.
 */
#include "buspoller.h"

#include "busscanner.h"
#include "commandset.h"

#include <algorithm>

using namespace std::chrono;

milliseconds retryInterval(int failures)
{
    static constexpr int steps[] = {1, 2, 4, 8};
    // Zero or less gives no wait and keeps the index below from going negative; failure 3 reads
    // steps[2], 4 s.
    if (failures < 1) return {};
    if (failures <= 4) return seconds(steps[failures - 1]);
    return seconds(10);
}

BusPoller::BusPoller(LinkSession &session, const Clock &clock, PollEvents &events,
                     const QList<BusAddress> &addresses, milliseconds interval)
    : m_session(session), m_reading(session, clock), m_events(events), m_interval(interval)
{
    // The reading is given the address of a member, so the poller has to stay where it was built.
    m_reading.sinks().add(&m_capture);
    for (const BusAddress a : addresses)
        m_list.append({a, std::nullopt, std::nullopt, 0, {}, 0, {}});
}

nanoseconds BusPoller::now() const
{
    return m_session.transaction().pacer().monotonic();
}

void BusPoller::run(const std::function<bool()> &stop)
{
    start();
    while (!(stop && stop()))
        step(stop);
    m_lease.reset();
}

// May run again after a port loss: entries with a known rate are skipped, and m_probed is set only
// when the whole list has been gone through.
bool BusPoller::start()
{
    if (!m_lease && !openPort()) return false;
    for (PolledTransmitter &t : m_list) {
        if (t.rate) continue;
        if (!probe(t)) {
            if (!m_lease) return false; // the port failed: probed again once it is back
            failed(t, false);
        } else {
            t.due = now();
        }
    }
    m_probed = true;
    return true;
}

bool BusPoller::openPort()
{
    auto opened = m_session.open();
    if (auto *lease = std::get_if<PortLease>(&opened)) {
        m_lease.emplace(std::move(*lease));
        if (m_portLost) m_events.portBack();
        m_portLost = false;
        return true;
    }
    if (!m_portLost) m_events.portLost(std::get<PortStatus>(opened));
    m_portLost = true;
    m_reopenAt = now() + seconds(1);
    return false;
}

void BusPoller::losePort()
{
    // Closed and opened again at once: a passing fault goes unreported, a device that is gone
    // is reported with the reason its opening gives.
    m_lease.reset();
    openPort();
}

void BusPoller::useRate(BaudRate rate, TimeoutUse use)
{
    // The port stays open across the cycle: the line speed changes under the lease.
    m_session.port().setLine(lineSettings(rate));
    m_session.setReplyTimeout(replyTimeout(rate, use));
}

bool BusPoller::probe(PolledTransmitter &t)
{
    // With the lease held here, probeRate does not reopen a failed port itself but reports it, and
    // losePort does the reopening.
    const RateProbe found = probeRate(m_session, t.address); // inside the poller's lease
    if (found.port) {
        losePort();
        return false;
    }
    if (!found.rate) return false;
    t.rate = found.rate;
    return describe(t);
}

bool BusPoller::describe(PolledTransmitter &t)
{
    useRate(*t.rate, TimeoutUse::Selected);
    FoundTransmitter found{.address = t.address, .rate = *t.rate};
    if (readFoundTransmitter(m_session, t.address, *t.rate, found) != RowRead::Done) return false;
    t.found = found;
    // An empty model counts as not described, so the caller treats the transmitter as failed
    // although its rate is known.
    return !found.model.isEmpty();
}

void BusPoller::failed(PolledTransmitter &t, bool checksumError)
{
    // Back from silence every channel gets its full attempts again.
    t.silent.clear();
    ++t.failures;
    const milliseconds wait = retryInterval(t.failures);
    t.due = now() + wait;
    m_events.pollFailed(t.address, checksumError, wait);
}

void BusPoller::poll(PolledTransmitter &t)
{
    const nanoseconds began = now();
    useRate(*t.rate, TimeoutUse::Selected);
    bool answered = false;
    bool checksum = false;
    bool portFault = false;
    // Emptied first, so that a poll yielding no sample cannot pass on the one before it.
    m_capture.taken.reset();
    m_reading.take(
        *t.found,
        [&](const QString &, const Reply &r) {
            answered = answered || r.answered();
            checksum = checksum || (!r.answered() && r.lastVerdict == ReplyVerdict::BadChecksum);
            portFault = portFault || r.status == Reply::Status::PortFault;
        },
        t.silent);
    const std::optional<Sample> sample = std::move(m_capture.taken);
    // Leaving before failed() keeps due and failures unchanged: a port fault does not count
    // against the transmitter.
    if (portFault) {
        losePort(); // polled again once the port is back
        return;
    }
    if (!answered || !sample) {
        failed(t, checksum);
        return;
    }
    t.failures = 0;
    // Counted from the start of the poll, so its duration does not stretch the cycle: with a 1000
    // ms interval and a poll of 300 ms, the next is due 700 ms after this one ends.
    t.due = began + m_interval;
    const TransmitterSample &taken = sample->transmitters.constFirst();
    t.silent = taken.silent;
    QStringList channels;
    for (const Channel c : std::as_const(t.silent))
        channels << channelName(c);
    m_events.answered(t.address, channels, checksum);
    const FoundTransmitter &found = taken.transmitter;
    const bool planned =
        std::any_of(m_plan.transmitters.begin(), m_plan.transmitters.end(),
                    [&](const FoundTransmitter &p) { return p.address == found.address; });
    if (!planned) {
        m_plan.transmitters << found;
        m_sinks.begin(SampleFeed::Role::Listener, m_plan, sample->time);
    }
    m_sinks.sample(*sample);
}

void BusPoller::retry(PolledTransmitter &t)
{
    // One attempt: at the rate it answered at, or, for one never found, at the next rate.
    const QList<SearchPass> passes = searchPasses(false);
    const bool known = t.rate.has_value();
    // The step grows with each retry and wraps over the five passes: steps 0 to 4 ask at 19200
    // down to 1200, step 5 at 19200 again.
    const BaudRate rate = known ? *t.rate : passes[t.probeStep++ % passes.size()].rate;
    useRate(rate, known ? TimeoutUse::Selected : TimeoutUse::Search);
    const Reply reply = m_session.ask(t.address, QStringLiteral("AD"));
    if (reply.status == Reply::Status::PortFault) {
        losePort();
        return;
    }
    if (answersAddress(reply.textOrEmpty(), t.address.text())) {
        t.rate = rate;
        // Read again: the transmitter that answers may have been replaced meanwhile.
        if (describe(t)) {
            t.failures = 0;
            poll(t);
            return;
        }
    }
    failed(t, !reply.answered() && reply.lastVerdict == ReplyVerdict::BadChecksum);
}

void BusPoller::step(const std::function<bool()> &stop, milliseconds longestWait)
{
    Pacer &pacer = m_session.transaction().pacer();
    const auto waitFor = [&](nanoseconds until) {
        const auto left = std::min<nanoseconds>(until - now(), longestWait);
        // Rounded up, because rounding 0.4 ms down would give a wait of zero and make the caller
        // spin until the due time.
        if (left > nanoseconds::zero()) pacer.runEvents(ceil<milliseconds>(left), stop);
    };
    if (!m_lease) {
        if (now() < m_reopenAt) {
            waitFor(m_reopenAt);
            return;
        }
        if (!openPort()) return;
        if (!m_probed) {
            start();
            return;
        }
    }
    if (!m_probed) {
        start();
        return;
    }
    const nanoseconds t0 = now();
    const int n = static_cast<int>(m_list.size());
    for (int i = 1; i <= n; ++i) {
        // The search starts after the last one served and ends with it, so a transmitter that is
        // due again at once cannot starve the others: with three entries and the cursor at 1, the
        // order is 2, 0, 1.
        const int at = (m_cursor + i) % n;
        PolledTransmitter &t = m_list[at];
        if (t.due > t0) continue;
        m_cursor = at;
        // A known rate with no failures implies that describe() has succeeded, which poll() relies
        // on when it dereferences t.found.
        if (t.rate && t.failures == 0)
            poll(t);
        else
            retry(t);
        return;
    }
    // An empty list has no first entry to take a due time from, so the step waits its longest time
    // instead.
    nanoseconds earliest = m_list.isEmpty() ? t0 + longestWait : m_list.first().due;
    for (const PolledTransmitter &t : m_list)
        earliest = std::min(earliest, t.due);
    waitFor(earliest);
}
