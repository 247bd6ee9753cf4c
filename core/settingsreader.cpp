/*
 * Reads a transmitter's settings over a link session and hands each field to an observer as its
 * reply arrives; free functions beside it give the time-out, signal ends and range text. Both
 * reads open the port themselves and hold the lease until they return. The end of the program
 * stops a read at the next check, and a port that does not open leaves its status in the reader.
 */
#include "settingsreader.h"

#include "numberformat.h"

std::optional<int> selectedWaitTime(const QString &baud)
{
    const std::optional<BaudRate> rate = baudFromText(baud);
    if (!rate) return std::nullopt;
    return static_cast<int>(replyTimeout(*rate, TimeoutUse::Selected).count());
}

// The whole text has to match, case included: "1-5VDC" gives 1.000, 5.000 and V, while "1-5 V"
// gives nullopt.
std::optional<SignalEnds> signalEndsFor(const QString &signal)
{
    const QString mA = QStringLiteral("mA");
    const QString V = QStringLiteral("V");
    if (signal == QLatin1String("4-20mADC"))
        return SignalEnds{QStringLiteral("4.000"), QStringLiteral("20.000"), mA};
    if (signal == QLatin1String("0-10mADC"))
        return SignalEnds{QStringLiteral("0.000"), QStringLiteral("10.000"), mA};
    if (signal == QLatin1String("0-20mADC"))
        return SignalEnds{QStringLiteral("0.000"), QStringLiteral("20.000"), mA};
    if (signal == QLatin1String("0-5VDC"))
        return SignalEnds{QStringLiteral("0.000"), QStringLiteral("5.000"), V};
    if (signal == QLatin1String("1-5VDC"))
        return SignalEnds{QStringLiteral("1.000"), QStringLiteral("5.000"), V};
    return std::nullopt;
}

QString rangeText(const QString &reply, const QString &numLayout)
{
    const auto value = parseSingle(reply);
    if (!value) return {};
    // The layout goes in twice, once behind each sign: "0.00" makes "+#0.00;-#0.00".
    return formatNumber(*value,
                        QStringLiteral("+#") + numLayout + QStringLiteral(";-#") + numLayout);
}

SettingsReader::SettingsReader(LinkSession &session, BusAddress address, FieldObserver field)
    : m_session(session), m_address(address), m_field(std::move(field))
{
}

bool SettingsReader::field(ReadCode code)
{
    const Reply reply = m_session.ask(m_address, codeText(code));
    // Both checks are needed: the program may have ended although this reply is complete, and then
    // the observer must not be called any more.
    if (reply.ended() || m_session.programEnded()) return false;
    if (m_field) m_field(code, reply.textOrEmpty());
    return true;
}

SettingsReader::Outcome SettingsReader::readMain(std::optional<BaudRate> rate)
{
    using namespace std::chrono_literals;
    // Tested before tune(), so that a port in use by another operation keeps its settings.
    if (m_session.inUse() || m_session.programEnded()) return Outcome::NotRun;
    if (rate) m_session.tune(*rate, TimeoutUse::Selected);
    m_session.pause(100ms, PauseKind::RunEvents);
    // Events were handled during the pause, and one of them may have ended the program.
    if (m_session.programEnded()) return Outcome::Ended;
    return readMainNow();
}

SettingsReader::Outcome SettingsReader::readMainNow()
{
    using namespace std::chrono_literals;
    auto opened = m_session.open();
    if (auto *status = std::get_if<PortStatus>(&opened)) {
        m_portStatus = *status;
        return Outcome::PortFailed;
    }
    // The local keeps the lease for the whole function, so all requests below share one opening.
    PortLease lease = std::get<PortLease>(std::move(opened));
    const Reply address = m_session.ask(m_address, QStringLiteral("AD"));
    if (address.ended() || m_session.programEnded()) return Outcome::Ended;
    // Silence at the first request returns before the observer has seen a field, and spares the
    // three requests that would follow.
    if (address.textOrEmpty().isEmpty()) return Outcome::Silent;
    if (m_field) m_field(ReadCode::AD, address.data);
    if (!field(ReadCode::BD)) return Outcome::Ended;
    m_session.pause(200ms, PauseKind::Still); // the transmitter needs the pause
    if (!field(ReadCode::OL) || !field(ReadCode::OH)) return Outcome::Ended;
    return Outcome::Done;
}

SettingsReader::Outcome SettingsReader::readLimits()
{
    auto opened = m_session.open();
    if (auto *status = std::get_if<PortStatus>(&opened)) {
        m_portStatus = *status;
        return Outcome::PortFailed;
    }
    PortLease lease = std::get<PortLease>(std::move(opened));
    // There is no test for silence here: a code given up is handed over as the empty text and the
    // loop goes on to the next.
    for (ReadCode code : {ReadCode::L1, ReadCode::L2, ReadCode::L3, ReadCode::L4, ReadCode::L5,
                          ReadCode::DS, ReadCode::CV, ReadCode::LC})
        if (!field(code)) return Outcome::Ended;
    return Outcome::Done;
}
