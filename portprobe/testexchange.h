#pragma once

#include "frame.h"
#include "pacer.h"
#include "prompts.h"
#include "seriallink.h"
#include "wiretap.h"

#include <QByteArray>
#include <QString>

#include <functional>

// portprobe's test mode: frames the typed request with the chosen checksum, sends it on the
// open port, waits for one reply, checks it as dialtrace does and hands back the data. Unlike
// dialtrace's transaction it has a second checksum kind, a user-set time-out, no automatic
// repeats, readable failure texts and a Retry/Cancel prompt.
class TestExchange
{
public:
    TestExchange(SerialLink &port, MessageSink &boxes);

    // Called with the whole frame before it is sent, and with the raw text received after
    // every attempt.
    std::function<void(const QString &frame)> onFrameSent;
    std::function<void(const QString &received)> onReceived;

    // Returns the reply's data, or the empty text when the user cancelled the prompt or a
    // failed request was an address request. The port must be open; it is left open.
    QString run(const QString &request, qint32 timeoutMs, ChecksumKind kind);

    // Every attempt's frames go to `tap` (none: nothing is built).
    void setTap(WireTap *tap) { m_tap = tap; }

    // The text a failed check shows in the prompt; empty for a fault that has no text.
    static QString failureText(ReplyVerdict verdict);
    static QString promptText(const QString &failure, const QByteArray &frame);

private:
    // One send and wait; false when the port failed on the way. The received text is what
    // arrived before the carriage return, the time-out or the fault.
    bool attempt(const QByteArray &frame, qint32 timeoutMs, QByteArray &received);

    SerialLink &m_port;
    MessageSink &m_boxes;
    Pacer m_pacer;
    WireTap *m_tap = nullptr;
};
