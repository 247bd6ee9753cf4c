/*
 * Sends reads and setting changes to one transmitter over a LinkSession and records the changes in
 * the session's audit trail when there is one. Single requests take the port for one question,
 * while changes() keeps it for a whole list of steps. The trail is written before a change goes
 * out, so a change it does not accept is answered as Refused and never sent. Port failures,
 * refusals and answers all come back as a Reply.
 */
#include "transmitterclient.h"

#include "audittrail.h"
#include "frame.h"
#include "numberformat.h"

namespace
{
// Ranks the outcomes for foldReply(), worst highest. ProgramEnded leaves the switch and gets 4,
// above all the others.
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

Reply refusedReply()
{
    Reply refused;
    refused.status = Reply::Status::Refused;
    return refused;
}

// Sends with the request recorded around it: its line before (a required trail that cannot be
// written refuses it unsent), its outcome after.
Reply recorded(AuditTrail *trail, const AuditRequest &request, const std::function<Reply()> &send)
{
    if (!trail) return send();
    const std::optional<qint64> seq = trail->before(request);
    if (!seq) return refusedReply();
    const Reply reply = send();
    // Recorded whatever the reply's status, so a request that got no answer also has its outcome
    // in the trail.
    trail->after(*seq, request, reply);
    return reply;
}

Reply portFailure(const PortUse &use)
{
    Reply reply;
    reply.status = Reply::Status::PortFault;
    reply.port = use.status();
    return reply;
}
} // namespace

bool baudConfirmed(const QString &reply, int code)
{
    // Compared as a number, so the reply's spelling need not match the code's; a reply that is no
    // number confirms nothing.
    const std::optional<double> value = parseDecimal(reply);
    return value && *value == code;
}

void foldReply(Reply &total, const Reply &step)
{
    // With >= the later of two equal outcomes supplies the verdict. After Answered, GaveUp,
    // Answered the total stays GaveUp, yet its data is that of the third step, because data is
    // taken from the latest step regardless.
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
    // `use` lives until ask() has returned, so the port is held for the whole exchange.
    PortUse use(m_session);
    if (!use.ok()) return portFailure(use);
    return m_session.ask(m_address, code, argument);
}

Reply TransmitterClient::change(const QString &code, const QString &argument,
                                std::optional<std::chrono::milliseconds> timeout)
{
    // Takes no PortUse itself: the caller must hold one, as singleChange() and setBaud() do. The
    // value last read for this code goes into the record as the old one.
    AuditTrail *trail = m_session.auditTrail();
    const AuditRequest request{m_address.text(), code,
                               trail ? trail->lastRead(m_address, code) : std::nullopt, argument};
    const Reply reply = recorded(trail, request, [&] {
        return timeout ? m_session.ask(m_address, code, argument, *timeout)
                       : m_session.ask(m_address, code, argument);
    });
    // Only an answered request counts as written, and a command without an argument, such as "SZ",
    // has no value to note.
    if (trail && reply.answered() && !argument.isEmpty())
        trail->noteWritten(m_address, code, argument);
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
    // Recorded under "RAW" with the request's text as the new value and no old value, since the
    // text is not taken apart into code and argument. No PortUse is taken here.
    return recorded(session.auditTrail(), {address, QStringLiteral("RAW"), std::nullopt, request},
                    [&] { return session.transaction().send(toWire(request), timeoutMs); });
}

Reply TransmitterClient::read(ReadCode code)
{
    return single(codeText(code));
}

Reply TransmitterClient::changes(const QList<std::pair<QString, QString>> &steps,
                                 const StepObserver &each)
{
    PortUse use(m_session);
    if (!use.ok()) return portFailure(use);
    AuditTrail *trail = m_session.auditTrail();
    QList<AuditRequest> requests;
    // Without a trail these stay 0 and are not used.
    QList<qint64> seqs(steps.size(), 0);
    if (trail) {
        // All steps are recorded in one call before the first is sent. If the trail refuses,
        // nothing goes out, and the transmitter is not left with half of the values changed.
        for (const auto &[code, argument] : steps)
            requests.append({m_address.text(), code, trail->lastRead(m_address, code), argument});
        const std::optional<QList<qint64>> written = trail->before(requests);
        if (!written) return refusedReply();
        seqs = *written;
    }
    Reply total;
    // The mildest status, so the first reply replaces it; an empty list of steps ends as Answered.
    total.status = Reply::Status::Answered;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const auto &[code, argument] = steps[i];
        const Reply reply = m_session.ask(m_address, code, argument);
        // Folded in before the stop is checked, so the total returned early already carries the
        // reply that stopped it. `each` is not called for that step.
        foldReply(total, reply);
        if (trail) {
            trail->after(seqs[i], requests[i], reply);
            if (reply.answered()) trail->noteWritten(m_address, code, argument);
        }
        if (stopsOperation(reply)) {
            // The requests recorded for after it never went out: the program ended.
            for (qsizetype j = i + 1; trail && j < steps.size(); ++j)
                if (seqs[j] > 0) trail->after(seqs[j], requests[j], reply);
            return total;
        }
        if (each) each(code, reply);
    }
    return total;
}

Reply TransmitterClient::writeLimits(const LimitSet &limits, std::optional<LimitPattern> pattern,
                                     const Hysteresis &hysteresis,
                                     std::optional<SubDisplay> subDisplay, const StepObserver &each)
{
    // The order is "LC", "L1" to "L5", "CV", "DS". The first and last are sent only when given, so
    // this makes 6 to 8 requests, all in one use of the port.
    QList<std::pair<QString, QString>> steps;
    if (pattern) steps.append({QStringLiteral("LC"), pattern->wire()});
    for (int i = 0; i < 5; ++i)
        steps.append({QStringLiteral("L") + QString::number(i + 1), limits.limit(i).wire()});
    steps.append({QStringLiteral("CV"), hysteresis.value().wire()});
    if (subDisplay) steps.append({QStringLiteral("DS"), subDisplay->wire()});
    return changes(steps, each);
}

Reply TransmitterClient::writeRange(const RangeEnds &range, const StepObserver &each)
{
    return changes(
        {{QStringLiteral("OL"), range.low().wire()}, {QStringLiteral("OH"), range.high().wire()}},
        each);
}

Reply TransmitterClient::writeTrim(TrimEnd end, TrimCounts counts)
{
    return singleChange(end == TrimEnd::Zero ? QStringLiteral("ZF") : QStringLiteral("FF"),
                        counts.wire());
}

Reply TransmitterClient::moveTo(BusAddress newAddress)
{
    // Still sent to the old address, the one the transmitter listens to until it has taken the
    // change.
    const Reply reply = singleChange(QStringLiteral("AD"), newAddress.text());
    // Here the client keeps the old address. After other replies, an unanswered request included
    // unless it stops the operation, later requests go to the new one.
    if (reply.status == Reply::Status::PortFault || stopsOperation(reply)) return reply;
    // Has to come before the assignment, while m_address still holds the old address.
    if (AuditTrail *trail = m_session.auditTrail()) trail->moved(m_address, newAddress);
    m_address = newAddress;
    return reply;
}

BaudChange TransmitterClient::setBaud(BaudRate rate, const StepObserver &each)
{
    using namespace std::chrono_literals;
    const int code = baudCodeOf(rate);
    BaudChange change;
    // A lease held elsewhere would keep the port in use across the retuning, so the change is
    // refused before anything is sent.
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
        // `this->` is needed because the local variable `change` hides the method.
        change.reply = this->change(QStringLiteral("BD"), QString::number(code), 1000ms);
    }
    if (each && !stopsOperation(change.reply)) each(QStringLiteral("BD"), change.reply);
    // Without the right code in the answer the port is not retuned and stays at the old rate.
    if (stopsOperation(change.reply) || !baudConfirmed(change.reply.textOrEmpty(), code))
        return change;
    m_session.pause(200ms, PauseKind::Still); // lets the transmitter switch
    // The first PortUse has ended with its block, so the port is retuned between two uses and the
    // next one works at the new rate.
    m_session.tune(rate, TimeoutUse::Selected);
    {
        PortUse use(m_session);
        if (!use.ok()) {
            change.reply = portFailure(use);
            return change;
        }
        // Asked again at the new rate: only this answer sets `confirmed`. If it fails, the port
        // stays tuned to the new rate. As a read, it is not recorded in the trail.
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
    // After a port fault nothing was sent, so there is nothing to wait for. Otherwise the caller
    // hears of the reply first, then events keep running through the one-second wait.
    if (reply.status != Reply::Status::PortFault && !stopsOperation(reply)) {
        if (sent) sent(QStringLiteral("SZ"), reply);
        m_session.pause(1000ms, PauseKind::RunEvents);
    }
    return reply;
}

Reply TransmitterClient::store()
{
    // Like "LD" and "WF" below, sent without an argument: the trail records the request and its
    // outcome, but no written value.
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
