#pragma once

#include "linksession.h"
#include "networkseriallink.h"
#include "routingseriallink.h"
#include "seriallink.h"
#include "transaction.h"
#include "wiretap.h"

#include <QString>
#include <QStringList>

#include <memory>

// The one place that opens a bus: the link to the port, the transaction over it and the session
// over that, for dialtrace's window, portprobe, dialtrace-cli's commands and serve. The link
// kinds themselves (a local device, raw TCP, RFC 2217) are told apart by createSerialLink.

// How a link to one named port is made.
struct LinkOptions {
    NetworkOptions network;
    // A local device asks its driver to hand each reply over at once (serve's polling).
    bool lowLatency = false;
};

// The link of a port named when the program starts: a device path, "tcp://HOST:PORT" or
// "rfc2217://HOST:PORT" (text that is no usable address gives a link whose open says why).
std::unique_ptr<SerialLink> portLink(const QString &devicePathOrUrl, const LinkOptions &options);

// The link of the programs with a port menu: COM1 … COM4 mapped by `mapping` (COM1 first), read
// again at every open, so a mapping the port settings change takes effect at the next one. The
// list must outlive the link.
std::unique_ptr<RoutingSerialLink> mappedPortsLink(const QStringList &mapping,
                                                   const NetworkOptions &network);

// A bus as a program talks to it: its link, the transaction with the program's failure prompt
// (the windows' box, or a policy), its end and its time, the session over that transaction, and
// the bus's one frame tap (the bus monitor while it is open, or a capture file).
class BusConnection
{
public:
    // On a link of the caller's that outlives the bus (the window's mapped ports, tests' fakes).
    BusConnection(SerialLink &link, FailurePrompt &prompt, ProgramExit &exit, Pacer &pacer);
    // On a link of its own.
    BusConnection(std::unique_ptr<SerialLink> link, FailurePrompt &prompt, ProgramExit &exit,
                  Pacer &pacer);
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;
    ~BusConnection();

    SerialLink &link() { return *m_link; }
    const SerialLink &link() const { return *m_link; }
    Transaction &transaction() { return m_transaction; }
    LinkSession &session() { return m_session; }
    const LinkSession &session() const { return m_session; }
    Pacer &pacer() { return m_transaction.pacer(); }

    // Every frame goes to `tap` from now on (none: nothing is built); the tap must outlive its
    // use. A tap set here replaces the capture's.
    void setTap(WireTap *tap);
    // A capture the bus keeps: every frame goes to it from now on.
    void capture(std::unique_ptr<WireTap> capture);

private:
    std::unique_ptr<WireTap> m_capture; // first: it outlives the transaction that taps into it
    std::unique_ptr<SerialLink> m_ownLink;
    SerialLink *m_link;
    Transaction m_transaction;
    LinkSession m_session;
};
