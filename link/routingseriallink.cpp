/*
 * Forwards serial calls to a link that is built on demand from the text the port number is mapped
 * to. The port number and line settings are kept here as well as in the link, so a replacement
 * link can be given both. Opening and the questions about the line go through current(), which may
 * build or replace a closed link. Reading, writing, discarding and waiting go through
 * currentIfOpen(), which never builds one, so they report a fault until open() has succeeded.
 */
#include "routingseriallink.h"

#include "serialportadapter.h"

namespace
{
// Leaves the status's reason empty, so portFaultText falls back on this message.
PortStatus invalidLine(const LineSettings &line)
{
    return {PortFault::Other, QStringLiteral("invalid settings: %1").arg(line.text()),
            QStringLiteral("MSComm1")};
}

// A mapping that names no usable port: it can be chosen, and every open says why not.
class UnusableLink : public SerialLink
{
public:
    explicit UnusableLink(QString reason) : m_reason(std::move(reason)) {}
    void setCommPort(int number) override { m_commPort = number; }
    int commPort() const override { return m_commPort; }
    PortStatus setLine(const LineSettings &line) override
    {
        if (!line.isValid()) return invalidLine(line);
        m_line = line;
        return {};
    }
    LineSettings line() const override { return m_line; }
    PortStatus open() override
    {
        return {PortFault::Unavailable, m_reason, QStringLiteral("MSComm1")};
    }
    void close() override {}
    bool isOpen() const override { return false; }
    bool discardBuffers() override { return false; }
    bool output(const QByteArray &) override { return false; }
    std::optional<QByteArray> input() override { return std::nullopt; }
    WaitResult waitForInput(int) override { return WaitResult::Failed; }

private:
    QString m_reason;
    LineSettings m_line;
    int m_commPort = 1;
};
} // namespace

std::unique_ptr<SerialLink> createSerialLink(const QString &mappedPort,
                                             const NetworkOptions &options)
{
    const PortAddress address = PortAddress::parse(mappedPort);
    switch (address.kind) {
    case PortAddress::Kind::Device: {
        const QString device = address.device;
        // The adapter's port number is ignored: this link stays tied to one device, and a changed
        // mapping gets a new link from current() instead.
        return std::make_unique<SerialPortAdapter>([device](int) { return device; });
    }
    case PortAddress::Kind::RawTcp:
        return std::make_unique<NetworkSerialLink>(address.host, address.port,
                                                   NetworkSerialLink::Protocol::RawTcp, options);
    case PortAddress::Kind::Rfc2217:
        return std::make_unique<NetworkSerialLink>(address.host, address.port,
                                                   NetworkSerialLink::Protocol::Rfc2217, options);
    case PortAddress::Kind::Invalid:
        break;
    }
    // An invalid address still yields an object, so current() can dereference the result without a
    // null check.
    return std::make_unique<UnusableLink>(address.error);
}

RoutingSerialLink::RoutingSerialLink(MappingFor mappingFor, NetworkOptions options)
    : m_mappingFor(std::move(mappingFor)), m_options(options)
{
}

RoutingSerialLink::~RoutingSerialLink() = default;

QString RoutingSerialLink::mappedPort() const
{
    return m_mappingFor ? m_mappingFor(m_commPort) : QString();
}

void RoutingSerialLink::setNetworkOptions(const NetworkOptions &options)
{
    m_options = options;
    // current() compares only the mapping text, so a closed link left here would be reused with
    // the old options.
    if (!isOpen()) m_link.reset(); // the next link is made with them
}

SerialLink &RoutingSerialLink::current() const
{
    // Checked before the mapping is read, so a remap cannot destroy a link in use. If COM1 moves
    // from /dev/ttyUSB0 to /dev/ttyUSB1 while open, ttyUSB0 stays in use until close(), and the
    // next open() builds a link for ttyUSB1.
    if (m_link && m_link->isOpen()) return *m_link;
    const QString mapping = mappedPort();
    // Text decides, not the port number: two numbers mapped to the same path share the closed
    // link.
    if (!m_link || mapping != m_linkMapping) {
        m_link = createSerialLink(mapping, m_options);
        m_linkMapping = mapping;
        m_link->setCommPort(m_commPort);
        m_link->setLine(m_line);
    }
    return *m_link;
}

SerialLink *RoutingSerialLink::currentIfOpen() const
{
    return m_link && m_link->isOpen() ? m_link.get() : nullptr;
}

void RoutingSerialLink::setCommPort(int number)
{
    m_commPort = number;
    // current() hands the number only to a new link, so an existing one must be told here.
    if (m_link) m_link->setCommPort(number);
}

PortStatus RoutingSerialLink::setLine(const LineSettings &line)
{
    // Checked here because there may be no link yet to refuse the settings; the previous line is
    // kept.
    if (!line.isValid()) return invalidLine(line);
    m_line = line;
    return m_link ? m_link->setLine(line) : PortStatus{};
}

PortStatus RoutingSerialLink::open()
{
    return current().open();
}

void RoutingSerialLink::close()
{
    // The closed link is kept, and current() reuses it while the mapping stays the same.
    if (m_link) m_link->close();
}

bool RoutingSerialLink::isOpen() const
{
    return currentIfOpen() != nullptr;
}

bool RoutingSerialLink::discardBuffers()
{
    SerialLink *link = currentIfOpen();
    return link && link->discardBuffers();
}

bool RoutingSerialLink::output(const QByteArray &bytes)
{
    SerialLink *link = currentIfOpen();
    return link && link->output(bytes);
}

std::optional<QByteArray> RoutingSerialLink::input()
{
    SerialLink *link = currentIfOpen();
    return link ? link->input() : std::nullopt;
}

WaitResult RoutingSerialLink::waitForInput(int timeoutMs)
{
    SerialLink *link = currentIfOpen();
    return link ? link->waitForInput(timeoutMs) : WaitResult::Failed;
}

bool RoutingSerialLink::lineSettingsFixed() const
{
    return current().lineSettingsFixed();
}

int RoutingSerialLink::extraTimeoutMs() const
{
    return current().extraTimeoutMs();
}

QString RoutingSerialLink::mapping() const
{
    // An open link keeps the mapping it was made from, whatever the settings say now.
    return currentIfOpen() ? m_linkMapping : mappedPort();
}
