#include "bussession.h"

#include "appsettings.h"
#include "commandset.h"
#include "frame.h"
#include "portaddress.h"

#include <QRegularExpression>

std::optional<PortSpec> resolvePort(const QString &text, QString *error)
{
    static const QRegularExpression com(QStringLiteral("\\ACOM([1-4])\\z"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    const AppSettings app = AppSettings::load(*settings);
    const auto match = com.match(text);
    if (match.hasMatch())
        return PortSpec{text, app.devicePathFor(match.captured(1).toInt()),
                        app.networkExtraTimeoutMs, app.problems};
    if (text.startsWith(QLatin1Char('/')))
        return PortSpec{text, text, app.networkExtraTimeoutMs, app.problems};
    if (text.contains(QLatin1String("://"))) {
        const PortAddress address = PortAddress::parse(text);
        if (address.isNetwork())
            return PortSpec{text, text, app.networkExtraTimeoutMs, app.problems};
        // The parser's reason is in the window's words; the command line says it in its own.
        *error = QStringLiteral("not a port address: %1 (a serial server is tcp://HOST:PORT or "
                                "rfc2217://HOST:PORT)")
                     .arg(PortAddress::withoutLogin(text));
        return std::nullopt;
    }
    *error = QStringLiteral("no such port: %1 (COM1 … COM4, a device path, tcp://HOST:PORT or "
                            "rfc2217://HOST:PORT)")
                 .arg(text);
    return std::nullopt;
}

int searchTimeoutMs(BaudRate rate)
{
    return static_cast<int>(replyTimeout(rate, TimeoutUse::Search).count());
}

int selectedTimeoutMs(BaudRate rate)
{
    return static_cast<int>(replyTimeout(rate, TimeoutUse::Selected).count());
}

FailureChoice ReportingPrompt::onFailure(const FailureReport &report)
{
    ++failures;
    QString frame = fromWire(report.frame);
    // A raw carriage return would send the terminal's cursor back to the start of the line and let
    // later text overwrite the message.
    frame.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    m_io.report(QStringLiteral("no valid answer after every attempt, error code %1, frame %2")
                    .arg(report.code.isEmpty() ? QStringLiteral("(none)") : report.code, frame));
    return FailureChoice::Ignore;
}

BusSession::BusSession(const PortSpec &port, CliIo &io)
    : m_spec(port), m_io(io), m_prompt(io),
      m_bus(portLink(port.devicePath, LinkOptions{NetworkOptions{port.networkExtraTimeoutMs}}),
            m_prompt, m_exit, m_pacer)
{
}

void BusSession::reportPortFault(const PortStatus &status)
{
    m_io.report(QStringLiteral("cannot open port %1 (%2): %3")
                    .arg(m_spec.name, PortAddress::withoutLogin(m_spec.devicePath),
                         status.message.isEmpty() ? QStringLiteral("no reason given by the port")
                                                  : status.message));
}

void BusSession::reportPortLost(const QString &reason)
{
    m_io.report(QStringLiteral("port %1 (%2) failed after it was opened: %3")
                    .arg(m_spec.name, PortAddress::withoutLogin(m_spec.devicePath),
                         reason.isEmpty() ? QStringLiteral("the connection was lost") : reason));
}

std::optional<PortStatus> BusSession::tryOpen(BaudRate rate)
{
    m_lease.reset();
    m_bus.session().tune(rate, TimeoutUse::Selected);
    auto opened = m_bus.session().open();
    if (auto *lease = std::get_if<PortLease>(&opened)) {
        m_lease.emplace(std::move(*lease));
        return std::nullopt;
    }
    return std::get<PortStatus>(opened);
}

bool BusSession::open(BaudRate rate)
{
    const std::optional<PortStatus> failed = tryOpen(rate);
    if (failed) reportPortFault(*failed);
    return !failed;
}

// Leaves *reason untouched on success, and fills in a general text when the port gives no message.
bool BusSession::openQuietly(BaudRate rate, QString *reason)
{
    const std::optional<PortStatus> failed = tryOpen(rate);
    if (failed)
        *reason = failed->message.isEmpty() ? QStringLiteral("the port cannot be opened again")
                                            : failed->message;
    return !failed;
}

void BusSession::attachCapture(std::unique_ptr<CaptureFile> capture)
{
    m_bus.capture(std::move(capture));
}

void BusSession::close()
{
    m_lease.reset();
}

QString BusSession::ask(BusAddress address, const QString &code, const QString &argument,
                        int timeoutMs)
{
    return m_bus.session()
        .ask(address, code, argument, std::chrono::milliseconds(timeoutMs))
        .textOrEmpty();
}

void BusSession::attachAuditTrail(AuditTrail &trail, const AppSettings &app)
{
    trail.setKeyFile(app.auditKeyFile);
    trail.setHeadFile(app.auditHeadFile);
    trail.setPortName([this] {
        return m_spec.devicePath == m_spec.name
                   ? m_spec.name
                   : m_spec.name + QLatin1Char(' ') + m_spec.devicePath;
    });
    trail.setReporter([this](const AuditFailure &failure) {
        m_io.report(QStringLiteral("cannot write the audit file %1: %2; %3")
                        .arg(failure.path, failure.reason,
                             failure.refused ? QStringLiteral("nothing was sent (audit/Required)")
                                             : QStringLiteral("writing anyway")));
    });
    m_bus.session().setAuditTrail(&trail);
}

int unrecordedStatus(CliIo &io, const AuditTrail &trail, int status)
{
    for (const AuditRequest &r : trail.unrecorded())
        io.report(QStringLiteral("not in the audit trail %1: %2 %3 %4")
                      .arg(trail.path(), r.address, r.setting, r.newValue));
    return trail.unrecorded().isEmpty() ? status : int(ExitAuditBroken);
}
