/*
 * Connects the windows' calls to one Transaction, supplying its failure prompt as a message box
 * and its pacer.
 */
#include "module1.h"

#include "frame.h"

#include <chrono>

FailureChoice BoxFailurePrompt::onFailure(const FailureReport &report)
{
    const BoxButton answer = m_boxes.ask(
        {BoxIcon::Warning, QStringLiteral("错误信息"), report.text, Abort | Retry | Ignore, Abort});
    if (answer == Retry) return FailureChoice::Retry;
    if (answer == Abort) return FailureChoice::Abort;
    // An answer other than Retry or Abort counts as Ignore.
    return FailureChoice::Ignore;
}

// Passing m_systemPacer before it is constructed works because just a reference is bound; it is
// declared ahead of m_transaction and so exists when that is built.
Module1::Module1(SerialLink &port, MessageSink &boxes, ProgramExit &exit)
    : Module1(port, boxes, exit, m_systemPacer)
{
}

Module1::Module1(SerialLink &port, MessageSink &boxes, ProgramExit &exit, Pacer &pacer)
    : m_port(port), m_boxes(boxes), m_exit(exit), m_prompt(boxes),
      m_transaction(port, m_prompt, exit, pacer)
{
}

QString Module1::SendCommand(const QString &request, float timeoutMs)
{
    return m_transaction.send(toWire(request), timeoutMs).textOrEmpty();
}

void Module1::WaitTicks(qint32 delayMs)
{
    // The pause ends early once the program is ending.
    m_transaction.pacer().runEvents(std::chrono::milliseconds(delayMs),
                                    [this] { return m_exit.ended(); });
}
