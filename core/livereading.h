#pragma once

#include "clock.h"
#include "commandset.h"
#include "foundtransmitter.h"
#include "linksession.h"
#include "samplefeed.h"
#include "transmitterclient.h"
#include "values.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <optional>

// P1 minus P2 as the live display writes it: the double difference rounded to single
// precision, shortest form. Empty when either reading is not a number.
QString pressureDifference(const QString &p1, const QString &p2);

// One set of readings of one transmitter, in request order.
struct ReadingSet {
    BusAddress address;
    ModelFamily family = ModelFamily::Other;
    QList<ChannelReading> readings;
    std::optional<QString> difference; // P1 minus P2, where the model has two pressure channels
    QDateTime time;
};

// The set of one transmitter's sample, taken at `time`.
ReadingSet readingSetOf(const TransmitterSample &sample, const QDateTime &time);

// A column of the live display: each reading, then "P1-P2" where the set has the difference.
struct LiveColumn {
    QString name; // "P1", "T1", "P2", "T2", "P1-P2"
    QString text; // the reply's data, or the difference
    QString unit;
};
QList<LiveColumn> liveColumns(const ReadingSet &set);

// The live reading: takes a transmitter's set of readings and hands every set taken to its
// sinks as a sample of that one transmitter (the window's live trend and the poller's sinks
// plug in here and send no frame of their own).
class LiveReading
{
public:
    enum class Outcome { Taken, PortFailed, Ended };

    LiveReading(LinkSession &session, const Clock &clock);

    SampleFeed &sinks() { return m_sinks; }

    // Sends the model family's requests in order (inside the caller's lease, or in an opening
    // of its own), handing each reply over as it arrives, then reports the set. A request given
    // up reads as the empty text and the set goes on; the program's end stops it unreported.
    // The channels in `askedOnce` get a single attempt.
    // The transmitter's rate is not used: the reading talks at the line in force.
    Outcome take(const FoundTransmitter &transmitter, const StepObserver &each = {},
                 const QList<Channel> &askedOnce = {});
    PortStatus portStatus() const { return m_portStatus; }

private:
    LinkSession &m_session;
    const Clock &m_clock;
    SampleFeed m_sinks;
    PortStatus m_portStatus;
};
