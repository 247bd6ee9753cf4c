#pragma once

#include <QString>

// What a port number is mapped to: a device path ("/dev/ttyUSB0"), a serial server's raw TCP
// port ("tcp://HOST:PORT", the server's line settings fixed) or a serial server speaking
// Telnet with the COM-PORT-OPTION ("rfc2217://HOST:PORT", line settings set from here).
struct PortAddress {
    enum class Kind { Device, RawTcp, Rfc2217, Invalid };
    Kind kind = Kind::Invalid;
    QString device; // Device
    QString host;   // RawTcp, Rfc2217
    quint16 port = 0;
    QString error; // Invalid: why, in the user's language

    bool isNetwork() const { return kind == Kind::RawTcp || kind == Kind::Rfc2217; }
    static PortAddress parse(const QString &text);
    // The text with a login ("user:password@") written into it replaced by "…@", for messages.
    static QString withoutLogin(const QString &text);
};
