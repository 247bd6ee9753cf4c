#include "module1.h"

#include "exchange.h"
#include "frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <cmath>

Q_LOGGING_CATEGORY(lcWire, "dialtrace.wire", QtWarningMsg)

Module1::Module1(SerialLink &port, MessageSink &boxes, ProgramExit &exit)
    : m_port(port), m_boxes(boxes), m_exit(exit)
{
}

QString Module1::promptText(const QString &code, const QByteArray &frame)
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

Module1::Attempt Module1::attempt(const QByteArray &frame, double timeoutMs, QString &code,
                                  QByteArray &data)
{
    QByteArray received;
    if (!exchangeFrame(m_port, frame, timeoutMs, received)) {
        qCDebug(lcWire) << "port fault during" << frame;
        return Attempt::Failed; // a fault keeps the last code
    }
    const ReplyCheck check = checkReply(received);
    qCDebug(lcWire) << frame << "->" << received << int(check.verdict);
    if (check.verdict == ReplyVerdict::Ok) {
        data = check.data;
        return Attempt::Answered;
    }
    if (check.verdict != ReplyVerdict::Fault)
        code = codeFor(check.verdict);
    return Attempt::Failed;
}

QString Module1::SendCommand(const QString &request, float timeoutMs)
{
    if (m_exit.ended())
        return {};
    ++m_depth;
    const QByteArray frame = buildFrame(toWire(request));
    double t = timeoutMs;
    int i = 0;
    QString code;
    QString result;
    for (;;) {
        if (i == 1)
            t += 100;
        else if (i == 2)
            t += 200;
        QByteArray data;
        if (attempt(frame, t, code, data) == Attempt::Answered) {
            result = fromWire(data);
            break;
        }
        if (isAddressRequest(frame))
            break;
        if (i < 3) {
            ++i;
            continue;
        }
        const BoxButton answer = m_boxes.ask({BoxIcon::Warning, QStringLiteral("错误信息"),
                                              promptText(code, frame), Abort | Retry | Ignore,
                                              Abort});
        if (answer == Retry)
            continue;
        if (answer == Abort)
            m_exit.endNow();
        break; // Ignore (and a test double's Abort): the empty text
    }
    --m_depth;
    return result;
}

void Module1::WaitTicks(qint32 delayMs)
{
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents();
    // Sleep in an event loop rather than spinning: events are handled as they come.
    while (clock.elapsed() < delayMs && !m_exit.ended()) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(delayMs - clock.elapsed()), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}
