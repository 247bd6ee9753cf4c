#include "testexchange.h"

#include "exchange.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProbe, "portprobe.wire", QtWarningMsg)

TestExchange::TestExchange(SerialLink &port, MessageSink &boxes) : m_port(port), m_boxes(boxes) {}

QString TestExchange::failureText(ReplyVerdict verdict)
{
    switch (verdict) {
    case ReplyVerdict::NoTerminator:
        return QStringLiteral("没有收到字符串或缺少结束符！");
    case ReplyVerdict::BadFraming:
        return QStringLiteral("没有起始符!");
    case ReplyVerdict::BadChecksum:
        return QStringLiteral("校验错误！");
    case ReplyVerdict::Over:
        return QStringLiteral("溢出错误！");
    case ReplyVerdict::Ok:
    case ReplyVerdict::Fault:
        break;
    }
    // Reached by Ok and Fault. With no default label, the compiler can warn when a new verdict has
    // no case.
    return {};
}

QString TestExchange::promptText(const QString &failure, const QByteArray &frame)
{
    return QStringLiteral("通讯中断，请检查线路或变送器是否正常工作。") + failure +
           QLatin1Char('\r') + fromWire(frame);
}

bool TestExchange::attempt(const QByteArray &frame, qint32 timeoutMs, QByteArray &received)
{
    return exchangeFrame(m_port, frame, timeoutMs, received);
}

QString TestExchange::run(const QString &request, qint32 timeoutMs, ChecksumKind kind)
{
    const QByteArray frame = buildFrame(toWire(request), kind);
    if (onFrameSent) onFrameSent(fromWire(frame));
    // The reply is not required to end in its CR: the last character is dropped unseen.
    const ReplyRules rules{kind, false};
    QString failure; // the last failed check's text; a fault keeps it
    for (int attempts = 1;; ++attempts) {
        QByteArray received;
        const auto sentAt = m_tap ? m_pacer.monotonic() : std::chrono::nanoseconds{};
        const bool completed = attempt(frame, timeoutMs, received);
        if (onReceived) onReceived(fromWire(received));
        if (m_tap) {
            const auto outcome = completed ? outcomeOf(checkReply(received, rules).verdict)
                                           : AttemptOutcome::PortFault;
            tapAttempt(*m_tap, m_port, frame, received, sentAt, m_pacer.monotonic(), attempts,
                       outcome);
        }
        if (completed) {
            const ReplyCheck check = checkReply(received, rules);
            qCDebug(lcProbe) << frame << "->" << received << int(check.verdict);
            if (check.verdict == ReplyVerdict::Ok) return fromWire(check.data);
            if (check.verdict != ReplyVerdict::Fault) failure = failureText(check.verdict);
        } else {
            qCDebug(lcProbe) << "port fault during" << frame;
        }
        if (isAddressRequest(frame)) return {};
        const BoxButton answer = m_boxes.ask({BoxIcon::Warning, QStringLiteral("错误信息"),
                                              promptText(failure, frame), Retry | Cancel, Retry});
        if (answer != Retry) return {};
    }
}
