#pragma once

#include "chansel.h"
#include "clock.h"
#include "foundtransmitter.h"
#include "patrolhost.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class FileCommands;
class PatrolRun;

// The patrol panel of the main window: channel choice, the start/stop button, and the run: a
// PatrolRun stepped at each tick of Timer3, its samples written by the record sink and fed to
// the outputs of 工具 → 巡检输出....
class PatrolPanel : public QObject
{
    Q_OBJECT

public:
    PatrolPanel(PatrolHost &window, FileCommands &files, QObject *parent);
    ~PatrolPanel() override;

    ChannelChoice &ChanSel() { return m_chanSel; }
    bool running() const;
    qint32 PatrolSeconds() const { return m_patrolSeconds; }
    QString IntervalText() const { return m_intervalText; }
    QDateTime PatrolStart() const;

    void selectChannels(); // cmdselect: the modal channel dialog
    void startStop();      // cmdcaiyang
    void clockStep();      // Timer3

    // Tests move time by hand; the clock must outlive the panel's use of it.
    void setClock(const Clock *clock) { m_clock = clock ? clock : &m_systemClock; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Run; // one run's acquisition, sinks and clock
    void start();
    void stop();
    void setRunControlsEnabled(bool enabled);
    // The run of a start, its record file open with the start lines written; nullptr after the
    // box that says why not.
    std::shared_ptr<Run> makeRun();
    // What the window does with each sample read, before the record has it.
    void afterSampleRead(const Run &run);
    // A record file that fails in the middle of a run: the run stops, what was written stays.
    void endRunAfterWriteFailure();
    void reportWriteFailure(const QString &reason);
    void reportReplacement();
    void showBrokerState(bool connected);

    PatrolHost &m_window;
    FileCommands &m_files;
    Clock m_systemClock;
    const Clock *m_clock = &m_systemClock;

    ChannelChoice m_chanSel;
    // Shared with the step under way: a run stopped (and another started) while its sample's
    // prompt is open stays whole until that step is over.
    std::shared_ptr<Run> m_run;
    qint32 m_patrolSeconds = 1;
    QString m_intervalText;
    bool m_inStep = false;        // a clock step (with its sample) is under way
    bool m_sampleWaiting = false; // a sample fell due while another action's prompt was open
    bool m_replacementReported = false;
    QStringList m_outputFailures;      // the outputs that stopped in this step
    std::optional<bool> m_brokerShown; // the connection state the message panel last told
};

// Builds the patrol panel and the File menu commands on the window the host stands for.
// Returns the object that holds them, a child of the host's widget: deleting it takes them away
// (before the host goes).
QObject *installPatrolActions(PatrolHost &window);
