#pragma once

#include "chansel.h"
#include "clock.h"
#include "patrolhost.h"
#include "patrolschedule.h"
#include "textfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class FileCommands;
class PatrolOutputs;
struct Sample;

// The patrol panel of the main window: channel choice, the start/stop button, the once-a-second
// clock (Timer3) and the samples written into the record file.
class PatrolPanel : public QObject
{
    Q_OBJECT

public:
    PatrolPanel(PatrolHost &window, FileCommands &files, QObject *parent);
    ~PatrolPanel() override;

    ChannelChoice &ChanSel() { return m_chanSel; }
    bool running() const { return m_recordStream.isOpen(); }
    qint32 PatrolSeconds() const { return m_patrolSeconds; }
    QString IntervalText() const { return m_intervalText; }
    QDateTime PatrolStart() const { return m_patrolStart; }

    void selectChannels(); // cmdselect: the modal channel dialog
    void startStop();      // cmdcaiyang
    void clockStep();      // Timer3
    void TakeSample();

    // Tests move time by hand; the clock must outlive the panel's use of it.
    void setClock(const Clock *clock) { m_clock = clock ? clock : &m_systemClock; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start();
    void stop();
    void setRunControlsEnabled(bool enabled);
    bool writeStartLines();
    // A record file that fails in the middle of a run: the run stops, what was written stays.
    void endRunAfterWriteFailure();
    void reportWriteFailure(const QString &reason);
    void reportReplacement();
    // The outputs of 工具 → 巡检输出... (CSV, broker): opened at the start (a box and no start
    // when one cannot be), fed after the record file, ended at the stop.
    bool openOutputs();
    void feedOutputs(const Sample &sample);
    void endOutputs();
    void showBrokerState(bool connected);

    PatrolHost &m_window;
    FileCommands &m_files;
    Clock m_systemClock;
    const Clock *m_clock = &m_systemClock;

    ChannelChoice m_chanSel;
    TextFileWriter m_recordStream; // RecordStream
    QDateTime m_patrolStart;
    qint32 m_patrolSeconds = 1;
    QString m_intervalText;
    PatrolSchedule m_schedule;
    bool m_inStep = false;        // a clock step (with its sample) is under way
    qint64 m_lastSampled = 0;     // number of the last sample taken or given up in this run
    bool m_sampleWaiting = false; // a sample fell due while another action's prompt was open
    bool m_replacementReported = false;
    std::unique_ptr<PatrolOutputs> m_outputs; // none unless the settings name some
    bool m_outputsBegun = false;
    std::optional<bool> m_brokerShown; // the connection state the message panel last told
};

// Builds the patrol panel and the File menu commands on the window the host stands for.
// Returns the object that holds them, a child of the host's widget: deleting it takes them away
// (before the host goes).
QObject *installPatrolActions(PatrolHost &window);
