#pragma once

#include "transaction.h"
#include "values.h"

#include <chrono>
#include <variant>

class AuditTrail;
class LinkSession;

// The port held open for one operation. Closing happens on every path: when the lease is
// released or goes out of scope; so does putting back the line settings that were in force
// when the lease was taken, so an operation that sets its own line leaves no trace of it.
// Move-only.
class PortLease
{
public:
    PortLease(PortLease &&other) noexcept;
    PortLease &operator=(PortLease &&other) noexcept;
    PortLease(const PortLease &) = delete;
    PortLease &operator=(const PortLease &) = delete;
    ~PortLease();

    // Closes the port now (an operation that closes before its pause or its message) and puts
    // the line back.
    void release();
    bool held() const { return m_session != nullptr; }
    // The line put back at the end; an operation that means to leave its line for the next
    // one (a port test that chooses the new port's first line) makes it the one kept.
    const LineSettings &restoredLine() const { return m_restore; }
    void keepCurrentLine();

private:
    friend class LinkSession;
    PortLease(LinkSession &session, LineSettings restore) : m_session(&session), m_restore(restore)
    {
    }
    LinkSession *m_session;
    LineSettings m_restore;
};

// How an operation pauses: handling the program's events meanwhile (the window stays live,
// a stop click gets through), or holding still (the line settles).
enum class PauseKind { RunEvents, Still };

// The serial port as the operations share it: the transaction, the reply time-out of the line
// speed the port is set to, and the lease that keeps one operation on the port at a time.
class LinkSession
{
public:
    explicit LinkSession(Transaction &transaction);
    LinkSession(const LinkSession &) = delete;
    LinkSession &operator=(const LinkSession &) = delete;

    // Opens the port for an operation. Refused, with a fault, while a lease is held or the port
    // is already open: a second opening would share the line with the first.
    [[nodiscard]] std::variant<PortLease, PortStatus> open();
    // Opens the port at `line` for an operation, refused likewise (the line untouched). The line
    // in force before comes back when the lease ends, or at once when the port cannot be opened.
    [[nodiscard]] std::variant<PortLease, PortStatus> open(const LineSettings &line);
    // Opens the port for a caller that closes it itself, refused likewise.
    PortStatus openUnleased();

    bool leased() const { return m_leased; }
    // A lease is held, the port is open, or a request (or its prompt) is under way.
    bool inUse() const;

    // Sets the line speed and the reply time-out for it. Refused (false) while in use: a
    // running operation keeps its line.
    bool tune(BaudRate rate, TimeoutUse use);
    // Changes the port (1 = COM1 …); refused (false) while in use.
    bool selectPort(int number);

    std::chrono::milliseconds replyTimeout() const { return m_replyTimeout; }
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }

    // One request with the current reply time-out, on the port the caller's lease holds.
    Reply ask(BusAddress address, const QString &code, const QString &argument = {});
    // A request with a given first time-out.
    Reply ask(BusAddress address, const QString &code, const QString &argument,
              std::chrono::milliseconds timeout, Attempts attempts = Attempts::Four);

    // Pauses; RunEvents stops early when the program ends.
    void pause(std::chrono::milliseconds duration, PauseKind kind);

    Transaction &transaction() { return m_transaction; }
    SerialLink &port() { return m_transaction.port(); }
    bool programEnded() { return m_transaction.programExit().ended(); }

    // The status an open refused because the port is taken reports.
    static PortStatus inUseStatus();

    // The trail every change made through this session is recorded in (none by default); it
    // also hears the values read, for the "old" of the next write.
    void setAuditTrail(AuditTrail *trail) { m_audit = trail; }
    AuditTrail *auditTrail() const { return m_audit; }

private:
    friend class PortLease;
    void close(const LineSettings &restore);
    void restoreLine(const LineSettings &line);

    Transaction &m_transaction;
    std::chrono::milliseconds m_replyTimeout{50};
    bool m_leased = false;
    AuditTrail *m_audit = nullptr;
};

// An operation's hold on the port: the caller's lease when one is held, otherwise a lease of
// its own for the operation's length.
class PortUse
{
public:
    explicit PortUse(LinkSession &session);
    bool ok() const { return m_borrowed || std::holds_alternative<PortLease>(m_own); }
    // Why the port could not be opened (when !ok()).
    PortStatus status() const;
    void release();

private:
    bool m_borrowed = false;
    std::variant<PortLease, PortStatus> m_own;
};
