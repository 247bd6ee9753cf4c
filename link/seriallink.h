#pragma once

#include "linesettings.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// How an open (or any other port operation) failed. A port that is missing or held by another
// program is the category both programs answer with their own port message; every other
// failure carries a reason the windows show with the port's name and device path.
enum class PortFault {
    None,
    Unavailable, // missing or held by another program
    Other, // any other failure (no permission, not a serial device, refused settings, I/O error)
};

// The line setting a driver refused when the port was opened or the settings applied.
enum class LineSetting { None, BaudRate, Parity, DataBits, StopBits, FlowControl };

struct PortStatus {
    PortStatus() = default;
    PortStatus(PortFault what, QString text, QString from, QString path = {}, QString why = {})
        : fault(what), message(std::move(text)), source(std::move(from)), device(std::move(path)),
          reason(std::move(why))
    {
    }

    PortFault fault = PortFault::None;
    QString message; // diagnostic text from the driver
    QString source;  // the component's name, as the port error dialog of portprobe shows it
    QString device;  // the device path that was tried; empty when the port maps to none
    QString reason;  // why, in the operator's words (不存在, 没有权限 …); empty if unknown
    LineSetting refused = LineSetting::None; // for PortFault::Other from the line settings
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
    // The line the next open uses (an open port takes it at once). Settings that are not
    // valid leave the previous line and report PortFault::Other.
    virtual PortStatus setLine(const LineSettings &line) = 0;
    virtual LineSettings line() const = 0;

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
    // What the port stands for now (a device path or a serial server's address), as captures
    // name it; empty when the link knows no such name.
    virtual QString mapping() const { return {}; }
};
