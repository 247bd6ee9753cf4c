/*
 * Stands in for the user and the serial line: message boxes and sent frames each take the next
 * entry of a script and are recorded for the test to inspect. A frame sent picks the reaction that
 * the following wait and read then see, so the order is open, output, wait, input.
 */
#include "testdoubles.h"

#include <QThread>

BoxButton RecordingBoxes::ask(const BoxRequest &box)
{
    shown.append(box);
    if (onShow) onShow(box);
    if (!m_answers.empty()) {
        const BoxButton b = m_answers.front();
        m_answers.pop_front();
        return b;
    }
    if (box.defaultButton != NoButton) return box.defaultButton;
    // Buttons are single bits, so this walks from the lowest bit up to No and answers with the
    // first one the box offers.
    for (int bit = 1; bit <= No; bit <<= 1)
        if (box.buttons & bit) return static_cast<BoxButton>(bit);
    return Ok;
}

PortStatus ScriptedPort::open()
{
    ++opens;
    if (openFails) {
        PortStatus status{openFault, QStringLiteral("scripted failure"), QStringLiteral("MSComm1"),
                          openDevice, openReason};
        status.refused = openRefused;
        return status;
    }
    m_open = true;
    return {};
}

bool ScriptedPort::discardBuffers()
{
    m_pending.clear();
    return m_open;
}

bool ScriptedPort::output(const QByteArray &bytes)
{
    if (!m_open) return false;
    written.append(bytes);
    // The frame is recorded and told before its reaction is taken, so a callback can still script
    // the reply to this very frame. With an empty script the frame meets silence.
    if (onOutput) onOutput(bytes);
    m_current = m_script.empty() ? Reaction{} : m_script.front();
    if (!m_script.empty()) m_script.pop_front();
    if (m_current.kind == Reaction::FailOutput) return false;
    if (m_current.kind == Reaction::Reply) m_pending = m_current.bytes;
    return true;
}

std::optional<QByteArray> ScriptedPort::input()
{
    if (!m_open) return std::nullopt;
    QByteArray out = m_pending;
    m_pending.clear();
    return out;
}

WaitResult ScriptedPort::waitForInput(int timeoutMs)
{
    waits.append(timeoutMs);
    if (!m_open || m_current.kind == Reaction::FailWait) return WaitResult::Failed;
    if (!m_pending.isEmpty()) return WaitResult::Ready;
    if (!sleepOnSilence)
        return WaitResult::Failed; // ends the attempt at once, like a vanished port
    QThread::msleep(static_cast<unsigned long>(qMax(0, timeoutMs)));
    return WaitResult::TimedOut;
}
