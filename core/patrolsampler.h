#pragma once

#include "linksession.h"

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

// A sample's link on the program's shared session: each transmitter is read under a port lease
// of its own, its requests go through the session's transaction with the session's reply
// time-out. A port another action holds is refused without touching its line.
class SessionSampleLink : public SampleLink
{
public:
    explicit SessionSampleLink(LinkSession &session) : m_session(session) {}
    bool open(const QString &baud) override;
    std::optional<QString> request(const QString &address, const QString &command) override;
    void close() override;

    // Why the port could not be opened during this sample, if it could not.
    const std::optional<PortStatus> &portFailure() const { return m_portFailure; }

private:
    LinkSession &m_session;
    std::optional<PortLease> m_lease; // closes the port on every path, also when the program ends
    std::optional<PortStatus> m_portFailure;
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
