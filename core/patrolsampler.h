#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One transmitter of the patrol as a sample reads it.
struct SampledTransmitter {
    QString address;      // two digits
    QString baud;         // "9600": the sample opens the port at the transmitter's own rate
    QString model;        // decides the requests, looked up afresh for every sample
    QString channelsText; // "2" means two channels
};

// What a sample needs of the bus. The window implements it on its transaction (with the
// specified prompt); a program without a window on its own.
class SampleLink
{
public:
    virtual ~SampleLink();
    // Called before each transmitter is read ("正在进行巡检...地址：").
    virtual void reading(const QString &address) { Q_UNUSED(address); }
    // Opens the port at the rate for one transmitter; false when it cannot be opened (the link
    // has reported it). The fields of that transmitter and the rest of the sample stay empty.
    virtual bool open(const QString &baud) = 0;
    // One request "$" + address + command; the reply's data, the empty text after a failure
    // that was let pass, or nullopt when the program is to end at once.
    virtual std::optional<QString> request(const QString &address, const QString &command) = 0;
    virtual void close() = 0;
};

// Takes one sample: reads every transmitter in order and builds the record's sample line.
class PatrolSampler
{
public:
    explicit PatrolSampler(SampleLink &link) : m_link(link) {}
    // The sample line for the moment `when`; nullopt when the program is to end (nothing of
    // this sample is written then).
    std::optional<QString> sample(const QList<SampledTransmitter> &transmitters,
                                  const QDateTime &when);

private:
    SampleLink &m_link;
};
