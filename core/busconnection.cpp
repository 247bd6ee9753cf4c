/*
 * Makes the links to ports and joins a link, the transaction over it and the session over that
 * into one bus.
 */
#include "busconnection.h"

#include "serialportadapter.h"

std::unique_ptr<SerialLink> portLink(const QString &devicePathOrUrl, const LinkOptions &options)
{
    std::unique_ptr<SerialLink> link = createSerialLink(devicePathOrUrl, options.network);
    // A link of another kind gives null here, and the low-latency option is passed over.
    if (auto *serial = dynamic_cast<SerialPortAdapter *>(link.get()))
        serial->setLowLatency(options.lowLatency);
    return link;
}

std::unique_ptr<RoutingSerialLink> mappedPortsLink(const QStringList &mapping,
                                                   const NetworkOptions &network)
{
    // Port 1 reads entry 0; a number outside the list gives an empty name.
    return std::make_unique<RoutingSerialLink>(
        [&mapping](int portNumber) { return mapping.value(portNumber - 1); }, network);
}

BusConnection::BusConnection(SerialLink &link, FailurePrompt &prompt, ProgramExit &exit,
                             Pacer &pacer)
    : m_link(&link), m_transaction(link, prompt, exit, pacer), m_session(m_transaction)
{
}

// The transaction must use m_link, because `link` is empty after the move. This relies on both
// link members being declared before it.
BusConnection::BusConnection(std::unique_ptr<SerialLink> link, FailurePrompt &prompt,
                             ProgramExit &exit, Pacer &pacer)
    : m_ownLink(std::move(link)), m_link(m_ownLink.get()),
      m_transaction(*m_link, prompt, exit, pacer), m_session(m_transaction)
{
}

BusConnection::~BusConnection() = default;

void BusConnection::setTap(WireTap *tap)
{
    m_transaction.setTap(tap);
}

void BusConnection::capture(std::unique_ptr<WireTap> capture)
{
    // The assignment destroys any earlier capture, so the transaction must be given the new one
    // straight after.
    m_capture = std::move(capture);
    m_transaction.setTap(m_capture.get());
}
