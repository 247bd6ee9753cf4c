#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How an open (or any other port operation) failed. The serial component of the original
// tools raised error numbers above 8000 for a port that is missing, in use or not permitted;
// callers show their own message for that category and pass over everything else.
enum class PortFault {
    None,
    Unavailable, // missing, busy or forbidden: the component's own error
    Other,       // any other failure (refused settings, I/O error)
};

struct PortStatus {
    PortFault fault = PortFault::None;
    QString message; // diagnostic text from the driver
    QString source;  // the component's name, as the port error dialog of portprobe shows it
    bool ok() const { return fault == PortFault::None; }
};

enum class WaitResult { Ready, TimedOut, Failed };

// The members of the serial component that the programs use. One implementation drives a
// real device through QSerialPort; tests substitute scripted ports.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    virtual void setCommPort(int number) = 0; // 1 = COM1 … 4 = COM4
    virtual int commPort() const = 0;
    // "baud,parity,databits,stopbits", e.g. "9600,n,8,1". Refused text leaves the
    // previous settings and reports PortFault::Other.
    virtual PortStatus setSettings(const QString &settings) = 0;
    virtual QString settings() const = 0;
    virtual void setHandshaking(int mode) = 0; // 0 none, 1 XOn/XOff, 2 RTS/CTS

    virtual PortStatus open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Buffer members: they need an open port and report false (a fault) otherwise.
    virtual bool discardBuffers() = 0;
    virtual bool output(const QByteArray &bytes) = 0;
    // Everything received since the last read, possibly nothing; nullopt on a fault.
    virtual std::optional<QByteArray> input() = 0;
    // Blocks without handling any event until input is there, the time is up or the port
    // fails (a vanished device fails at once, it does not time out).
    virtual WaitResult waitForInput(int timeoutMs) = 0;

    // A serial server reached over raw TCP keeps its own line settings: a rate set here is
    // accepted but never reaches the line.
    virtual bool lineSettingsFixed() const { return false; }
    // Added to every reply time-out: the network's delay for a port behind a serial server,
    // nothing for a local device.
    virtual int extraTimeoutMs() const { return 0; }
};
