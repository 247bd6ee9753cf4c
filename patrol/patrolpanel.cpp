#include "patrolpanel.h"

#include "acquisition.h"
#include "appsettings.h"
#include "filecommands.h"
#include "linksession.h"
#include "patroloutputs.h"
#include "patrolrun.h"
#include "recordlines.h"
#include "samplesinks.h"
#include "selectch.h"
#include "transtable.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QTimer>

namespace
{
const QString StartCaption = QStringLiteral("开始巡检");
const QString StopCaption = QStringLiteral("停止巡检");
} // namespace

struct PatrolPanel::Run {
    Run(LinkSession &session, AcquisitionObserver observer, const SamplePlan &plan,
        const QString &path, const AppSettings &settings, PatrolTime time)
        : record(
              path, settings.encoding, settings.webAddress, [](const QString &) {},
              RecordSink::Opening::Chosen),
          acquisition(session, std::move(observer)),
          patrol(acquisition, plan, {&record}, std::move(time))
    {
    }
    std::unique_ptr<PatrolOutputs> outputs; // none unless the settings name some
    RecordSink record;
    Acquisition acquisition;
    PatrolRun patrol;
};

PatrolPanel::PatrolPanel(PatrolHost &window, FileCommands &files, QObject *parent)
    : QObject(parent), m_window(window), m_files(files)
{
    setObjectName(QStringLiteral("patrolPanel"));
    const PatrolWidgets &ui = window.widgets();
    connect(ui.cmdselect, &QPushButton::clicked, this, &PatrolPanel::selectChannels);
    connect(ui.cmdcaiyang, &QPushButton::clicked, this, &PatrolPanel::startStop);
    connect(ui.Timer3, &QTimer::timeout, this, &PatrolPanel::clockStep);
    // Typed keys go through the key filter; the validator also refuses pasted or dropped text
    // that is not a whole number, so the total time always reads as one.
    ui.txtsettime->installEventFilter(this);
    ui.txtsettime->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}")), ui.txtsettime));
}

PatrolPanel::~PatrolPanel() = default;

void PatrolPanel::selectChannels()
{
    SelectChannelsDialog dialog(m_window, m_chanSel, m_window.widget());
    dialog.exec();
}

bool PatrolPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The filter also sees the events of the window's teardown, when its form is gone: ask
    // for its controls only for a key press.
    if (event->type() == QEvent::KeyPress && watched == m_window.widgets().txtsettime) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        if (!text.isEmpty() && !totalTimeKeyPasses(text.front())) return true;
    }
    return QObject::eventFilter(watched, event);
}

void PatrolPanel::startStop()
{
    if (!m_window.beginGuardedAction(false)) return;
    if (m_files.savepath().isEmpty()) {
        if (m_window.message(QStringLiteral("请从文件菜单中设定采样文件存放位置!"),
                             BoxIcon::Information, QStringLiteral("dialtrace"),
                             Ok | Cancel) != Ok) {
            m_window.releaseActionBusy();
            return;
        }
        m_files.chooseRecordFile();
        if (m_files.savepath().isEmpty()) {
            m_window.releaseActionBusy();
            return;
        }
    }
    QPushButton *button = m_window.widgets().cmdcaiyang;
    const QString caption = button->text();
    const QString tag = button->property("tag").toString();
    if (tag == StopCaption) {
        // The run must not start without an open record file holding its start lines.
        std::shared_ptr<Run> run = makeRun();
        if (!run) {
            m_window.releaseActionBusy();
            return;
        }
        m_run = std::move(run);
    }
    button->setText(tag);
    button->setProperty("tag", caption);
    if (button->text() == StopCaption)
        start();
    else
        stop();
    m_window.endGuardedAction(false);
    if (m_run && m_run->record.hadReplacement()) reportReplacement();
}

bool PatrolPanel::running() const
{
    return m_run && m_run->record.isOpen();
}

QDateTime PatrolPanel::PatrolStart() const
{
    return m_run ? m_run->patrol.clock().schedule().start() : QDateTime();
}

std::shared_ptr<PatrolPanel::Run> PatrolPanel::makeRun()
{
    // The outputs of 工具 → 巡检输出... (CSV, broker) are opened first: a box and no start when
    // one cannot be. The publisher tells of its connection from its own thread; the panel hears
    // it on its own.
    auto opened = PatrolOutputs::open(m_window.settings().patrolOutput, [this](bool connected) {
        QMetaObject::invokeMethod(
            this, [this, connected] { showBrokerState(connected); }, Qt::QueuedConnection);
    });
    if (auto *failure = std::get_if<QString>(&opened)) {
        m_window.message(*failure + QStringLiteral("\r\n巡检没有开始。"), BoxIcon::Warning,
                         QStringLiteral("错误信息"));
        return nullptr;
    }
    const PatrolWidgets &ui = m_window.widgets();
    m_patrolSeconds =
        patrolSeconds(ui.Cmbohour->currentText().toInt(), ui.Cmbomin->currentText().toInt(),
                      ui.cmbosec->currentText().toInt());
    m_intervalText = intervalText(ui.Cmbohour->currentText(), ui.Cmbomin->currentText(),
                                  ui.cmbosec->currentText());
    // The requests go through the session's transaction, with the window's prompt and the shared
    // time-out in force (the selected transmitter's, not the sampled one's).
    AcquisitionObserver observer;
    observer.reading = [this](const FoundTransmitter &t) {
        m_window.setPanelText(QStringLiteral("wizard"),
                              QStringLiteral("正在进行巡检...地址：") + t.address.text());
    };
    // Timer3 steps the run; the clock's monotonic time is the window's clock.
    PatrolTime time;
    time.now = [this] { return m_clock->now(); };
    time.monotonic = [this] {
        return std::chrono::nanoseconds(
            std::chrono::milliseconds(m_clock->now().toMSecsSinceEpoch()));
    };
    const QString path = m_files.savepath();
    auto run =
        std::make_shared<Run>(m_window.session(), observer,
                              SamplePlan{chosenTransmitters(m_chanSel, m_window.transmitters()),
                                         m_patrolSeconds, m_intervalText},
                              path, m_window.settings(), time);
    run->outputs = std::move(std::get<std::unique_ptr<PatrolOutputs>>(opened));
    PatrolRun &patrol = run->patrol;
    // The outputs begin with the plan as the first sample reads it; each sample takes model and
    // channels from the table afresh.
    patrol.outputsAtFirstSample = true;
    patrol.planTransmitters = [this] {
        return chosenTransmitters(m_chanSel, m_window.transmitters());
    };
    Run *self = run.get();
    patrol.sampleRead = [this, self](const Sample &) { afterSampleRead(*self); };
    patrol.outputFailed = [this, self](const PatrolRun::FailedOutput &output) {
        m_outputFailures << output.name;
        self->outputs->drop(output.sink);
    };
    if (run->outputs) run->outputs->plugInto(patrol);
    m_brokerShown.reset();
    m_outputFailures.clear();
    m_replacementReported = false;
    if (!run->record.prepare() || !patrol.begin(totalMinutesOf(ui.txtsettime->text()))) {
        m_window.message(QStringLiteral("无法写入采样文件：") + path + QStringLiteral("\r\n") +
                             run->record.errorText() + QStringLiteral("\r\n巡检没有开始。"),
                         BoxIcon::Warning, QStringLiteral("错误信息"));
        return nullptr;
    }
    return run;
}

void PatrolPanel::setRunControlsEnabled(bool enabled)
{
    const PatrolWidgets &ui = m_window.widgets();
    m_window.setBusControlsEnabled(enabled);
    for (QAction *a : {ui.wgprint, ui.wgsavefile})
        a->setEnabled(enabled);
}

void PatrolPanel::start()
{
    const PatrolWidgets &ui = m_window.widgets();
    ui.cmdselect->setEnabled(false);
    setRunControlsEnabled(false);
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui.Cmbohour, ui.Cmbomin, ui.cmbosec, ui.txtsettime})
        w->setEnabled(false);
    ui.Timer3->setInterval(1000);
    ui.Timer3->setTimerType(Qt::PreciseTimer);
    m_sampleWaiting = false;
    m_window.setLiveReadingInterval(500);
    ui.Timer3->start();
}

void PatrolPanel::stop()
{
    const PatrolWidgets &ui = m_window.widgets();
    ui.Timer3->stop();
    m_window.setLiveReadingInterval(200);
    setRunControlsEnabled(true);
    ui.txtpasstime->clear();
    QString failure;
    if (m_run) {
        // A record file closed by a failed write gets no stop lines and no second report.
        const bool open = m_run->record.isOpen();
        if (!m_run->patrol.end() && open) failure = m_run->record.errorText();
        m_outputFailures.clear();
        m_run->outputs.reset(); // the broker's goodbye ends here
    }
    m_window.PostStatus(QStringLiteral("巡检已暂停！"), false);
    ui.cmdselect->setEnabled(true);
    ui.cmdselect->setFocus();
    ui.cmdcaiyang->setEnabled(false);
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui.Cmbohour, ui.Cmbomin, ui.cmbosec, ui.txtsettime})
        w->setEnabled(true);
    if (!failure.isEmpty()) reportWriteFailure(failure);
}

void PatrolPanel::clockStep()
{
    // A tick that comes while this panel's own sample is under way (its prompt is open) waits.
    if (!running() || m_inStep) return;
    m_inStep = true;
    const auto done = qScopeGuard([this] { m_inStep = false; });
    const std::shared_ptr<Run> run = m_run;

    // The clock goes on whatever else holds the port: the minutes shown and the automatic stop
    // never wait for another action's prompt. Only the sample waits for the port.
    const QDateTime now = m_clock->now();
    m_window.widgets().txtpasstime->setText(
        QString::number(run->patrol.clock().schedule().minutes(now)));
    LinkSession &session = m_window.session();
    const bool promptOpen = session.transaction().busy();
    const bool portBusy = session.inUse(); // a lease, an open port or a request (or its prompt)
    // Another action's prompt waits for the user: the sample is taken once the port is free
    // again (one sample, the latest due). Another action using the port between its
    // transactions costs this sample time: it is given up, not caught up later.
    const PatrolRun::Due due = !portBusy                       ? PatrolRun::Due::Take
                               : promptOpen || m_sampleWaiting ? PatrolRun::Due::Keep
                                                               : PatrolRun::Due::GiveUp;
    const PatrolRun::Step step = run->patrol.step(due);
    // A run stopped and another started while this step's prompt was open: nothing of this
    // step concerns the new one.
    if (run != m_run) return;
    if (step == PatrolRun::Step::Kept) m_sampleWaiting = true;
    if (step == PatrolRun::Step::Sampled || step == PatrolRun::Step::ProgramEnded) {
        m_sampleWaiting = false;
        // A run stopped while a prompt of this sample was open keeps its block closed.
        if (step == PatrolRun::Step::Sampled && !run->patrol.ended()) {
            // The record file goes on; the message panel names the output that stopped.
            if (!m_outputFailures.isEmpty())
                m_window.PostStatus(m_outputFailures.join(u'；'), true);
            m_outputFailures.clear();
            if (!run->patrol.result().sinksOk)
                endRunAfterWriteFailure();
            else if (run->record.hadReplacement())
                reportReplacement();
        }
        if (session.programEnded() || !running()) return;
    }
    if (run->patrol.done()) startStop();
}

void PatrolPanel::afterSampleRead(const Run &run)
{
    // The live reading goes on at the rate of the transmitter selected in the main list, not at
    // whatever line was in force before the sample (the test window's, a port test's).
    if (const std::optional<int> selected = m_window.selectedRow()) {
        const std::optional<BaudRate> rate =
            baudFromText(m_window.transmitters().cell(Baud, *selected));
        if (rate && !m_window.session().inUse())
            m_window.session().port().setLine(lineSettings(*rate));
    }
    // A port that cannot be opened (an adapter unplugged, a server away, another action on it)
    // leaves the sample's fields empty and is named in the message panel, without a box: the
    // run goes on by itself and samples again once the port is back.
    if (run.acquisition.portFailure())
        m_window.setPanelText(QStringLiteral("wizard"),
                              QStringLiteral("端口Com") +
                                  QString::number(m_window.session().port().commPort()) +
                                  QStringLiteral("无效或正在使用，请更换一个可用端口!"));
}

void PatrolPanel::endRunAfterWriteFailure()
{
    const QString failure = m_run->record.errorText();
    m_run->record.abandon(); // nothing more can go into it: no stop lines
    QPushButton *button = m_window.widgets().cmdcaiyang;
    const QString caption = button->text();
    button->setText(button->property("tag").toString());
    button->setProperty("tag", caption);
    m_window.setActionBusy();
    stop();
    m_window.endGuardedAction(false);
    reportWriteFailure(failure);
}

void PatrolPanel::reportWriteFailure(const QString &reason)
{
    m_window.message(QStringLiteral("无法写入采样文件：") + m_files.savepath() +
                         QStringLiteral("\r\n") + reason +
                         QStringLiteral("\r\n巡检已停止，已写入的记录保留在文件中。"),
                     BoxIcon::Warning, QStringLiteral("错误信息"));
}

void PatrolPanel::reportReplacement()
{
    if (m_replacementReported) return;
    m_replacementReported = true;
    m_window.message(QStringLiteral("采样文件") + m_files.savepath() +
                         QStringLiteral("中有字符无法用") + m_window.settings().encoding +
                         QStringLiteral("编码写入，这些字符已写成\"?\"。"),
                     BoxIcon::Warning);
}

void PatrolPanel::showBrokerState(bool connected)
{
    if (!m_run || !m_run->outputs || m_brokerShown == connected) return;
    m_brokerShown = connected;
    m_window.PostStatus(connected ? QStringLiteral("MQTT已连接")
                                  : QStringLiteral("MQTT连接中断，采样暂存于磁盘队列"),
                        false);
}

QObject *installPatrolActions(PatrolHost &window)
{
    auto *patrol = new QObject(window.widget());
    patrol->setObjectName(QStringLiteral("patrol"));
    auto *files = new FileCommands(window, patrol);
    new PatrolPanel(window, *files, patrol);
    return patrol;
}
