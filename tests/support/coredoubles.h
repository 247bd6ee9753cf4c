#pragma once

#include "pacer.h"
#include "seriallink.h"
#include "transaction.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Time that passes only when someone waits: pauses, settling and silent replies move it at
// once, so a whole bus scan at 1200 baud takes no real time.
class VirtualPacer : public Pacer
{
public:
    std::chrono::nanoseconds monotonic() const override { return now; }
    void block(std::chrono::nanoseconds duration) override;
    void runEvents(std::chrono::milliseconds duration, const std::function<bool()> &stop) override;

    std::chrono::nanoseconds now{0};
    QList<std::chrono::milliseconds> eventPauses; // every pause that handled events
    QList<std::chrono::nanoseconds> stillPauses;  // every pause that held still
};

// A bus of transmitters described by a function: it gets the address and the rest of each
// request ("TY", "L1+012.3") with the line settings in force and returns the reply data, or
// nullopt for silence. Silence lasts the whole wait on the virtual time.
class FakeBus : public SerialLink
{
public:
    using Answer = std::function<std::optional<QByteArray>(
        const QByteArray &address, const QByteArray &request, const QString &settings)>;

    explicit FakeBus(VirtualPacer &time) : m_time(time) {}

    Answer answer;
    QList<QByteArray> written;      // frames sent, in order
    QList<QString> writtenSettings; // the line settings each frame went out with
    QList<int> waits;               // the time-out asked of each wait for input
    bool openFails = false;
    int opens = 0;
    int closes = 0;

    void setCommPort(int number) override { m_commPort = number; }
    int commPort() const override { return m_commPort; }
    PortStatus setLine(const LineSettings &line) override;
    LineSettings line() const override { return m_line; }
    QString settings() const { return m_line.text(); } // the line as the tests name it
    PortStatus open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool discardBuffers() override;
    bool output(const QByteArray &bytes) override;
    std::optional<QByteArray> input() override;
    WaitResult waitForInput(int timeoutMs) override;

    // The requests sent (frames without "$", checksum and CR), e.g. "01TY".
    QList<QByteArray> requests() const;

private:
    VirtualPacer &m_time;
    QByteArray m_pending;
    bool m_open = false;
    int m_commPort = 1;
    LineSettings m_line;
};

// A failure prompt that answers from a list (then Ignore) and keeps every report.
class ScriptedPrompt : public FailurePrompt
{
public:
    FailureChoice onFailure(const FailureReport &report) override;
    QList<FailureChoice> answers;
    QList<FailureReport> reports;
};
