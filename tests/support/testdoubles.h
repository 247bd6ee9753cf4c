#pragma once

#include "prompts.h"
#include "seriallink.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

// A message sink that records every box and answers from a script. With no scripted answer
// left it answers with the box's default button, or its first button.
class RecordingBoxes : public MessageSink
{
public:
    BoxButton ask(const BoxRequest &box) override;

    void answer(BoxButton button) { m_answers.push_back(button); }
    // Called with each box before it is answered (for instance to look at the window).
    std::function<void(const BoxRequest &)> onShow;

    QList<BoxRequest> shown;
    int count() const { return shown.size(); }
    const BoxRequest &last() const { return shown.back(); }
    void clear() { shown.clear(); }

private:
    std::deque<BoxButton> m_answers;
};

// Records the end of the program instead of ending the test.
class RecordingExit : public ProgramExit
{
public:
    void endNow() override { ++calls; }
    bool ended() const override { return calls > 0; }
    int calls = 0;
};

// A port whose replies are scripted per frame sent. Each output() takes the next scripted
// reaction: bytes to deliver (at once), silence, or a fault.
class ScriptedPort : public SerialLink
{
public:
    struct Reaction {
        enum Kind { Reply, Silence, FailOutput, FailWait } kind = Silence;
        QByteArray bytes;
    };
    void reply(const QByteArray &bytes) { m_script.push_back({Reaction::Reply, bytes}); }
    void silence() { m_script.push_back({Reaction::Silence, {}}); }
    void failOutput() { m_script.push_back({Reaction::FailOutput, {}}); }
    void failWait() { m_script.push_back({Reaction::FailWait, {}}); }

    QList<QByteArray> written; // frames sent, in order
    QList<int> waits;          // the time-out asked of each wait for input
    std::function<void(const QByteArray &frame)> onOutput; // told of each frame sent (a slow bus)
    bool openFails = false;
    bool sleepOnSilence = true; // false: a silent wait fails at once instead (fuzzing)
    PortFault openFault = PortFault::Unavailable;
    LineSetting openRefused = LineSetting::None; // the setting a failed open names
    QString openDevice;                          // the device a failed open names
    QString openReason;                          // the reason a failed open gives
    int opens = 0;

    void setCommPort(int number) override { m_commPort = number; }
    int commPort() const override { return m_commPort; }
    PortStatus setSettings(const QString &settings) override
    {
        m_settings = settings;
        return {};
    }
    QString settings() const override { return m_settings; }
    void setHandshaking(int mode) override { handshaking = mode; }
    int handshaking = 0;

    PortStatus open() override;
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool discardBuffers() override;
    bool output(const QByteArray &bytes) override;
    std::optional<QByteArray> input() override;
    WaitResult waitForInput(int timeoutMs) override;

private:
    std::deque<Reaction> m_script;
    Reaction m_current;
    QByteArray m_pending;
    bool m_open = false;
    int m_commPort = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
};
