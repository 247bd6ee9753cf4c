#include "bussession.h"

#include "appsettings.h"
#include "commandset.h"
#include "frame.h"
#include "portaddress.h"
#include "routingseriallink.h"

#include <QRegularExpression>

std::optional<PortSpec> resolvePort(const QString &text, QString *error)
{
    static const QRegularExpression com(QStringLiteral("^COM([1-4])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    const AppSettings app = AppSettings::load(*settings);
    const auto match = com.match(text);
    if (match.hasMatch())
        return PortSpec{text, app.devicePathFor(match.captured(1).toInt()),
                        app.networkExtraTimeoutMs};
    if (text.startsWith(QLatin1Char('/'))) return PortSpec{text, text, app.networkExtraTimeoutMs};
    if (text.contains(QLatin1String("://"))) {
        const PortAddress address = PortAddress::parse(text);
        if (address.isNetwork()) return PortSpec{text, text, app.networkExtraTimeoutMs};
        *error = address.error;
        return std::nullopt;
    }
    *error = QStringLiteral("no such port: %1 (COM1 … COM4, a device path, tcp://HOST:PORT or "
                            "rfc2217://HOST:PORT)")
                 .arg(text);
    return std::nullopt;
}

int searchTimeoutMs(int baud)
{
    return baud == 2400 ? 140 : selectedTimeoutMs(baud);
}

int selectedTimeoutMs(int baud)
{
    switch (baud) {
    case 19200:
        return 40;
    case 9600:
        return 50;
    case 4800:
        return 80;
    case 2400:
        return 150;
    default:
        return 250;
    }
}

const QList<int> &ratesFastestFirst()
{
    static const QList<int> rates{19200, 9600, 4800, 2400, 1200};
    return rates;
}

BoxButton ReportingPrompt::ask(const BoxRequest &box)
{
    // The transaction's prompt text carries the error code after "错误号" and, on its second
    // line, the frame as sent.
    ++failures;
    const int mark = box.text.indexOf(QStringLiteral("错误号"));
    const int cr = box.text.indexOf(QLatin1Char('\r'));
    const QString code = mark >= 0 && cr > mark ? box.text.mid(mark + 3, cr - mark - 3) : QString();
    QString frame = cr >= 0 ? box.text.mid(cr + 1) : QString();
    frame.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    m_io.report(QStringLiteral("no valid answer after every attempt, error code %1, frame %2")
                    .arg(code.isEmpty() ? QStringLiteral("(none)") : code, frame));
    return Ignore;
}

BusSession::BusSession(const PortSpec &port, CliIo &io)
    : m_spec(port), m_io(io), m_port([&port] {
          NetworkOptions options;
          options.extraTimeoutMs = port.networkExtraTimeoutMs;
          return createSerialLink(port.devicePath, options);
      }()),
      m_prompt(io), m_link(*m_port, m_prompt, m_exit)
{
}

bool BusSession::open(int baud)
{
    m_port->close();
    PortStatus status = m_port->setSettings(QStringLiteral("%1,n,8,1").arg(baud));
    if (status.ok()) status = m_port->open();
    if (status.ok()) return true;
    m_io.report(QStringLiteral("cannot open port %1 (%2): %3")
                    .arg(m_spec.name, m_spec.devicePath, status.message));
    return false;
}

void BusSession::close()
{
    m_port->close();
}

QString BusSession::ask(int address, const QString &code, const QString &argument, int timeoutMs)
{
    return m_link.SendCommand(request(twoDigits(address), code, argument),
                              static_cast<float>(timeoutMs));
}

std::optional<int> BusSession::probeBaud(int address, bool *portFailed)
{
    *portFailed = false;
    for (const int baud : ratesFastestFirst()) {
        if (!open(baud)) {
            *portFailed = true;
            return std::nullopt;
        }
        const QString answer = ask(address, QStringLiteral("AD"), searchTimeoutMs(baud));
        close();
        if (answersAddress(answer, twoDigits(address))) return baud;
    }
    return std::nullopt;
}
