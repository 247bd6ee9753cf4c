/*
 * Builds the Telnet messages that set a serial server's line and decodes the stream that comes
 * back. The builders return finished byte strings and keep no state. Decoder::feed() runs a
 * byte-by-byte state machine that sorts its input into line data, option requests and
 * subnegotiations, and hands back the data with the replies to send. Option answers and
 * acknowledged values stay in the decoder, where serverAccepts() and acknowledged() read them
 * between feeds.
 */
#include "rfc2217.h"

namespace Rfc2217
{

namespace
{
bool clientWill(quint8 option)
{
    return option == Binary || option == SuppressGoAhead || option == ComPort;
}
// ComPort is in clientWill() but not here: a server's own WILL for it is answered with DONT.
bool clientDo(quint8 option)
{
    return option == Binary || option == SuppressGoAhead;
}
} // namespace

QByteArray escapeData(const QByteArray &data)
{
    if (!data.contains(char(Iac))) return data;
    QByteArray out;
    out.reserve(data.size() + 4);
    for (const char c : data) {
        out += c;
        if (quint8(c) == Iac) out += c;
    }
    return out;
}

QByteArray subnegotiation(quint8 command, const QByteArray &value)
{
    QByteArray out;
    out += char(Iac);
    out += char(Sb);
    out += char(ComPort);
    out += char(command);
    // Without the escaping, a 0xFF inside the value would be read as the start of a command.
    out += escapeData(value);
    out += char(Iac);
    out += char(Se);
    return out;
}

QByteArray setBaudRate(quint32 baud)
{
    QByteArray value(4, '\0');
    // Most significant byte first: 9600 is 0x2580 and goes out as 00 00 25 80.
    for (int i = 0; i < 4; ++i)
        value[i] = char((baud >> (8 * (3 - i))) & 0xFF);
    return subnegotiation(SetBaudRate, value);
}

QByteArray setByte(quint8 command, quint8 value)
{
    return subnegotiation(command, QByteArray(1, char(value)));
}

QByteArray negotiate(quint8 verb, quint8 option)
{
    QByteArray out;
    out += char(Iac);
    out += char(verb);
    out += char(option);
    return out;
}

// The state lives in members, so a command cut in two between calls is picked up where it stopped.
Decoder::Result Decoder::feed(const QByteArray &bytes)
{
    Result result;
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        switch (m_state) {
        case State::Data:
            if (b == Iac) {
                m_state = State::Iac;
                break;
            }
            // Drops one NUL per CR: CR NUL NUL leaves CR NUL, because the flag is cleared here.
            if (b == 0 && m_afterCr && !serverBinary()) {
                m_afterCr = false;
                break;
            }
            m_afterCr = b == '\r';
            result.data += c;
            break;
        case State::Iac:
            if (b == Iac) {
                result.data += c;
                m_afterCr = false;
                m_state = State::Data;
            } else if (b == Sb) {
                m_sub.clear();
                m_state = State::Sub;
            } else if (b >= Will && b <= Dont) {
                // The four verb codes are contiguous, 251 to 254. The option byte follows, perhaps
                // only in the next call.
                m_verb = b;
                m_state = State::Verb;
            } else {
                m_state = State::Data; // NOP, GA and the other one-byte commands
            }
            break;
        case State::Verb:
            option(m_verb, b, result.reply);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == Iac)
                m_state = State::SubIac;
            else
                m_sub += c;
            break;
        case State::SubIac:
            // A doubled IAC is a 0xFF within the value. With another byte the subnegotiation is
            // over, and it is evaluated only if that byte is SE.
            if (b == Iac) {
                m_sub += c;
                m_state = State::Sub;
            } else {
                if (b == Se) subnegotiationDone();
                m_state = State::Data;
            }
            break;
        }
        // The count includes the option and command bytes. Past the limit the rest of this call's
        // bytes stay undecoded, but data and replies gathered so far are returned.
        if (m_sub.size() > maxSubnegotiation) {
            m_sub.clear();
            m_state = State::Data;
            result.overlong = true;
            return result;
        }
    }
    return result;
}

void Decoder::option(quint8 verb, quint8 option, QByteArray &reply)
{
    auto refuseOnce = [&](quint8 answer) {
        // Verb and option share one key: WONT for option 24 is 252 * 256 + 24 = 64536. A repeated
        // request gets no second answer, which keeps two peers from answering each other
        // endlessly.
        const int key = (answer << 8) | option;
        if (!m_refused.value(key, false)) {
            m_refused[key] = true;
            reply += negotiate(answer, option);
        }
    };
    switch (verb) {
    case Do:
        if (clientWill(option))
            m_serverDo[option] = true; // the answer to the client's own WILL
        else
            refuseOnce(Wont);
        break;
    case Dont:
        m_serverDo[option] = false;
        break;
    case Will:
        // Counts from the next byte in feed(): after WILL Binary, a NUL following CR is kept.
        m_serverWill[option] = true;
        if (!clientDo(option)) refuseOnce(Dont);
        break;
    case Wont:
        m_serverWill[option] = false;
        break;
    }
}

void Decoder::subnegotiationDone()
{
    if (m_sub.size() < 2 || quint8(m_sub[0]) != ComPort) return;
    const quint8 code = quint8(m_sub[1]);
    // Code 101 with 00 00 25 80 is stored under SetBaudRate (1) as those four bytes, replacing an
    // earlier answer.
    if (code > ServerOffset) m_acks[quint8(code - ServerOffset)] = m_sub.mid(2);
}

std::optional<bool> Decoder::serverAccepts(quint8 option) const
{
    // nullopt means no answer so far, which callers must tell apart from a refusal (false).
    const auto it = m_serverDo.constFind(option);
    if (it == m_serverDo.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QByteArray> Decoder::acknowledged(quint8 command) const
{
    const auto it = m_acks.constFind(command);
    if (it == m_acks.constEnd()) return std::nullopt;
    return *it;
}

} // namespace Rfc2217
