#include "mainwindow.h"

#include "bussearch.h"
#include "calibrationwindow.h"
#include "commandset.h"
#include "filedialogs.h"
#include "leavevalidation.h"
#include "patroloutputdialog.h"
#include "patrolpanel.h"
#include "readback.h"
#include "selection.h"
#include "serialportadapter.h"
#include "servicemenu.h"
#include "settingsactions.h"
#include "standardsdialog.h"
#include "toolsmenu.h"
#include "windowhosts.h"
#include "windowpatrolhost.h"
#include "windowsettingshost.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

namespace
{
// The limits the read-back put into the control-output boxes, for the live trend.
TrendLimits trendLimitsOf(const MainForm &ui, const QString &address, const QString &model)
{
    TrendLimits limits;
    if (familyOf(model) != ModelFamily::Pressure) return limits;
    limits.address = address;
    for (int i = 0; i < 5; ++i)
        limits.values[i] = ui.limitval[i + 1]->text();
    limits.pattern = ui.Cmbolc->currentIndex();
    limits.unit = ui.lbl_unit[0]->text();
    return limits;
}
} // namespace

MainWindow::MainWindow(SerialLink &port, MessageSink &boxes, ProgramExit &exit,
                       const AppSettings &settings, QWidget *parent)
    : MainWindow(port, boxes, exit, settings, m_systemPacer, parent)
{
}

MainWindow::MainWindow(SerialLink &port, MessageSink &boxes, ProgramExit &exit,
                       const AppSettings &settings, Pacer &pacer, QWidget *parent)
    : QMainWindow(parent), m_boxes(boxes), m_exit(exit), m_settings(settings),
      m_bus(port, m_prompt, exit, pacer)
{
    m_ui.setupUi(this);
    setFixedSize(sizeHint());
    installAuditTrail();

    connect(m_ui.Timer2, &QTimer::timeout, this, &MainWindow::blinkStep);
    connect(m_ui.Timer4, &QTimer::timeout, this, [this] {
        m_state.ActionBusy = false;
        m_ui.Timer4->stop();
    });
    for (int i = 0; i < 4; ++i)
        connect(m_ui.wgcom[i], &QAction::triggered, this, [this, i] { selectPort(i); });
    connect(m_ui.cmdend, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui.wgexit, &QAction::triggered, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("escapeShortcut"));
    connect(escape, &QShortcut::activated, m_ui.cmdend, &QPushButton::click);

    m_search = std::make_unique<BusSearch>(*this);
    m_selection = std::make_unique<Selection>(*this);
    m_settingsHost = std::make_unique<WindowSettingsHost>(*this);
    m_readBack = std::make_unique<ReadBack>(*m_settingsHost);
    m_testWindowHost = std::make_unique<MainTestWindowHost>(*this);
    m_portMenuHost = std::make_unique<MainPortMenuHost>(*this);
    connect(m_ui.cmsearch, &QPushButton::clicked, this, &MainWindow::searchClicked);
    connect(m_ui.cmdstop, &QPushButton::clicked, m_search.get(), &BusSearch::stopClicked);
    // activated: also a pick of the entry that is already shown selects it again
    connect(m_ui.Comboad, &QComboBox::activated, m_selection.get(), &Selection::select);
    connect(m_ui.Timer1, &QTimer::timeout, m_selection.get(), &Selection::pollTick);
    connect(m_ui.cmdCollect, &QPushButton::clicked, m_selection.get(), &Selection::collectClicked);
    connect(m_ui.cmdreload, &QPushButton::clicked, this, &MainWindow::readBack);
    m_patrolHost = std::make_unique<WindowPatrolHost>(*this);
    m_patrolObjects.reset(installPatrolActions(*m_patrolHost));

    new ServiceMenu(*this); // hidden service menu, help (F1) and about box
    m_settingsFrames.reset(installSettingsActions(*m_settingsHost));
    // Search, stop and exit leave a value box unchecked, as the frames' refresh and restore do.
    for (QWidget *control :
         std::initializer_list<QWidget *>{m_ui.cmsearch, m_ui.cmdstop, m_ui.cmdend})
        LeaveValidation::setCausesValidation(control, false);
    auto *tools = new ToolsMenu(*this, m_ui.wghelp->menuAction(),
                                {&m_boxes, nullptr, m_settings.encoding, m_settings.auditFile,
                                 m_settings.auditKeyFile, m_settings.auditHeadFile},
                                std::make_unique<QtFileDialogs>());
    tools->setBus(&m_bus);
    connect(m_selection.get(), &Selection::readingsTaken, tools, &ToolsMenu::addReadings);
    // The patrol reads its outputs from the window's settings at each start.
    connect(tools->patrolOutputAction(), &QAction::triggered, this, [this, tools] {
        const auto file = openSettings(QStringLiteral("dialtrace"));
        editPatrolOutput(this, m_boxes, tools->fileDialogs(), *file, m_settings.patrolOutput);
    });
    m_calibrationHost = std::make_unique<MainCalibrationHost>(*this, *tools);
    connect(tools->standardsAction(), &QAction::triggered, this, [this] {
        auto *dialog = findChild<StandardsDialog *>();
        if (!dialog) {
            dialog = new StandardsDialog(m_boxes, standardsPath(), this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // The session's list of standards follows the file.
            connect(dialog, &QDialog::finished, this, [this] {
                if (auto *session = findChild<CalibrationWindow *>()) session->reloadStandards();
            });
        }
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
    connect(tools->calibrateAction(), &QAction::triggered, this, [this] {
        auto *window = findChild<CalibrationWindow *>();
        if (!window) window = new CalibrationWindow(*m_calibrationHost, this);
        window->reloadStandards();
        window->show();
        window->raise();
        window->activateWindow();
    });
    connect(m_selection.get(), &Selection::selected, tools, [this, tools] {
        tools->newSelection();
        tools->setLimits(trendLimitsOf(m_ui, SelectedAddress(), m_state.CurModel));
    });
}

MainWindow::~MainWindow()
{
    // The bus monitor hands its tap back to the transaction, which goes before the children.
    if (auto *tools = findChild<ToolsMenu *>(QString(), Qt::FindDirectChildrenOnly))
        tools->closeBusMonitor();
}

void MainWindow::load()
{
    m_state.SettingsSaved = true;
    m_ui.cmsearch->setEnabled(false);
    m_ui.lbl_press[0]->clear();
    selectPort(0);
    m_helpFile = helpFileFor(QCoreApplication::applicationDirPath());
    m_accessCode = m_settings.accessCode;
    for (int n = 1; n <= 99; ++n)
        m_ui.setadco->addItem(twoDigits(n));
    for (int h = 0; h <= 23; ++h)
        m_ui.Cmbohour->addItem(QString::number(h));
    for (int m = 0; m <= 59; ++m)
        m_ui.Cmbomin->addItem(QString::number(m));
    for (int s = 1; s <= 60; ++s)
        m_ui.cmbosec->addItem(QString::number(s));
    m_ui.Cmbohour->setCurrentIndex(0);
    m_ui.Cmbomin->setCurrentIndex(0);
    m_ui.cmbosec->setCurrentIndex(0);
    m_ui.Timer2->start();
    // A setting replaced by its default is said once, where the operator reads the messages.
    if (!m_settings.problems.isEmpty()) PostStatus(m_settings.problems.join(u'；'), true);
}

QString MainWindow::SelectedAddress() const
{
    return m_ui.Comboad->property("tag").toString();
}

void MainWindow::setSelectedAddress(const QString &address)
{
    m_ui.Comboad->setProperty("tag", address);
}

bool MainWindow::beginGuardedAction(bool stopPolling)
{
    // An action that sends must not start while another transaction's prompt is open; the
    // patrol's start and stop send nothing and stay usable then.
    if (m_state.ActionBusy || (stopPolling && m_bus.transaction().busy())) return false;
    m_state.ActionBusy = true;
    if (stopPolling) m_ui.Timer1->stop();
    return true;
}

void MainWindow::endGuardedAction(bool restartPolling)
{
    if (restartPolling) m_ui.Timer1->start();
    m_ui.Timer4->start();
}

void MainWindow::releaseActionBusy()
{
    m_state.ActionBusy = false;
}

bool MainWindow::openPort()
{
    // A second opening would share the line with the action that holds it.
    const PortStatus status = m_bus.session().openUnleased();
    if (status.ok()) return true;
    reportPortFault(m_bus.link().commPort(), status);
    return false;
}

void MainWindow::reportPortFault(int portNumber, const PortStatus &status)
{
    // Missing or held by another program keeps the port message of the design; every other
    // failure names the device and the reason, so no port stays unusable without a word.
    if (status.fault == PortFault::Unavailable)
        message(QStringLiteral("端口Com") + QString::number(portNumber) +
                    QStringLiteral("无效或正在使用，请更换一个可用端口!"),
                BoxIcon::Warning, QStringLiteral("提示信息"));
    else
        message(portFaultText(portNumber, status), BoxIcon::Warning, QStringLiteral("提示信息"));
}

LinkSession &MainWindow::session()
{
    m_bus.session().setReplyTimeout(std::chrono::milliseconds(m_state.WaitTime));
    return m_bus.session();
}

std::optional<TransmitterClient> MainWindow::selectedTransmitter()
{
    const std::optional<BusAddress> address = BusAddress::fromText(SelectedAddress());
    if (!address) return std::nullopt;
    return TransmitterClient(session(), *address);
}

bool MainWindow::settingsWritable(WriteSource source)
{
    switch (m_state.ReadBack) {
    case ReadBackState::Finished:
        return true;
    case ReadBackState::Running:
        // A click in one of the read-back's pauses: the boxes are being filled.
        message(QStringLiteral("正在读出当前变送器的参数，请稍候再写入！"));
        return false;
    case ReadBackState::Stopped:
        // The new address or rate is the user's pick, not a stale box: the way back after a
        // change the transmitter did not take.
        if (source == WriteSource::UserChoice) return true;
        break;
    }
    message(QStringLiteral("未能读出当前变送器的参数，请按刷新键读出后再写入！"), BoxIcon::None,
            QStringLiteral("非法输入"));
    return false;
}

QString MainWindow::portLabel() const
{
    const int n = m_bus.link().commPort();
    return QStringLiteral("COM%1 %2").arg(n).arg(m_settings.devicePathFor(n));
}

void MainWindow::installAuditTrail()
{
    m_audit.setKeyFile(m_settings.auditKeyFile);
    m_audit.setHeadFile(m_settings.auditHeadFile);
    m_audit.setPortName([this] { return portLabel(); });
    m_audit.setReporter([this](const AuditFailure &failure) {
        message(QStringLiteral("修改记录文件 %1 无法写入：%2\n%3")
                    .arg(failure.path, failure.reason,
                         failure.refused ? QStringLiteral("按设定 audit/Required，未向变送器发送。")
                                         : QStringLiteral("写入仍照常进行。")),
                BoxIcon::Warning, QStringLiteral("提示信息"));
    });
    // The box above comes once; each change that goes out unrecorded is said here.
    m_audit.setUnrecordedNotice([this](const AuditRequest &request) {
        PostStatus(QStringLiteral("修改未能记入修改记录：地址%1 %2 %3")
                       .arg(request.address, request.setting, request.newValue),
                   false);
    });
    m_bus.session().setAuditTrail(&m_audit);
}

bool MainWindow::writeStopped(const Reply &reply)
{
    if (reply.ended() || m_exit.ended()) return true;
    if (reply.status == Reply::Status::Refused) { // said by the trail's box; nothing was sent
        endGuardedAction();
        return true;
    }
    if (reply.status != Reply::Status::PortFault || reply.port.ok()) return false;
    reportPortFault(m_bus.link().commPort(), reply.port);
    endGuardedAction();
    return true;
}

void MainWindow::refuseEntry(EntryRefusal refusal)
{
    message(refusalMessage(refusal), BoxIcon::None, QStringLiteral("非法输入"));
}

void MainWindow::PostStatus(const QString &text, bool blink)
{
    m_blinkText = text;
    setPanelText(QStringLiteral("wizard"), text);
    if (blink && !m_ui.Timer2->isActive()) m_ui.Timer2->start();
}

void MainWindow::blinkStep()
{
    switch (m_state.BlinkCount) {
    case 0:
        m_blinkText = panel(QStringLiteral("wizard"))->text();
        setPanelText(QStringLiteral("wizard"), QString());
        break;
    case 1:
    case 3:
    case 5:
        setPanelText(QStringLiteral("wizard"), m_blinkText);
        break;
    default:
        setPanelText(QStringLiteral("wizard"), QString());
        break;
    }
    if (++m_state.BlinkCount >= 6) {
        m_state.BlinkCount = 0;
        m_ui.Timer2->stop();
    }
}

QLabel *MainWindow::panel(const QString &key) const
{
    return m_ui.StatusBar1->findChild<QLabel *>(key);
}

void MainWindow::setPanelText(const QString &key, const QString &text)
{
    if (QLabel *p = panel(key)) p->setText(text);
}

void MainWindow::selectPort(int index)
{
    const int previous = m_bus.link().commPort();
    if (portInUse()) {
        // A search, read-back, reading or test holds the port: it keeps it.
        for (int i = 0; i < 4; ++i)
            m_ui.wgcom[i]->setChecked(i + 1 == previous);
        message(QStringLiteral("串口正在使用中，请等当前操作结束后再选择串口！"), BoxIcon::Warning,
                QStringLiteral("提示信息"));
        return;
    }
    m_bus.link().setCommPort(index + 1);
    PortStatus status;
    {
        // A port that cannot be opened leaves the line as it was (the selected transmitter's
        // rate); the port that opens keeps the line it was tested at.
        auto opened = m_bus.session().open(LineSettings::transmitter(9600));
        if (PortLease *lease = std::get_if<PortLease>(&opened))
            lease->keepCurrentLine();
        else
            status = std::get<PortStatus>(opened);
    } // the port is closed again
    if (!status.ok()) {
        // Keep the port that the menu and the status bar still show.
        m_bus.link().setCommPort(previous);
        for (int i = 0; i < 4; ++i)
            m_ui.wgcom[i]->setChecked(i + 1 == previous);
        reportPortFault(index + 1, status);
        return;
    }
    setPanelText(QStringLiteral("com"), QStringLiteral("端口：COM") + QString::number(index + 1));
    for (int i = 0; i < 4; ++i)
        m_ui.wgcom[i]->setChecked(i == index);
    PostStatus(QStringLiteral("请铵搜索键查找在线的变送器！"), true);
    m_ui.cmsearch->setEnabled(true);
}

BoxButton MainWindow::message(const QString &text, BoxIcon icon, const QString &title, int buttons,
                              BoxButton defaultButton)
{
    return m_boxes.ask({icon, title, text, buttons, defaultButton});
}

QString MainWindow::programFolder() const
{
    const QString folder = QCoreApplication::applicationDirPath();
    if (QFileInfo(folder).isWritable()) return folder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_state.SettingsSaved &&
        message(QStringLiteral("您还没有保存您做过的修改，您确定要退出吗？"), BoxIcon::Information,
                QStringLiteral("dialtrace"), Yes | No) != Yes) {
        event->ignore();
        return;
    }
    m_closing = true;
    m_state.StopSearch = true; // a search still scanning gives up at its next address
    m_ui.Timer1->stop();
    event->accept();
}

void MainWindow::searchClicked()
{
    m_search->searchClicked();
}

void MainWindow::selectEntry(int index)
{
    m_selection->select(index);
}

void MainWindow::readBack()
{
    m_readBack->run();
}
