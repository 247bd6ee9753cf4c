#pragma once

#include "networkseriallink.h"
#include "portaddress.h"
#include "seriallink.h"

#include <functional>
#include <memory>

// The one place that turns a mapped port into a link: a device path gets the QSerialPort
// adapter, "tcp://HOST:PORT" a raw TCP link, "rfc2217://HOST:PORT" a Telnet COM-PORT-OPTION
// link. Text that is not a usable address gets a link whose open reports why.
std::unique_ptr<SerialLink> createSerialLink(const QString &mappedPort,
                                             const NetworkOptions &options = {});

// The serial component of the programs: port numbers are mapped (COM1 … COM4) by the function
// given at construction, read again at every open, so a mapping changed while the program runs
// takes effect at the next open. Each mapping gets its link from createSerialLink; the port
// number and line settings follow it from link to link.
class RoutingSerialLink : public SerialLink
{
public:
    using MappingFor = std::function<QString(int portNumber)>;
    explicit RoutingSerialLink(MappingFor mappingFor, NetworkOptions options = {});
    ~RoutingSerialLink() override;

    void setCommPort(int number) override;
    int commPort() const override { return m_commPort; }
    PortStatus setLine(const LineSettings &line) override;
    LineSettings line() const override { return m_line; }

    PortStatus open() override;
    void close() override;
    bool isOpen() const override;

    bool discardBuffers() override;
    bool output(const QByteArray &bytes) override;
    std::optional<QByteArray> input() override;
    WaitResult waitForInput(int timeoutMs) override;

    bool lineSettingsFixed() const override;
    int extraTimeoutMs() const override;
    QString mapping() const override;

    void setNetworkOptions(const NetworkOptions &options);
    // What the current port number is mapped to now.
    QString mappedPort() const;

private:
    // The link for the current mapping; a closed link whose mapping changed is replaced. An
    // open link is kept whatever the mapping says now.
    SerialLink &current() const;
    SerialLink *currentIfOpen() const;

    MappingFor m_mappingFor;
    NetworkOptions m_options;
    // Made on demand for the mapping it was made from, also by the const questions about the
    // line (lineSettingsFixed, extraTimeoutMs): the link that knows the answer gives it.
    mutable std::unique_ptr<SerialLink> m_link;
    mutable QString m_linkMapping;
    int m_commPort = 1;
    LineSettings m_line;
};
