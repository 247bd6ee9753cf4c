#include "transmitterclient.h"

#include "audittrail.h"
#include "frame.h"
#include "numberformat.h"

#include <array>

namespace
{
constexpr std::array<const char *, 24> CodeTexts{
    "AD", "TY", "ID", "DH", "UT", "VR", "DP", "BD", "OL",  "OH",  "L1",  "L2",
    "L3", "L4", "L5", "CV", "DS", "LC", "ZF", "FF", "RP0", "RT0", "RP1", "RT1"};

int severity(Reply::Status status)
{
    switch (status) {
    case Reply::Status::Answered:
        return 0;
    case Reply::Status::GaveUp:
        return 1;
    case Reply::Status::PortFault:
        return 2;
    case Reply::Status::Refused:
        return 3;
    case Reply::Status::ProgramEnded:
        break;
    }
    return 4;
}

Reply portFailure(const PortUse &use)
{
    Reply reply;
    reply.status = Reply::Status::PortFault;
    reply.port = use.status();
    return reply;
}
} // namespace

QString codeText(ReadCode code)
{
    return QString::fromLatin1(CodeTexts[static_cast<size_t>(code)]);
}

std::optional<ReadCode> readCodeFromText(QStringView text)
{
    for (size_t i = 0; i < CodeTexts.size(); ++i)
        if (text == QLatin1String(CodeTexts[i])) return static_cast<ReadCode>(i);
    return std::nullopt;
}

bool baudConfirmed(const QString &reply, int code)
{
    const std::optional<double> value = parseDecimal(reply);
    return value && *value == code;
}

void foldReply(Reply &total, const Reply &step)
{
    if (severity(step.status) >= severity(total.status)) {
        total.status = step.status;
        total.lastVerdict = step.lastVerdict;
    }
    total.data = step.data;
}

TransmitterClient::TransmitterClient(LinkSession &session, BusAddress address)
    : m_session(session), m_address(address)
{
}

Reply TransmitterClient::single(const QString &code, const QString &argument)
{
    PortUse use(m_session);
    if (!use.ok()) return portFailure(use);
    return m_session.ask(m_address, code, argument);
}

Reply TransmitterClient::change(const QString &code, const QString &argument,
                                std::optional<std::chrono::milliseconds> timeout)
{
    auto ask = [&] {
        return timeout ? m_session.ask(m_address, code, argument, *timeout)
                       : m_session.ask(m_address, code, argument);
    };
    AuditTrail *trail = m_session.auditTrail();
    if (!trail) return ask();
    const AuditRequest request{m_address.text(), code, trail->lastRead(m_address, code), argument};
    const std::optional<qint64> seq = trail->before(request);
    if (!seq) {
        Reply refused;
        refused.status = Reply::Status::Refused;
        return refused;
    }
    const Reply reply = ask();
    trail->after(*seq, request, reply);
    if (reply.answered() && !argument.isEmpty()) trail->noteWritten(m_address, code, argument);
    return reply;
}

Reply TransmitterClient::singleChange(const QString &code, const QString &argument)
{
    PortUse use(m_session);
    if (!use.ok()) return portFailure(use);
    return change(code, argument);
}

Reply sendRawRequest(LinkSession &session, const QString &address, const QString &request,
                     double timeoutMs)
{
    auto send = [&] { return session.transaction().send(toWire(request), timeoutMs); };
    AuditTrail *trail = session.auditTrail();
    if (!trail) return send();
    const AuditRequest entry{address, QStringLiteral("RAW"), std::nullopt, request};
    const std::optional<qint64> seq = trail->before(entry);
    if (!seq) {
        Reply refused;
        refused.status = Reply::Status::Refused;
        return refused;
    }
    const Reply reply = send();
    trail->after(*seq, entry, reply);
    return reply;
}

Reply TransmitterClient::read(ReadCode code)
{
    return single(codeText(code));
}

Reply TransmitterClient::writeLimits(const LimitSet &limits, std::optional<LimitPattern> pattern,
                                     const Hysteresis &hysteresis,
                                     std::optional<SubDisplay> subDisplay, const StepObserver &each)
{
    PortUse use(m_session);
    if (!use.ok()) return portFailure(use);
    Reply total;
    total.status = Reply::Status::Answered;
    auto step = [&](const QString &code, const QString &argument) {
        const Reply reply = change(code, argument);
        foldReply(total, reply);
        if (each && !stopsOperation(reply)) each(code, reply);
        return !stopsOperation(reply);
    };
    if (pattern && !step(QStringLiteral("LC"), pattern->wire())) return total;
    for (int i = 0; i < 5; ++i)
        if (!step(QStringLiteral("L") + QString::number(i + 1), limits.limit(i).wire()))
            return total;
    if (!step(QStringLiteral("CV"), hysteresis.value().wire())) return total;
    if (subDisplay) step(QStringLiteral("DS"), subDisplay->wire());
    return total;
}

Reply TransmitterClient::writeRange(const RangeEnds &range, const StepObserver &each)
{
    PortUse use(m_session);
    if (!use.ok()) return portFailure(use);
    Reply total;
    total.status = Reply::Status::Answered;
    for (const auto &[code, arg] : {std::pair{QStringLiteral("OL"), range.low().wire()},
                                    std::pair{QStringLiteral("OH"), range.high().wire()}}) {
        const Reply reply = change(code, arg);
        foldReply(total, reply);
        if (stopsOperation(reply)) break;
        if (each) each(code, reply);
    }
    return total;
}

Reply TransmitterClient::writeTrim(TrimEnd end, TrimCounts counts)
{
    return singleChange(end == TrimEnd::Zero ? QStringLiteral("ZF") : QStringLiteral("FF"),
                        counts.wire());
}

Reply TransmitterClient::moveTo(BusAddress newAddress)
{
    const Reply reply = singleChange(QStringLiteral("AD"), newAddress.text());
    if (reply.status == Reply::Status::PortFault || stopsOperation(reply)) return reply;
    if (AuditTrail *trail = m_session.auditTrail()) trail->moved(m_address, newAddress);
    m_address = newAddress;
    return reply;
}

BaudChange TransmitterClient::setBaud(BaudRate rate, const StepObserver &each)
{
    using namespace std::chrono_literals;
    const int code = baudCodeOf(rate);
    BaudChange change;
    if (m_session.leased()) { // the port is retuned between the two requests
        change.reply.status = Reply::Status::PortFault;
        change.reply.port = LinkSession::inUseStatus();
        return change;
    }
    {
        PortUse use(m_session);
        if (!use.ok()) {
            change.reply = portFailure(use);
            return change;
        }
        change.reply = this->change(QStringLiteral("BD"), QString::number(code), 1000ms);
    }
    if (each && !stopsOperation(change.reply)) each(QStringLiteral("BD"), change.reply);
    if (stopsOperation(change.reply) || !baudConfirmed(change.reply.textOrEmpty(), code))
        return change;
    m_session.pause(200ms, PauseKind::Still); // lets the transmitter switch
    m_session.tune(rate, TimeoutUse::Selected);
    {
        PortUse use(m_session);
        if (!use.ok()) {
            change.reply = portFailure(use);
            return change;
        }
        change.reply = m_session.ask(m_address, QStringLiteral("BD"));
    }
    if (each && !change.reply.ended()) each(QStringLiteral("BD"), change.reply);
    change.confirmed = baudConfirmed(change.reply.textOrEmpty(), code);
    return change;
}

Reply TransmitterClient::zero(const StepObserver &sent)
{
    using namespace std::chrono_literals;
    const Reply reply = singleChange(QStringLiteral("SZ"));
    if (reply.status != Reply::Status::PortFault && !stopsOperation(reply)) {
        if (sent) sent(QStringLiteral("SZ"), reply);
        m_session.pause(1000ms, PauseKind::RunEvents);
    }
    return reply;
}

Reply TransmitterClient::store()
{
    return singleChange(QStringLiteral("WU"));
}

Reply TransmitterClient::restoreFactory()
{
    return singleChange(QStringLiteral("LD"));
}

Reply TransmitterClient::writeFactoryArea()
{
    return singleChange(QStringLiteral("WF"));
}
