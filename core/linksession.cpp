/*
 * Keeps one operation at a time on the serial port. open hands out a PortLease, whose release
 * calls back into close to shut the port and restore the line; until then tune and selectPort
 * refuse. ask sends requests through the shared transaction and passes values read to the audit
 * trail. PortUse lets an operation run inside a lease already held, or take its own.
 */
#include "linksession.h"

#include "audittrail.h"
#include "commandset.h"
#include "frame.h"

#include <utility>

// The moved-from lease is left without a session, so its destructor closes nothing and the port is
// closed once.
PortLease::PortLease(PortLease &&other) noexcept
    : m_session(std::exchange(other.m_session, nullptr)), m_restore(other.m_restore)
{
}

PortLease &PortLease::operator=(PortLease &&other) noexcept
{
    if (this != &other) {
        // The lease held until now must end first, or its port would stay open with nobody left to
        // close it.
        release();
        m_session = std::exchange(other.m_session, nullptr);
        m_restore = other.m_restore;
    }
    return *this;
}

PortLease::~PortLease()
{
    release();
}

void PortLease::release()
{
    // m_session is emptied before close runs, so a second release, or the destructor after a
    // release, does nothing.
    if (LinkSession *session = std::exchange(m_session, nullptr)) session->close(m_restore);
}

void PortLease::keepCurrentLine()
{
    if (m_session) m_restore = m_session->port().line();
}

LinkSession::LinkSession(Transaction &transaction) : m_transaction(transaction) {}

PortStatus LinkSession::inUseStatus()
{
    return {PortFault::Other, QStringLiteral("端口正在使用中"), QStringLiteral("dtcore")};
}

PortStatus LinkSession::openUnleased()
{
    if (m_leased || port().isOpen()) return inUseStatus();
    return port().open();
}

std::variant<PortLease, PortStatus> LinkSession::open()
{
    const LineSettings inForce = port().line();
    const PortStatus status = openUnleased();
    if (!status.ok()) return status;
    m_leased = true;
    return PortLease(*this, inForce);
}

std::variant<PortLease, PortStatus> LinkSession::open(const LineSettings &line)
{
    // Tested before setLine, so a refused opening cannot change the line under the operation that
    // holds the port.
    if (m_leased || port().isOpen()) return inUseStatus();
    const LineSettings inForce = port().line();
    PortStatus status = port().setLine(line);
    if (status.ok()) status = port().open();
    if (!status.ok()) {
        // No lease exists yet to put the line back, so a failed opening does it here.
        restoreLine(inForce);
        return status;
    }
    m_leased = true;
    return PortLease(*this, inForce);
}

void LinkSession::close(const LineSettings &restore)
{
    port().close();
    restoreLine(restore);
    // Cleared last: inUse stays true until the old line is back.
    m_leased = false;
}

void LinkSession::restoreLine(const LineSettings &line)
{
    // Only a changed line is set again: a port sees no settings call from a lease that used
    // the line it found.
    if (port().line() != line) port().setLine(line);
}

bool LinkSession::inUse() const
{
    return m_leased || m_transaction.busy() || m_transaction.port().isOpen();
}

bool LinkSession::tune(BaudRate rate, TimeoutUse use)
{
    if (inUse()) return false;
    port().setLine(lineSettings(rate));
    m_replyTimeout = ::replyTimeout(rate, use);
    return true;
}

bool LinkSession::selectPort(int number)
{
    if (inUse()) return false;
    port().setCommPort(number);
    if (m_audit) m_audit->forget(); // another bus: what was read there no longer applies
    return true;
}

Reply LinkSession::ask(BusAddress address, const QString &code, const QString &argument)
{
    return ask(address, code, argument, m_replyTimeout);
}

Reply LinkSession::ask(BusAddress address, const QString &code, const QString &argument,
                       std::chrono::milliseconds timeout, Attempts attempts)
{
    // Address "05" with code "ID" and no argument gives "$05ID", which toWire then turns into the
    // bytes to send.
    const QString request = QLatin1Char('$') + address.text() + code + argument;
    const Reply reply =
        m_transaction.send(toWire(request), static_cast<double>(timeout.count()), attempts);
    // An argument marks a write, so only answered requests without one, whose code is a known read
    // code, reach the trail.
    if (m_audit && argument.isEmpty() && reply.answered() && readCodeFromText(code))
        m_audit->noteRead(address, code, reply.data);
    return reply;
}

void LinkSession::pause(std::chrono::milliseconds duration, PauseKind kind)
{
    if (kind == PauseKind::Still) {
        m_transaction.pacer().block(duration);
        return;
    }
    m_transaction.pacer().runEvents(duration, [this] { return programEnded(); });
}

PortUse::PortUse(LinkSession &session)
    : m_borrowed(session.leased()),
      m_own(m_borrowed ? std::variant<PortLease, PortStatus>(PortStatus{}) : session.open())
{
}

PortStatus PortUse::status() const
{
    if (const PortStatus *status = std::get_if<PortStatus>(&m_own); status && !m_borrowed)
        return *status;
    return {};
}

void PortUse::release()
{
    if (PortLease *lease = std::get_if<PortLease>(&m_own)) lease->release();
}
