#include "patrolpanel.h"

#include "acquisition.h"
#include "appsettings.h"
#include "filecommands.h"
#include "linksession.h"
#include "patroloutputs.h"
#include "recordfile.h"
#include "recordlines.h"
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
        if (!openOutputs()) {
            m_window.releaseActionBusy();
            return;
        }
        const QString path = m_files.savepath();
        QString failure;
        if (!m_recordStream.open(path, TextFileWriter::Mode::AppendExisting,
                                 m_window.settings().encoding))
            failure = m_recordStream.errorText();
        m_replacementReported = false;
        if (failure.isEmpty() && !writeStartLines()) failure = m_recordStream.errorText();
        if (!failure.isEmpty()) {
            m_recordStream.close();
            m_outputs.reset();
            m_window.message(QStringLiteral("无法写入采样文件：") + path + QStringLiteral("\r\n") +
                                 failure + QStringLiteral("\r\n巡检没有开始。"),
                             BoxIcon::Warning, QStringLiteral("错误信息"));
            m_window.releaseActionBusy();
            return;
        }
    }
    button->setText(tag);
    button->setProperty("tag", caption);
    if (button->text() == StopCaption)
        start();
    else
        stop();
    m_window.endGuardedAction(false);
    if (m_recordStream.hadReplacement()) reportReplacement();
}

bool PatrolPanel::writeStartLines()
{
    for (const QString &line : {QString(), headingLine(m_chanSel, m_window.transmitters())}) {
        if (m_recordStream.writeLine(line) == TextFileWriter::Result::Failed) return false;
    }
    return true;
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
    m_patrolSeconds =
        patrolSeconds(ui.Cmbohour->currentText().toInt(), ui.Cmbomin->currentText().toInt(),
                      ui.cmbosec->currentText().toInt());
    ui.Timer3->setInterval(1000);
    ui.Timer3->setTimerType(Qt::PreciseTimer);
    m_intervalText = intervalText(ui.Cmbohour->currentText(), ui.Cmbomin->currentText(),
                                  ui.cmbosec->currentText());
    m_patrolStart = QDateTime::fromSecsSinceEpoch(m_clock->now().toSecsSinceEpoch());
    m_schedule =
        PatrolSchedule(m_patrolStart, m_patrolSeconds, totalMinutesOf(ui.txtsettime->text()));
    m_lastSampled = 0;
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
    if (m_recordStream.isOpen()) {
        const QStringList lines = stopLines(m_intervalText, m_window.settings().webAddress,
                                            m_clock->now(), QLocale(), m_files.savepath());
        for (const QString &line : lines) {
            if (m_recordStream.writeLine(line) == TextFileWriter::Result::Failed) {
                failure = m_recordStream.errorText();
                break;
            }
        }
        m_recordStream.close();
    }
    endOutputs();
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

    // The clock goes on whatever else holds the port: the minutes shown and the automatic stop
    // never wait for another action's prompt. Only the sample waits for the port.
    const QDateTime now = m_clock->now();
    m_window.widgets().txtpasstime->setText(QString::number(m_schedule.minutes(now)));
    const std::optional<qint64> due = m_schedule.sampleToTake(now, m_lastSampled);
    LinkSession &session = m_window.session();
    const bool promptOpen = session.transaction().busy();
    const bool portBusy = session.inUse(); // a lease, an open port or a request (or its prompt)
    if (due) {
        if (!portBusy) {
            m_lastSampled = *due;
            m_sampleWaiting = false;
            TakeSample();
            if (session.programEnded() || !running()) return;
        } else if (promptOpen || m_sampleWaiting) {
            // Another action's prompt waits for the user: the sample is taken once the port is
            // free again (one sample, the latest due).
            m_sampleWaiting = true;
        } else {
            // Another action is using the port between its transactions: this sample time is
            // given up, not caught up later.
            m_lastSampled = *due;
        }
    }
    if (m_schedule.totalReached(m_clock->now())) startStop();
}

void PatrolPanel::TakeSample()
{
    if (!running()) return;
    const TransTable &table = m_window.transmitters();
    // Each chosen transmitter at the entry's rate; model and channels from its row, afresh.
    QList<FoundTransmitter> transmitters;
    for (int i = 1; i <= ChannelChoice::Size; ++i) {
        const ChanSelEntry &entry = m_chanSel.entry(i);
        if (!entry.chosen()) continue;
        FoundTransmitter t = rowTransmitter(table, entry.transmitter->address);
        t.rate = entry.transmitter->rate;
        transmitters.append(t);
    }
    // The requests go through the session's transaction, with the window's prompt and the shared
    // time-out in force (the selected transmitter's, not the sampled one's).
    AcquisitionObserver observer;
    observer.reading = [this](const FoundTransmitter &t) {
        m_window.setPanelText(QStringLiteral("wizard"),
                              QStringLiteral("正在进行巡检...地址：") + t.address.text());
    };
    Acquisition acquisition(m_window.session(), observer);
    const std::optional<Sample> sample = acquisition.sample(transmitters, m_clock->now());
    if (!sample) return; // the program ends: nothing of this sample is written
    // The live reading goes on at the rate of the transmitter selected in the main list, not at
    // whatever line was in force before the sample (the test window's, a port test's).
    if (const std::optional<int> selected = m_window.selectedRow()) {
        const std::optional<BaudRate> rate = baudFromText(table.cell(Baud, *selected));
        if (rate && !m_window.session().inUse())
            m_window.session().port().setLine(lineSettings(*rate));
    }
    const QString line = sampleLine(*sample);
    // A port that cannot be opened (an adapter unplugged, a server away, another action on it)
    // leaves the sample's fields empty and is named in the message panel, without a box: the
    // run goes on by itself and samples again once the port is back.
    SerialLink &port = m_window.session().port();
    if (acquisition.portFailure())
        m_window.setPanelText(QStringLiteral("wizard"),
                              QStringLiteral("端口Com") + QString::number(port.commPort()) +
                                  QStringLiteral("无效或正在使用，请更换一个可用端口!"));
    // A run stopped while a prompt of this sample was open keeps its block closed.
    const TextFileWriter::Result written =
        running() ? m_recordStream.writeLine(line) : TextFileWriter::Result::Written;
    if (running() && written != TextFileWriter::Result::Failed) feedOutputs(*sample);

    if (written == TextFileWriter::Result::Failed)
        endRunAfterWriteFailure();
    else if (written == TextFileWriter::Result::WrittenWithReplacement)
        reportReplacement();
}

void PatrolPanel::endRunAfterWriteFailure()
{
    const QString failure = m_recordStream.errorText();
    m_recordStream.close(); // nothing more can go into it: no stop lines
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

bool PatrolPanel::openOutputs()
{
    // The publisher tells of its connection from its own thread; the panel hears it on its own.
    auto opened = PatrolOutputs::open(m_window.settings().patrolOutput, [this](bool connected) {
        QMetaObject::invokeMethod(
            this, [this, connected] { showBrokerState(connected); }, Qt::QueuedConnection);
    });
    if (auto *failure = std::get_if<QString>(&opened)) {
        m_window.message(*failure + QStringLiteral("\r\n巡检没有开始。"), BoxIcon::Warning,
                         QStringLiteral("错误信息"));
        return false;
    }
    m_outputs = std::move(std::get<std::unique_ptr<PatrolOutputs>>(opened));
    m_outputsBegun = false;
    m_brokerShown.reset();
    return true;
}

void PatrolPanel::feedOutputs(const Sample &sample)
{
    if (!m_outputs) return;
    QStringList failures;
    if (!m_outputsBegun) {
        // The plan as the first sample read it: the transmitters, their channels and units.
        m_outputsBegun = true;
        SamplePlan plan{{}, m_patrolSeconds, m_intervalText};
        for (const TransmitterSample &t : sample.transmitters)
            plan.transmitters << t.transmitter;
        failures << m_outputs->begin(plan, m_patrolStart);
    }
    failures << m_outputs->sample(sample);
    failures.removeAll(QString());
    // The record file goes on; the message panel names the output that stopped.
    if (!failures.isEmpty()) m_window.PostStatus(failures.join(u'；'), true);
}

void PatrolPanel::endOutputs()
{
    if (!m_outputs) return;
    m_outputs->end(m_clock->now());
    m_outputs.reset();
}

void PatrolPanel::showBrokerState(bool connected)
{
    if (!m_outputs || m_brokerShown == connected) return;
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
