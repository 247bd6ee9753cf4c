#pragma once

#include <QString>

#include <optional>

// The line a serial port runs at: rate, character frame and flow control. The one place where
// the settings text "9600,n,8,1" becomes a value and back; everything past it passes the value.
struct LineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };
    enum class Handshake { None, XOnXOff, RtsCts };

    qint32 baud = 9600;
    int dataBits = 8; // 5 … 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    Handshake handshake = Handshake::None;

    // The transmitters' line: `baud`, no parity, 8 data bits, 1 stop bit, no handshake.
    static LineSettings transmitter(qint32 baud);
    // The transmitters' line at a rate typed as text, taken as the rate field of the settings
    // text is; nullopt where that text would be refused.
    static std::optional<LineSettings> transmitterAt(const QString &baudText);
    // "baud,parity,databits,stopbits" as the serial component takes it, e.g. "9600,n,8,1"
    // (parity n, e, o, m, s in either case; 1.5 stop bits only with 5 data bits); nullopt for
    // text it would refuse. The handshake is not part of the text: none.
    static std::optional<LineSettings> fromText(const QString &text);

    // "9600,n,8,1": the parity as its lower-case letter.
    QString text() const;
    QChar parityLetter() const;   // 'n', 'e', 'o', 'm', 's'
    QString stopBitsText() const; // "1", "1.5", "2"
    // Values a port can be asked for: a positive rate, 5 to 8 data bits, 1.5 stop bits only
    // with 5 data bits.
    bool isValid() const;

    bool operator==(const LineSettings &) const = default;
};
