#pragma once

#include "exchange.h"
#include "frame.h"
#include "pacer.h"
#include "prompts.h"
#include "seriallink.h"
#include "wiretap.h"

#include <QByteArray>
#include <QString>

#include <functional>

// What the caller decides when a request went unanswered four times.
enum class FailureChoice { Retry, Ignore, Abort };

struct FailureReport {
    QString code;     // "error1" … "error4", or empty when no reply was ever checked
    QByteArray frame; // the frame as it went on the wire
    QString text; // the prompt text: "通讯中断，请检查线路或变送器是否正常工作。错误号" …
    int round = 0;          // prompts already answered for this request
    bool portFault = false; // the last attempt failed on the port itself
};

// Asked after the fourth failed attempt. The windows ask the user with the
// 中止/重试/忽略 box (BoxFailurePrompt); a program without a window decides by policy.
class FailurePrompt
{
public:
    virtual ~FailurePrompt() = default;
    virtual FailureChoice onFailure(const FailureReport &report) = 0;
};

// The policy of a program without a window: retries `retries` rounds, then gives up on the
// request (or ends the program, when endProgram is set).
class RetryPolicy : public FailurePrompt
{
public:
    explicit RetryPolicy(int retries = 0, bool endProgram = false)
        : m_retries(retries), m_endProgram(endProgram)
    {
    }
    FailureChoice onFailure(const FailureReport &report) override;

private:
    int m_retries;
    bool m_endProgram;
};

// What became of one request, beside the data.
struct Reply {
    enum class Status {
        Answered, // a reply passed every check; data holds its data (possibly empty)
        GaveUp,   // no valid reply and the prompt said 忽略 (or the address request's one try)
        ProgramEnded, // the program ended, before the request or at its prompt
        PortFault,    // given up, and the last attempt failed on the port itself
        Refused,      // not sent: the audit trail is required and could not be written
    };
    Status status = Status::GaveUp;
    QString data;
    ReplyVerdict lastVerdict = ReplyVerdict::NoTerminator; // of the last checked reply
    PortStatus port; // why the port could not be used (operations that open it themselves)

    bool answered() const { return status == Status::Answered; }
    bool ended() const { return status == Status::ProgramEnded; }
    // The windows' contract: the data when answered, otherwise the empty text.
    QString textOrEmpty() const { return answered() ? data : QString(); }
};

// How many times a request is tried: four (then the failure prompt), or once and no prompt, as
// the address request ("AD") always is.
enum class Attempts { Four, One };

// One request and its reply on the open port: frames the request, sends it, checks the reply,
// repeats with longer time-outs and asks the failure prompt after the fourth failure. The
// address request ("AD") gets one attempt and no prompt.
class Transaction
{
public:
    Transaction(SerialLink &port, FailurePrompt &prompt, ProgramExit &exit, Pacer &pacer);

    // Request text "$", address, command and arguments (no checksum, no CR); timeoutMs is the
    // first attempt's time-out.
    Reply send(QByteArrayView request, double timeoutMs, Attempts attempts = Attempts::Four);

    // True while send runs (including its prompt): timer ticks that arrive while the prompt
    // is open must not start a second transaction.
    bool busy() const { return m_depth > 0; }

    static QString promptText(const QString &code, const QByteArray &frame);

    // Work for each attempt while its reply is awaited (see exchangeFrame): layout and paint,
    // never an event that could start an action. Empty: none.
    void setWhileWaiting(std::function<void()> work) { m_whileWaiting = std::move(work); }
    // How each attempt's time-out ends (see exchangeFrame).
    void setTimeoutEnd(TimeoutEnd end) { m_timeoutEnd = end; }
    TimeoutEnd timeoutEnd() const { return m_timeoutEnd; }

    // Every attempt's frames go to `tap` (none: nothing is built). The tap must outlive its use.
    void setTap(WireTap *tap) { m_tap = tap; }
    WireTap *tap() const { return m_tap; }

    SerialLink &port() { return m_port; }
    const SerialLink &port() const { return m_port; }
    ProgramExit &programExit() { return m_exit; }
    Pacer &pacer() { return m_pacer; }

private:
    enum class Attempt { Answered, Failed, PortFailed };
    Attempt attempt(const QByteArray &frame, double timeoutMs, QString &code, QByteArray &data,
                    ReplyVerdict &verdict);
    QByteArray settleAfterSilence(const QByteArray &frame);

    SerialLink &m_port;
    FailurePrompt &m_prompt;
    ProgramExit &m_exit;
    Pacer &m_pacer;
    int m_depth = 0;
    // Set when an attempt ran out of time without a complete reply: that reply may still be
    // on its way, and must not be read as the answer to the next request.
    bool m_silent = false;
    std::chrono::nanoseconds m_silentSince{};
    QByteArray m_silentAddress;
    double m_settleMs = 0;
    std::function<void()> m_whileWaiting;
    TimeoutEnd m_timeoutEnd = TimeoutEnd::RoundedUp;
    WireTap *m_tap = nullptr;
    int m_attemptNumber = 0; // of the request being sent, for the tap
};
