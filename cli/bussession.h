#pragma once

#include "audittrail.h"
#include "busconnection.h"
#include "capturefile.h"
#include "cliio.h"
#include "linksession.h"
#include "pacer.h"
#include "prompts.h"
#include "transaction.h"
#include "values.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct AppSettings;

// Exit statuses of every command.
enum ExitCode : int {
    ExitDone = 0,
    ExitUsage = 1,          // usage or a value refused; nothing was sent
    ExitPortFailed = 2,     // the port cannot be opened
    ExitNoAnswer = 3,       // a transmitter did not answer, or a read-back differs
    ExitAuditBroken = 4,    // an audit trail with a line that does not fit, or a record not in it
    ExitOutOfTolerance = 5, // calibrate: a test point out of tolerance
};

// What PORT names: "COM1" … "COM4" through dialtrace's settings file, as the window maps them,
// a device path, or a serial server's URL (tcp://HOST:PORT, rfc2217://HOST:PORT).
struct PortSpec {
    QString name;       // as given
    QString devicePath; // what is opened: a device path or a network port URL
    int networkExtraTimeoutMs = 20;
    QStringList settingsProblems; // values of the settings file replaced by their defaults
};
// nullopt with *error set when the text names no port.
std::optional<PortSpec> resolvePort(const QString &text, QString *error);

// The reply time-outs by baud rate (the core's table): the search probes 2400 baud with 140 ms,
// everything else waits 150 ms there.
int searchTimeoutMs(BaudRate rate);
int selectedTimeoutMs(BaudRate rate);

// A program without a window never prompts: a transaction that fails after its attempts is
// reported on standard error with its error code and frame, and counts as not answered.
class ReportingPrompt : public FailurePrompt
{
public:
    explicit ReportingPrompt(CliIo &io) : m_io(io) {}
    FailureChoice onFailure(const FailureReport &report) override;
    int failures = 0;

private:
    CliIo &m_io;
};

// The program never ends in the middle of a transaction: the prompt above never answers Abort.
class NoExit : public ProgramExit
{
public:
    void endNow() override {}
    bool ended() const override { return false; }
};

// One port and its transaction routine, for one command.
class BusSession
{
public:
    BusSession(const PortSpec &port, CliIo &io);

    // Sets the line to `rate`,n,8,1 and opens it. On failure the report names the port, the
    // device and the reason, and the command ends with ExitPortFailed.
    bool open(BaudRate rate);
    // The same without a report: *reason says why it failed.
    bool openQuietly(BaudRate rate, QString *reason);
    void close();

    // One transaction: "$", address, code, argument, with the given first time-out.
    QString ask(BusAddress address, const QString &code, const QString &argument, int timeoutMs);
    QString ask(BusAddress address, const QString &code, int timeoutMs)
    {
        return ask(address, code, {}, timeoutMs);
    }

    // Transactions that gave up since the session began.
    int failures() const { return m_prompt.failures; }
    CliIo &io() { return m_io; }
    const PortSpec &port() const { return m_spec; }
    LinkSession &session() { return m_bus.session(); }
    // Every frame of the session goes to `capture` from now on.
    void attachCapture(std::unique_ptr<CaptureFile> capture);
    Pacer &pacer() { return m_pacer; }
    // Records the session's writes in `trail`, keyed and with its head as the settings say:
    // lines name the port as given and its device; a trail that cannot be written is reported
    // on standard error.
    void attachAuditTrail(AuditTrail &trail, const AppSettings &app);
    // Reports a port that cannot be opened, naming the port, the device and the reason.
    void reportPortFault(const PortStatus &status);
    // Reports a port that had been open and failed under a request.
    void reportPortLost(const QString &reason);

private:
    std::optional<PortStatus> tryOpen(BaudRate rate);

    PortSpec m_spec;
    CliIo &m_io;
    ReportingPrompt m_prompt;
    NoExit m_exit;
    Pacer m_pacer;
    BusConnection m_bus;
    std::optional<PortLease> m_lease;
};

// A change that reached a transmitter without its line in the trail is never quiet: each is
// named on standard error and the command ends with ExitAuditBroken; otherwise `status`.
int unrecordedStatus(CliIo &io, const AuditTrail &trail, int status);
