#pragma once

#include "clock.h"
#include "commandset.h"
#include "foundtransmitter.h"
#include "linksession.h"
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

// The live reading: takes a transmitter's set of readings and reports every set taken to its
// subscribers (a trend window subscribes here and sends no frame of its own).
class LiveReading
{
public:
    enum class Outcome { Taken, PortFailed, Ended };
    using Observer = std::function<void(const ReadingSet &)>;

    LiveReading(LinkSession &session, const Clock &clock);

    int subscribe(Observer observer); // returns the id to unsubscribe with
    void unsubscribe(int id);

    // Sends the model family's requests in order (inside the caller's lease, or in an opening
    // of its own), handing each reply over as it arrives, then reports the set. A request given
    // up reads as the empty text and the set goes on; the program's end stops it unreported.
    // The codes in `askedOnce` get a single attempt.
    Outcome take(BusAddress address, const QString &model, const QString &channelsText,
                 const QString &pressureUnit, const StepObserver &each = {},
                 const QStringList &askedOnce = {});
    PortStatus portStatus() const { return m_portStatus; }

    // Reports a set taken elsewhere (a patrol sample) to the subscribers.
    void publish(const ReadingSet &set);

private:
    LinkSession &m_session;
    const Clock &m_clock;
    std::map<int, Observer> m_observers;
    int m_nextId = 1;
    PortStatus m_portStatus;
};
