#pragma once

#include "prompts.h"
#include "seriallink.h"

#include <QElapsedTimer>
#include <QString>

// The transaction routines shared by dialtrace's windows: SendCommand frames a request, sends
// it on the open port, checks the reply, repeats and prompts; WaitTicks pauses while the
// window keeps handling its events.
class Module1
{
public:
    Module1(SerialLink &port, MessageSink &boxes, ProgramExit &exit);

    // Request text "$", address, command and arguments; timeoutMs is the first attempt's
    // time-out. Returns the reply's data, or the empty text when the exchange failed.
    QString SendCommand(const QString &request, float timeoutMs);

    void WaitTicks(qint32 delayMs);

    // True while a SendCommand call is under way (including its prompt): timer ticks that
    // arrive while the prompt is open must not start a second transaction.
    bool transactionOpen() const { return m_depth > 0; }

    SerialLink &port() { return m_port; }
    MessageSink &boxes() { return m_boxes; }
    ProgramExit &programExit() { return m_exit; }

    static QString promptText(const QString &code, const QByteArray &frame);

private:
    enum class Attempt { Answered, Failed };
    Attempt attempt(const QByteArray &frame, double timeoutMs, QString &code, QByteArray &data);
    QByteArray settleAfterSilence(const QByteArray &frame);

    SerialLink &m_port;
    MessageSink &m_boxes;
    ProgramExit &m_exit;
    int m_depth = 0;
    // Started when an attempt ran out of time without a complete reply: that reply may still
    // be on its way, and must not be read as the answer to the next request.
    QElapsedTimer m_silentSince;
    QByteArray m_silentAddress;
    double m_settleMs = 0;
};
