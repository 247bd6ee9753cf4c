/*
 * Takes one transmitter's readings through an Acquisition, hands them to the sinks as a sample,
 * and shapes such samples for display. A port failure or the program's end returns from take
 * before the sinks are fed. readingSetOf adds the pressure difference to a sample's readings, and
 * liveColumns lays the set out as columns.
 */
#include "livereading.h"

#include "acquisition.h"
#include "numberformat.h"

QString pressureDifference(const QString &p1, const QString &p2)
{
    const auto a = parseDecimal(p1);
    const auto b = parseDecimal(p2);
    if (!a || !b) return {};
    // Rounding to single hides the noise of the double subtraction: "0.3" minus "0.1" is
    // 0.19999999999999998 as a double but "0.2" here.
    return shortestSingle(static_cast<float>(*a - *b));
}

ReadingSet readingSetOf(const TransmitterSample &sample, const QDateTime &time)
{
    ReadingSet set{
        sample.transmitter.address, sample.transmitter.family, sample.readings, {}, time};
    QString p1, p2;
    bool two = false;
    for (const ChannelReading &r : sample.readings) {
        if (r.channel == Channel::P1) p1 = r.received;
        if (r.channel == Channel::P2) {
            p2 = r.received;
            two = true;
        }
    }
    // With a P2 channel the difference is set even if a reading failed; it is then an empty text,
    // so the P1-P2 column stays in place.
    if (two) set.difference = pressureDifference(p1, p2);
    return set;
}

QList<LiveColumn> liveColumns(const ReadingSet &set)
{
    QList<LiveColumn> columns;
    QString pressureUnit;
    for (const ChannelReading &r : set.readings) {
        columns.append({r.name(), r.received, r.unit});
        if (r.channel == Channel::P1) pressureUnit = r.unit;
    }
    if (set.difference) columns.append({QStringLiteral("P1-P2"), *set.difference, pressureUnit});
    return columns;
}

LiveReading::LiveReading(LinkSession &session, const Clock &clock)
    : m_session(session), m_clock(clock)
{
}

LiveReading::Outcome LiveReading::take(const FoundTransmitter &t, const StepObserver &each,
                                       const QList<Channel> &askedOnce)
{
    // The live reading talks at the line the read-back (or the caller's lease) set.
    Acquisition acquisition(m_session);
    const Acquisition::TransmitterReading reading =
        acquisition.readTransmitter(t, LineUse::AsSet, each, askedOnce);
    if (reading.outcome == Acquisition::Outcome::PortFailed) {
        // Written only on this path, so portStatus describes the latest port failure, not the
        // latest take.
        m_portStatus = reading.port;
        return Outcome::PortFailed;
    }
    if (reading.outcome == Acquisition::Outcome::Ended) return Outcome::Ended;
    if (!m_sinks.empty()) // nobody listening costs no set
        m_sinks.sample(Sample{m_clock.now(), {reading.sample}});
    return Outcome::Taken;
}
