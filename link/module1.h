#pragma once

#include "pacer.h"
#include "prompts.h"
#include "seriallink.h"
#include "transaction.h"

#include <QString>

// The failure prompt of the windows: the specified box 中止/重试/忽略.
class BoxFailurePrompt : public FailurePrompt
{
public:
    explicit BoxFailurePrompt(MessageSink &boxes) : m_boxes(boxes) {}
    FailureChoice onFailure(const FailureReport &report) override;

private:
    MessageSink &m_boxes;
};

// The transaction routines as dialtrace's windows call them: SendCommand returns the reply's
// data or the empty text; WaitTicks pauses while the window keeps handling its events.
class Module1
{
public:
    Module1(SerialLink &port, MessageSink &boxes, ProgramExit &exit);
    Module1(SerialLink &port, MessageSink &boxes, ProgramExit &exit, Pacer &pacer);

    // Request text "$", address, command and arguments; timeoutMs is the first attempt's
    // time-out. Returns the reply's data, or the empty text when the exchange failed.
    QString SendCommand(const QString &request, float timeoutMs);

    void WaitTicks(qint32 delayMs);

    // True while a SendCommand call is under way (including its prompt): timer ticks that
    // arrive while the prompt is open must not start a second transaction.
    bool transactionOpen() const { return m_transaction.busy(); }

    SerialLink &port() { return m_port; }
    MessageSink &boxes() { return m_boxes; }
    ProgramExit &programExit() { return m_exit; }
    Transaction &transaction() { return m_transaction; }
    FailurePrompt &failurePrompt() { return m_prompt; }

    static QString promptText(const QString &code, const QByteArray &frame)
    {
        return Transaction::promptText(code, frame);
    }

private:
    SerialLink &m_port;
    MessageSink &m_boxes;
    ProgramExit &m_exit;
    Pacer m_systemPacer;
    BoxFailurePrompt m_prompt;
    Transaction m_transaction;
};
