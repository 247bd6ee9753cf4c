#include "livereading.h"

#include "acquisition.h"
#include "numberformat.h"

QString pressureDifference(const QString &p1, const QString &p2)
{
    const auto a = parseDecimal(p1);
    const auto b = parseDecimal(p2);
    if (!a || !b) return {};
    return shortestSingle(static_cast<float>(*a - *b));
}

QString channelName(const QString &code)
{
    const QString number =
        code.endsWith(QLatin1Char('0')) ? QStringLiteral("1") : QStringLiteral("2");
    return (code.startsWith(QLatin1String("RT")) ? QStringLiteral("T") : QStringLiteral("P")) +
           number;
}

ReadingSet makeReadingSet(BusAddress address, const QString &model, const QString &channelsText,
                          const QString &pressureUnit, const QStringList &values,
                          const QDateTime &time)
{
    ReadingSet set{address, familyOf(model), {}, time};
    const QStringList codes = readingCommands(model, channelsText);
    QString p1, p2;
    for (int i = 0; i < codes.size(); ++i) {
        const QString value = values.value(i);
        const bool temperature = codes[i].startsWith(QLatin1String("RT"));
        set.readings.append(
            {channelName(codes[i]), value, temperature ? QStringLiteral("℃") : pressureUnit});
        if (codes[i] == QLatin1String("RP0"))
            p1 = value;
        else if (codes[i] == QLatin1String("RP1"))
            p2 = value;
    }
    if (codes.contains(QStringLiteral("RP1")))
        set.readings.append({QStringLiteral("P1-P2"), pressureDifference(p1, p2), pressureUnit});
    return set;
}

LiveReading::LiveReading(LinkSession &session, const Clock &clock)
    : m_session(session), m_clock(clock)
{
}

int LiveReading::subscribe(Observer observer)
{
    const int id = m_nextId++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void LiveReading::unsubscribe(int id)
{
    m_observers.erase(id);
}

void LiveReading::publish(const ReadingSet &set)
{
    // A copy: an observer may unsubscribe while being told.
    const std::map<int, Observer> observers = m_observers;
    for (const auto &[id, observer] : observers)
        if (observer) observer(set);
}

LiveReading::Outcome LiveReading::take(BusAddress address, const QString &model,
                                       const QString &channelsText, const QString &pressureUnit,
                                       const StepObserver &each, const QStringList &askedOnce)
{
    // The live reading talks at the line the read-back (or the caller's lease) set.
    const FoundTransmitter t = describedTransmitter(
        address,
        baudFromText(QString::number(m_session.port().line().baud)).value_or(BaudRate::B9600),
        model, channelsText, pressureUnit);
    Acquisition acquisition(m_session);
    const Acquisition::TransmitterReading reading =
        acquisition.readTransmitter(t, LineUse::AsSet, each, askedOnce);
    if (reading.outcome == Acquisition::Outcome::PortFailed) {
        m_portStatus = reading.port;
        return Outcome::PortFailed;
    }
    if (reading.outcome == Acquisition::Outcome::Ended) return Outcome::Ended;
    if (!m_observers.empty()) { // nobody listening costs no set
        QStringList values;
        for (const PatrolReading &r : reading.sample.readings)
            values << r.received;
        publish(makeReadingSet(address, model, channelsText, pressureUnit, values, m_clock.now()));
    }
    return Outcome::Taken;
}
