#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include <optional>

// Telnet with the COM-PORT-OPTION (RFC 2217): what a client sends to set a serial server's
// line, and a decoder that splits what the server sends into line data and option traffic.
// Plain functions and a small state machine, so the network link only moves bytes.
namespace Rfc2217
{

enum : quint8 {
    Se = 240,
    Sb = 250,
    Will = 251,
    Wont = 252,
    Do = 253,
    Dont = 254,
    Iac = 255,
};

enum Option : quint8 {
    Binary = 0,
    SuppressGoAhead = 3,
    ComPort = 44,
};

// Client-to-server commands of the COM-PORT-OPTION; the server answers each with the code
// plus 100 and the value it has set.
enum Command : quint8 {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    PurgeData = 12,
};
inline constexpr quint8 ServerOffset = 100;

enum Parity : quint8 {
    ParityNone = 1,
    ParityOdd = 2,
    ParityEven = 3,
    ParityMark = 4,
    ParitySpace = 5
};
enum StopSize : quint8 { StopOne = 1, StopTwo = 2, StopOneAndHalf = 3 };
enum Control : quint8 {
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    DtrOn = 8,
    RtsOn = 11,
};

// Line data as it goes on the wire: every 0xFF doubled.
QByteArray escapeData(const QByteArray &data);
// IAC SB COM-PORT-OPTION command value… IAC SE, the value escaped.
QByteArray subnegotiation(quint8 command, const QByteArray &value);
QByteArray setBaudRate(quint32 baud);
QByteArray setByte(quint8 command, quint8 value);
QByteArray negotiate(quint8 verb, quint8 option);

// Splits the server's stream. Keeps the options each side has agreed to and the values the
// server acknowledged; answers the server's requests for options this client does not know
// with a refusal, once.
class Decoder
{
public:
    struct Result {
        QByteArray data;       // line data, unescaped
        QByteArray reply;      // what the client must send back
        bool overlong = false; // a subnegotiation ran past maxSubnegotiation: a broken peer
    };
    // No option this client knows needs more; a longer one is never answered.
    static constexpr qsizetype maxSubnegotiation = 1024;
    Result feed(const QByteArray &bytes);

    // The server has agreed (DO) or refused (DONT) the client's WILL of an option.
    std::optional<bool> serverAccepts(quint8 option) const;
    // The server will send binary (no CR NUL padding to strip).
    bool serverBinary() const { return m_serverWill.value(Binary, false); }
    // The value the server acknowledged for a command (its code without the offset).
    std::optional<QByteArray> acknowledged(quint8 command) const;
    void forgetAcknowledgement(quint8 command) { m_acks.remove(command); }

private:
    void option(quint8 verb, quint8 option, QByteArray &reply);
    void subnegotiationDone();

    enum class State { Data, Iac, Verb, Sub, SubIac };
    State m_state = State::Data;
    bool m_afterCr = false; // a NUL after CR is padding unless the server sends binary
    quint8 m_verb = 0;
    QByteArray m_sub;
    QMap<quint8, bool> m_serverDo;   // answers to the client's WILL
    QMap<quint8, bool> m_serverWill; // the server's own WILL/WONT
    QMap<int, bool> m_refused;       // (verb, option) pairs this client has already refused
    QMap<quint8, QByteArray> m_acks;
};

} // namespace Rfc2217
