/*
 * Carries serial requests and replies over one TCP socket, using blocking waits instead of an
 * event loop. Incoming bytes pass through pump(), which in RFC 2217 mode separates line data from
 * option traffic, and gather in m_data until input() hands them over. A socket whose connection
 * was lost is kept and still counts as open, so open() connects anew only after close(). Changed
 * line settings reach the server through applyLine(), both while opening and on a later setLine().
 */
#include "networkseriallink.h"

#include <QLoggingCategory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcNet, "dialtrace.net", QtWarningMsg)

using namespace Rfc2217;

NetworkSerialLink::NetworkSerialLink(QString host, quint16 port, Protocol protocol,
                                     NetworkOptions options)
    : m_host(std::move(host)), m_port(port), m_protocol(protocol), m_options(options)
{
}

NetworkSerialLink::~NetworkSerialLink()
{
    close();
}

PortStatus NetworkSerialLink::fault(PortFault kind, const QString &message) const
{
    return {kind, QStringLiteral("%1:%2: %3").arg(m_host).arg(m_port).arg(message),
            QStringLiteral("MSComm1")};
}

// Invalid settings are refused before m_line changes, so the old line stays in force. While the
// link is closed the new line is only stored, and open() sends it.
PortStatus NetworkSerialLink::setLine(const LineSettings &line)
{
    if (!line.isValid())
        return fault(PortFault::Other, QStringLiteral("invalid settings: %1").arg(line.text()));
    m_line = line;
    if (isOpen() && m_protocol == Protocol::Rfc2217) return applyLine();
    return {};
}

bool NetworkSerialLink::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool NetworkSerialLink::isOpen() const
{
    return m_socket != nullptr;
}

PortStatus NetworkSerialLink::open()
{
    if (m_socket) return {};
    m_socket = std::make_unique<QTcpSocket>();
    // Option answers, unread bytes and the flood count belong to one connection, so none may carry
    // over to the next.
    m_decoder = Decoder();
    m_data.clear();
    m_lineData = 0;
    m_socket->connectToHost(m_host, m_port);
    if (!m_socket->waitForConnected(m_options.connectTimeoutMs)) {
        const QString reason = m_socket->errorString();
        m_socket->abort();
        m_socket.reset();
        qCDebug(lcNet) << "connect" << m_host << m_port << "failed:" << reason;
        return fault(PortFault::Unavailable, reason);
    }
    // Without this the system could hold back a short frame to merge it with later bytes, using up
    // part of the reply time-out.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_protocol == Protocol::Rfc2217) {
        send(negotiate(Will, ComPort) + negotiate(Will, Binary) + negotiate(Do, Binary) +
             negotiate(Will, SuppressGoAhead) + negotiate(Do, SuppressGoAhead));
        // Only the answer about ComPort decides whether opening goes on: an empty optional means
        // no answer yet, false a refusal.
        const bool answered =
            waitFor([this] { return m_decoder.serverAccepts(ComPort).has_value(); },
                    m_options.connectTimeoutMs);
        if (!answered || !*m_decoder.serverAccepts(ComPort)) {
            // Read before close(), which destroys the socket and would make every failure look
            // like a lost connection.
            const bool lost = !connected();
            close();
            return fault(lost ? PortFault::Unavailable : PortFault::Other,
                         lost ? QStringLiteral("the server closed the connection")
                              : QStringLiteral("the server does not accept the COM-PORT-OPTION"));
        }
        const PortStatus status = applyLine();
        if (!status.ok()) {
            close();
            return status;
        }
    }
    qCDebug(lcNet) << "connected" << m_host << m_port << m_line.text();
    return {};
}

PortStatus NetworkSerialLink::applyLine()
{
    quint8 parity = ParityNone;
    switch (m_line.parity) {
    case LineSettings::Parity::Odd:
        parity = ParityOdd;
        break;
    case LineSettings::Parity::Even:
        parity = ParityEven;
        break;
    case LineSettings::Parity::Mark:
        parity = ParityMark;
        break;
    case LineSettings::Parity::Space:
        parity = ParitySpace;
        break;
    case LineSettings::Parity::None:
        break;
    }
    const quint8 stop = m_line.stopBits == LineSettings::StopBits::Two          ? StopTwo
                        : m_line.stopBits == LineSettings::StopBits::OneAndHalf ? StopOneAndHalf
                                                                                : StopOne;
    const quint8 flow = m_line.handshake == LineSettings::Handshake::XOnXOff  ? FlowXonXoff
                        : m_line.handshake == LineSettings::Handshake::RtsCts ? FlowHardware
                                                                              : FlowNone;
    // An acknowledgement left from an earlier rate change would end the wait below at once, before
    // the server has answered for the new rate.
    m_decoder.forgetAcknowledgement(SetBaudRate);
    // Some RS-485 converters draw their power from DTR, as on a local adapter. Servers need not
    // acknowledge the modem-control lines (ser2net does not for a pseudo-terminal): only the
    // rate's acknowledgement is awaited, so the next frame goes out at the new rate.
    if (!send(setBaudRate(quint32(m_line.baud)) + setByte(SetDataSize, quint8(m_line.dataBits)) +
              setByte(SetParity, parity) + setByte(SetStopSize, stop) + setByte(SetControl, flow) +
              setByte(SetControl, DtrOn)))
        return fault(PortFault::Other, QStringLiteral("the connection was lost"));
    // Silence on a live connection is no fault: once the time is up it is logged and the line
    // counts as set.
    if (!waitFor([this] { return m_decoder.acknowledged(SetBaudRate).has_value(); },
                 m_options.connectTimeoutMs)) {
        if (!connected()) return fault(PortFault::Other, QStringLiteral("the connection was lost"));
        qCDebug(lcNet) << "no acknowledgement of the rate" << m_line.baud;
    }
    return {};
}

quint32 NetworkSerialLink::acknowledgedBaud() const
{
    const auto value = m_decoder.acknowledged(SetBaudRate);
    if (!value || value->size() != 4) return 0;
    quint32 baud = 0;
    // The most significant byte comes first: hex 00 00 25 80 gives 37 after the third byte, then
    // 37 * 256 + 128 = 9600.
    for (const char c : *value)
        baud = (baud << 8) | quint8(c);
    return baud;
}

void NetworkSerialLink::pump()
{
    if (!m_socket) return;
    // Takes what the system holds now without waiting.
    if (m_socket->bytesAvailable() == 0 && connected()) m_socket->waitForReadyRead(0);
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty()) return;
    if (m_protocol == Protocol::RawTcp) {
        m_data += bytes;
        // The count keeps growing when input() or discardBuffers() empties m_data, so the bound
        // covers everything since the last request, however often the caller reads.
        m_lineData += bytes.size();
        if (m_lineData > maxLineData) dropBrokenServer("line data over the bound");
        return;
    }
    const Decoder::Result result = m_decoder.feed(bytes);
    if (result.overlong) return dropBrokenServer("an overlong subnegotiation");
    m_data += result.data;
    m_lineData += result.data.size();
    if (m_lineData > maxLineData) return dropBrokenServer("line data over the bound");
    if (!result.reply.isEmpty()) send(result.reply);
}

// The socket is aborted but not destroyed: with m_data empty and connected() false, the next
// input() reports a fault, while isOpen() stays true until close().
void NetworkSerialLink::dropBrokenServer(const char *why)
{
    qCDebug(lcNet) << "dropping the connection to" << m_host << m_port << ":" << why;
    m_data.clear();
    m_socket->abort();
}

bool NetworkSerialLink::send(const QByteArray &wire)
{
    if (!connected()) return false;
    if (m_socket->write(wire) != wire.size()) return false;
    // write() may only queue the bytes, so they are pushed out here. A wait of one second without
    // progress ends the send as failed.
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(1000)) return false;
    }
    return connected();
}

bool NetworkSerialLink::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pump();
        // Asked before the connection and the clock are checked, so bytes that came just before a
        // loss still count, and a time-out of 0 still takes in what has already arrived.
        if (done()) return true;
        const qint64 remaining = timeoutMs - clock.elapsed();
        if (!connected() || remaining <= 0) return false;
        if (!m_socket->waitForReadyRead(int(remaining)) && connected() &&
            clock.elapsed() < timeoutMs)
            return false; // no spinning on a socket that fails to wait
    }
}

void NetworkSerialLink::close()
{
    if (!m_socket) return;
    if (connected()) {
        // Closing a TCP socket with unread bytes can reset the connection, so they are taken out
        // first.
        m_socket->readAll();
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(100);
    }
    m_socket->abort();
    m_socket.reset();
    m_data.clear();
    qCDebug(lcNet) << "closed" << m_host << m_port;
}

bool NetworkSerialLink::discardBuffers()
{
    if (!m_socket) return false;
    // Bytes still held by the system are pulled in first; otherwise they would surface after the
    // discard and be read as part of the next reply.
    pump();
    m_data.clear();
    return connected();
}

bool NetworkSerialLink::output(const QByteArray &bytes)
{
    if (!m_socket) return false;
    m_lineData = 0;
    return send(m_protocol == Protocol::Rfc2217 ? escapeData(bytes) : bytes);
}

std::optional<QByteArray> NetworkSerialLink::input()
{
    if (!m_socket) return std::nullopt;
    pump();
    // Bytes received before a loss are handed over first; the fault shows once m_data is empty.
    if (m_data.isEmpty() && !connected()) return std::nullopt;
    return std::exchange(m_data, QByteArray());
}

WaitResult NetworkSerialLink::waitForInput(int timeoutMs)
{
    if (!m_socket) return WaitResult::Failed;
    if (waitFor([this] { return !m_data.isEmpty(); }, timeoutMs)) return WaitResult::Ready;
    // A lost connection ends the attempt at once rather than timing out.
    return connected() ? WaitResult::TimedOut : WaitResult::Failed;
}

QString NetworkSerialLink::mapping() const
{
    // A host that contains colons is bracketed to keep the port's colon distinct.
    const QString host =
        m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host;
    return (m_protocol == Protocol::RawTcp ? QStringLiteral("tcp://")
                                           : QStringLiteral("rfc2217://")) +
           host + QLatin1Char(':') + QString::number(m_port);
}
