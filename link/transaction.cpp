#include "transaction.h"

#include "exchange.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWire, "dialtrace.wire", QtWarningMsg)

FailureChoice RetryPolicy::onFailure(const FailureReport &report)
{
    if (report.round < m_retries) return FailureChoice::Retry;
    return m_endProgram ? FailureChoice::Abort : FailureChoice::Ignore;
}

Transaction::Transaction(SerialLink &port, FailurePrompt &prompt, ProgramExit &exit, Pacer &pacer)
    : m_port(port), m_prompt(prompt), m_exit(exit), m_pacer(pacer)
{
}

QString Transaction::promptText(const QString &code, const QByteArray &frame)
{
    return QStringLiteral("通讯中断，请检查线路或变送器是否正常工作。错误号") + code +
           QLatin1Char('\r') + fromWire(frame);
}

static QString codeFor(ReplyVerdict verdict)
{
    switch (verdict) {
    case ReplyVerdict::NoTerminator:
        return QStringLiteral("error1");
    case ReplyVerdict::BadFraming:
        return QStringLiteral("error2");
    case ReplyVerdict::BadChecksum:
        return QStringLiteral("error3");
    case ReplyVerdict::Over:
        return QStringLiteral("error4");
    case ReplyVerdict::Ok:
    case ReplyVerdict::Fault:
        break;
    }
    return {};
}

// A transmitter that answers just after the time-out would otherwise have its reply read as
// the answer to the next request (the reply's address is not compared, and a silent address
// takes whatever arrives). Returns the address whose late reply the next attempt must drop.
// When the next request goes to another address (the bus search, probe after probe), that
// late reply is known by its address and costs nothing. When it goes to the same transmitter,
// whose replies look alike, the line first settles for a quarter of the silent attempt's
// time-out, at least 10 ms, counted from the time-out; what arrives meanwhile is discarded.
QByteArray Transaction::settleAfterSilence(const QByteArray &frame)
{
    if (!m_silent) return {};
    m_silent = false;
    if (frame.mid(1, 2) != m_silentAddress) return m_silentAddress;
    const auto settle = std::chrono::nanoseconds(static_cast<qint64>(m_settleMs * 1e6));
    m_pacer.block(settle - (m_pacer.monotonic() - m_silentSince));
    return {};
}

Transaction::Attempt Transaction::attempt(const QByteArray &frame, double timeoutMs, QString &code,
                                          QByteArray &data, ReplyVerdict &verdict)
{
    const QByteArray lateAddress = settleAfterSilence(frame);
    QByteArray received;
    ++m_attemptNumber;
    const auto sentAt = m_tap ? m_pacer.monotonic() : std::chrono::nanoseconds{};
    if (!exchangeFrame(m_port, frame, timeoutMs, received, lateAddress, m_pacer, m_whileWaiting,
                       m_timeoutEnd)) {
        qCDebug(lcWire) << "port fault during" << frame;
        if (m_tap)
            tapAttempt(*m_tap, m_port, frame, received, sentAt, m_pacer.monotonic(),
                       m_attemptNumber, AttemptOutcome::PortFault);
        return Attempt::PortFailed; // a fault keeps the last code
    }
    const auto receivedAt = m_tap ? m_pacer.monotonic() : std::chrono::nanoseconds{};
    if (!received.contains('\r')) {
        m_silent = true;
        m_silentSince = m_pacer.monotonic();
        m_silentAddress = frame.mid(1, 2);
        m_settleMs = std::max(10.0, timeoutMs / 4);
    }
    const ReplyCheck check = checkReply(received);
    qCDebug(lcWire) << frame << "->" << received << int(check.verdict);
    if (m_tap)
        tapAttempt(*m_tap, m_port, frame, received, sentAt, receivedAt, m_attemptNumber,
                   outcomeOf(check.verdict));
    if (check.verdict == ReplyVerdict::Ok) {
        data = check.data;
        verdict = check.verdict;
        return Attempt::Answered;
    }
    if (check.verdict != ReplyVerdict::Fault) {
        code = codeFor(check.verdict);
        verdict = check.verdict;
    }
    return Attempt::Failed;
}

Reply Transaction::send(QByteArrayView request, double timeoutMs, Attempts attempts)
{
    Reply reply;
    if (m_exit.ended()) {
        reply.status = Reply::Status::ProgramEnded;
        return reply;
    }
    ++m_depth;
    m_attemptNumber = 0;
    const QByteArray frame = buildFrame(request);
    double t = timeoutMs;
    int i = 0;
    int round = 0;
    QString code;
    for (;;) {
        if (i == 1)
            t += 100;
        else if (i == 2)
            t += 200;
        QByteArray data;
        const Attempt result = attempt(frame, t, code, data, reply.lastVerdict);
        if (result == Attempt::Answered) {
            reply.status = Reply::Status::Answered;
            reply.data = fromWire(data);
            break;
        }
        const bool portFailed = result == Attempt::PortFailed;
        reply.status = portFailed ? Reply::Status::PortFault : Reply::Status::GaveUp;
        if (attempts == Attempts::One || isAddressRequest(frame)) break;
        if (i < 3) {
            ++i;
            continue;
        }
        const FailureChoice choice =
            m_prompt.onFailure({code, frame, promptText(code, frame), round++, portFailed});
        if (choice == FailureChoice::Retry) continue;
        if (choice == FailureChoice::Abort) m_exit.endNow();
        if (m_exit.ended()) reply.status = Reply::Status::ProgramEnded;
        break; // Ignore (and an exit double that returns): given up
    }
    --m_depth;
    return reply;
}
