/*
 * Lets the transaction code run against a scripted bus without real waiting. A frame given to
 * output is split into address and request, answered by the test's function and held as the
 * pending reply, which input hands over once. With nothing pending, waitForInput moves the shared
 * virtual clock by the whole time-out and returns at once.
 */
#include "coredoubles.h"

#include "frame.h"

#include <utility>

void VirtualPacer::block(std::chrono::nanoseconds duration)
{
    stillPauses.append(duration);
    if (duration.count() > 0) now += duration;
}

void VirtualPacer::runEvents(std::chrono::milliseconds duration, const std::function<bool()> &)
{
    eventPauses.append(duration);
    now += duration;
}

PortStatus FakeBus::setLine(const LineSettings &line)
{
    if (!line.isValid())
        return {PortFault::Other, QStringLiteral("invalid settings"), QStringLiteral("fake")};
    m_line = line;
    return {};
}

PortStatus FakeBus::open()
{
    ++opens;
    if (openFails)
        return {PortFault::Unavailable, QStringLiteral("scripted failure"), QStringLiteral("fake")};
    m_open = true;
    return {};
}

void FakeBus::close()
{
    // Closing a port that is not open leaves the count alone.
    if (m_open) ++closes;
    m_open = false;
}

bool FakeBus::discardBuffers()
{
    m_pending.clear();
    return m_open;
}

bool FakeBus::output(const QByteArray &bytes)
{
    if (!m_open) return false;
    written.append(bytes);
    writtenSettings.append(m_line.text());
    // "$01TY", two checksum characters and CR make 8 bytes; mid(1, 4) leaves "01TY", so the
    // address is "01" and the request "TY".
    const QByteArray body = bytes.mid(1, bytes.size() - 4); // no "$", checksum, CR
    const std::optional<QByteArray> data =
        answer ? answer(body.left(2), body.mid(2), m_line.text()) : std::nullopt;
    // Silence leaves an unread earlier reply pending until input or discardBuffers removes it.
    if (data) m_pending = buildFrame('*' + body.left(2) + *data);
    return true;
}

std::optional<QByteArray> FakeBus::input()
{
    if (!m_open) return std::nullopt;
    return std::exchange(m_pending, QByteArray());
}

WaitResult FakeBus::waitForInput(int timeoutMs)
{
    waits.append(timeoutMs);
    if (!m_open) return WaitResult::Failed;
    if (!m_pending.isEmpty()) return WaitResult::Ready;
    m_time.now += std::chrono::milliseconds(timeoutMs);
    return WaitResult::TimedOut;
}

QList<QByteArray> FakeBus::requests() const
{
    QList<QByteArray> list;
    for (const QByteArray &frame : written)
        list.append(frame.mid(1, frame.size() - 4));
    return list;
}

FailureChoice ScriptedPrompt::onFailure(const FailureReport &report)
{
    reports.append(report);
    return answers.isEmpty() ? FailureChoice::Ignore : answers.takeFirst();
}
