#pragma once

#include "rfc2217.h"
#include "seriallink.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <memory>

struct NetworkOptions {
    int extraTimeoutMs = 20;     // added to every reply time-out
    int connectTimeoutMs = 3000; // connecting and the server's answers while opening
};

// A serial line behind a serial server on the network: raw TCP (the server's line settings are
// fixed; settings are kept and accepted but reach no line) or Telnet with the COM-PORT-OPTION
// (rate, data bits, parity, stop bits and flow control set on the server's line at every open
// and change). Each open connects anew, each close disconnects: a lost connection is a port
// fault until the next open. Waits block on the socket without handling events.
class NetworkSerialLink : public SerialLink
{
public:
    enum class Protocol { RawTcp, Rfc2217 };
    NetworkSerialLink(QString host, quint16 port, Protocol protocol, NetworkOptions options = {});
    ~NetworkSerialLink() override;

    void setCommPort(int number) override { m_commPort = number; }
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

    bool lineSettingsFixed() const override { return m_protocol == Protocol::RawTcp; }
    int extraTimeoutMs() const override { return m_options.extraTimeoutMs; }
    QString mapping() const override;

    Protocol protocol() const { return m_protocol; }
    // The rate the server last acknowledged (RFC 2217), 0 before any.
    quint32 acknowledgedBaud() const;

private:
    bool connected() const;
    // Moves what the socket holds into m_data, answering option traffic.
    void pump();
    void acknowledgeAtOnce();
    bool send(const QByteArray &wire);
    PortStatus applyLine();
    // Waits on the socket, taking in line data and option traffic, until `done` holds, the
    // time is up or the connection is lost.
    bool waitFor(const std::function<bool()> &done, int timeoutMs);
    PortStatus fault(PortFault kind, const QString &message) const;

    QString m_host;
    quint16 m_port;
    Protocol m_protocol;
    NetworkOptions m_options;
    std::unique_ptr<QTcpSocket> m_socket;
    Rfc2217::Decoder m_decoder;
    QByteArray m_data; // line data received and not yet read
    // Line data received since the last request (or the connection): a reply is a few dozen
    // bytes, so more than maxLineData is a server flooding the line.
    qsizetype m_lineData = 0;
    static constexpr qsizetype maxLineData = 64 * 1024;
    // Drops the connection of a server that broke the protocol; the port faults until reopened.
    void dropBrokenServer(const char *why);
    int m_commPort = 1;
    LineSettings m_line;
};
