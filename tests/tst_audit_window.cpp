#include "auditlog.h"
#include "auditwindow.h"
#include "bussimulator.h"
#include "form1.h"
#include "serialportadapter.h"
#include "toolsmenu.h"
#include "tst_patrol_doubles.h"
#include "tst_settings_fixture.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

// dialtrace's writes as the audit trail records them: each button of the settings frames and
// the service test window leaves its lines, with the frames on the wire as without the trail;
// a required trail that cannot be written stops the write; 工具 → 修改记录... shows the trail.
class TestAuditWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void everyWriteOfTheWindowLeavesItsLines_data();
    void everyWriteOfTheWindowLeavesItsLines();
    void requiredTrailThatCannotBeWrittenSendsNothing();
    void unwritableTrailIsSaidOnceInABoxAndAtEveryWrite();
    void toolsMenuShowsTheTrail();
    void keyedTrailWithItsHeadInTheWindow();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{
TransmitterConfig transmitter(int address)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = 9600;
    t.typeWord = QStringLiteral("Q21_0110");
    t.identity = QStringLiteral("00000") + QString::number(address);
    t.range = QStringLiteral("100");
    t.unit = QStringLiteral("0");
    t.decimals = 1;
    t.outLow = QStringLiteral("+000.0");
    t.outHigh = QStringLiteral("+100.0");
    t.limits = {"+090.0", "+070.0", "+050.0", "+030.0", "+010.0"};
    t.hysteresis = QStringLiteral("+001.0");
    t.pattern = 2;
    t.subDisplay = 1;
    t.zeroTrim = 5;
    return t;
}

struct SimHolder {
    BusSimulator bus;
    SerialPortAdapter port{[this](int) { return bus.devicePath(); }};
    bool started = bus.start();
};

AppSettings withTrail(const QString &path, bool required = false)
{
    AppSettings settings = AppSettings::defaults();
    settings.auditFile = path;
    settings.auditRequired = required;
    return settings;
}

struct SimWindow : SimHolder, WindowUnderTest {
    explicit SimWindow(const AppSettings &settings) : WindowUnderTest(port, settings)
    {
        waitTime = 0;
    }
    QStringList sent() const { return bus.requestsSent(); }

    // A transmitter found by the search and selected, its settings read back.
    void seed(const TransmitterConfig &t)
    {
        bus.addTransmitter(t);
        const Seed s{t.address, QStringLiteral("KVQ21"), t.range, t.decimals,
                     QString::number(t.baud)};
        seedOne(s);
        ui().cmdreload->click();
        QTRY_VERIFY(!state().ActionBusy);
        bus.clearLog();
    }
};

// The settings window's actions, each as the user does it.
void act(const QString &action, SimWindow &f, Form1 *testWindow)
{
    MainForm &ui = f.ui();
    if (action == "limits") {
        ui.limitval[1]->setText("+080.0");
        ui.pubval->setText("+002.0");
        ui.Command5->click();
    } else if (action == "range") {
        ui.txtpl[0]->setText("+010.0");
        ui.Command4->click();
    } else if (action == "zero") {
        ui.cmd_zero->click();
    } else if (action == "store") {
        f.boxes.answer(Ok);
        ui.Cmdft->click();
    } else if (action == "reserved") {
        ui.writelimit->trigger();
    } else if (action == "address") {
        ui.setadco->setCurrentIndex(11);
        ui.Command2->click();
    } else if (action == "baud") {
        ui.setbdco->setCurrentIndex(4);
        ui.Command3->click();
    } else if (action == "trim") {
        ui.cmdwt[0]->click();
    } else if (action == "test window") {
        testWindow->Combo1->setCurrentText("01");
        testWindow->Text1->setText("WU");
        QTest::mouseClick(testWindow->Command1, Qt::LeftButton);
    }
}

QStringList changes(const QString &path)
{
    QList<AuditEntry> entries;
    QString error;
    if (!readAuditEntries(path, entries, &error)) return {error};
    QStringList out;
    for (const AuditEntry &e : entries)
        out << QStringLiteral("%1 %2→%3 %4")
                   .arg(e.setting, e.oldValue.value_or(QStringLiteral("null")), e.newValue,
                        e.outcome);
    return out;
}
// Opens 工具 → 修改记录... as the user does: the menu's title in the bar, then the item.
void openTrailWindow(WindowUnderTest &f)
{
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    QMenuBar *bar = f.window.menuBar();
    QMenu *menu = tools->menu();
    QAction *item = menu->findChild<QAction *>("wgaudit");
    QVERIFY(item);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QTRY_VERIFY(tools->auditWindow() && tools->auditWindow()->isVisible());
}
} // namespace

void TestAuditWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestAuditWindow::everyWriteOfTheWindowLeavesItsLines_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("limits (Command5)")
        << "limits" << QStringList{"LC 2→2 answered",           "L1 +090.0→+080.0 answered",
                                   "L2 +070.0→+070.0 answered", "L3 +050.0→+050.0 answered",
                                   "L4 +030.0→+030.0 answered", "L5 +010.0→+010.0 answered",
                                   "CV +001.0→+002.0 answered", "DS 1→1 answered"};
    QTest::newRow("analog output (Command4)")
        << "range" << QStringList{"OL +000.0→+010.0 answered", "OH +100.0→+100.0 answered"};
    QTest::newRow("zero (cmd_zero)") << "zero" << QStringList{"SZ null→ answered"};
    QTest::newRow("store (Cmdft)") << "store" << QStringList{"WU null→ answered"};
    QTest::newRow("reserved area (writelimit)")
        << "reserved" << QStringList{"WF null→ answered", "WU null→ answered"};
    QTest::newRow("address (Command2)") << "address" << QStringList{"AD 01→12 answered"};
    QTest::newRow("baud rate (Command3)") << "baud" << QStringList{"BD 3→4 answered"};
    QTest::newRow("zero trim (cmdwt 0)") << "trim" << QStringList{"ZF 5→+0006 answered"};
    QTest::newRow("service test window") << "test window" << QStringList{"RAW null→$01WU answered"};
}

void TestAuditWindow::everyWriteOfTheWindowLeavesItsLines()
{
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    const QString path = m_dir->filePath("audit.jsonl");

    // The same action without a trail gives the frames the trail must not change.
    QStringList framesWithout;
    {
        SimWindow f(withTrail(QString()));
        QVERIFY(f.started);
        f.seed(transmitter(1));
        Form1 testWindow(f.window.testWindowHost());
        testWindow.load();
        f.window.session().setAuditTrail(nullptr);
        act(action, f, &testWindow);
        QTRY_VERIFY(!f.state().ActionBusy);
        framesWithout = f.sent();
    }
    SimWindow f(withTrail(path));
    QVERIFY(f.started);
    f.seed(transmitter(1));
    Form1 testWindow(f.window.testWindowHost());
    testWindow.load();
    act(action, f, &testWindow);
    QTRY_VERIFY(!f.state().ActionBusy);

    QCOMPARE(f.sent(), framesWithout);
    QCOMPARE(changes(path), expected);
    QCOMPARE(f.boxTexts().filter("修改记录"), QStringList());
    const AuditCheck check = verifyAuditFile(path);
    QVERIFY2(check.intact, qPrintable(check.why));
    QList<AuditEntry> entries;
    QString error;
    QVERIFY(readAuditEntries(path, entries, &error));
    QCOMPARE(entries.first().program, "dialtrace");
    QCOMPARE(entries.first().port, "COM1 /dev/ttyS0");
    QCOMPARE(entries.first().address, "01");
}

void TestAuditWindow::requiredTrailThatCannotBeWrittenSendsNothing()
{
    const QString folder = m_dir->filePath("folder"); // a folder where the file should be
    QVERIFY(QDir().mkpath(folder));
    SimWindow f(withTrail(folder, true));
    QVERIFY(f.started);
    f.seed(transmitter(1));
    f.ui().txtpl[0]->setText("+010.0");
    f.ui().Command4->click();
    QTRY_VERIFY(!f.state().ActionBusy);
    QCOMPARE(f.sent(), QStringList());
    QCOMPARE(f.bus.state(1).outLow, "+000.0");
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY2(f.boxTexts().first().startsWith("修改记录文件 " + folder + " 无法写入："),
             qPrintable(f.boxTexts().first()));
    QVERIFY(f.boxTexts().first().endsWith("按设定 audit/Required，未向变送器发送。"));
    QVERIFY(!f.port.isOpen());

    // The baud change restores its time-out and ends quietly: no "设定波特率发生错误！".
    f.boxes.clear();
    const int wait = f.state().WaitTime;
    f.ui().setbdco->setCurrentIndex(4);
    f.ui().Command3->click();
    QTRY_VERIFY(!f.state().ActionBusy);
    QCOMPARE(f.sent(), QStringList());
    QCOMPARE(f.state().WaitTime, wait);
    QVERIFY(!f.exit.ended());
    QCOMPARE(f.boxes.count(), 1);
}

void TestAuditWindow::unwritableTrailIsSaidOnceInABoxAndAtEveryWrite()
{
    const QString folder = m_dir->filePath("folder"); // a folder where the file should be
    QVERIFY(QDir().mkpath(folder));
    SimWindow f(withTrail(folder));
    QVERIFY(f.started);
    f.seed(transmitter(1));
    act("range", f, nullptr);
    QTRY_VERIFY(!f.state().ActionBusy);
    // The default: the writes still go out, and the box says so once.
    QCOMPARE(f.bus.state(1).outLow, "+010.0");
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY2(f.boxTexts().first().endsWith("写入仍照常进行。"), qPrintable(f.boxTexts().first()));
    QCOMPARE(f.window.panel("wizard")->text(), "修改未能记入修改记录：地址01 OH +100.0");

    act("limits", f, nullptr);
    QTRY_VERIFY(!f.state().ActionBusy);
    QCOMPARE(f.bus.state(1).limits[0], "+080.0");
    QCOMPARE(f.boxes.count(), 1); // no second box
    QVERIFY2(f.window.panel("wizard")->text().startsWith("修改未能记入修改记录：地址01 "),
             qPrintable(f.window.panel("wizard")->text()));
    QVERIFY(f.window.panel("wizard")->text() != "修改未能记入修改记录：地址01 OH +100.0");

    // The file can be written again: the zero's line tells of the writes before it, two of the
    // range and eight of the limits, and the trail's window shows the gap.
    QVERIFY(QDir(folder).removeRecursively());
    act("zero", f, nullptr);
    QTRY_VERIFY(!f.state().ActionBusy);
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.showWindow());
    openTrailWindow(f);
    if (QTest::currentTestFailed()) return;
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    QCOMPARE(tools->auditWindow()->findChild<QLabel *>("auditChain")->text(),
             "记录缺少 10 次修改：第 1 行之前的修改未能记入");
}

void TestAuditWindow::toolsMenuShowsTheTrail()
{
    const QString path = m_dir->filePath("audit.jsonl");
    SimWindow f(withTrail(path));
    QVERIFY(f.started);
    f.seed(transmitter(1));
    f.ui().txtpl[0]->setText("+010.0");
    f.ui().Command4->click();
    QTRY_VERIFY(!f.state().ActionBusy);
    f.ui().cmd_zero->click();
    QTRY_VERIFY(!f.state().ActionBusy);
    QVERIFY(f.showWindow());

    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    ScriptedFileDialogs dialogs;
    tools->setFileDialogs(&dialogs);
    QAction *item = tools->menu()->findChild<QAction *>("wgaudit");
    QVERIFY(item);
    QCOMPARE(item->text(), "修改记录...");
    openTrailWindow(f);
    if (QTest::currentTestFailed()) return;
    AuditWindow *w = tools->auditWindow();
    QCOMPARE(w->windowTitle(), "修改记录");

    auto *table = w->findChild<QTableWidget *>("auditTable");
    auto *chain = w->findChild<QLabel *>("auditChain");
    QCOMPARE(chain->text(), "记录完整");
    QCOMPARE(table->rowCount(), 3);
    const int settingColumn = static_cast<int>(auditColumns().indexOf("setting"));
    QCOMPARE(table->item(2, settingColumn)->text(), "SZ");

    // The filters, typed.
    auto *setting = w->findChild<QLineEdit *>("auditSetting");
    QTest::keyClicks(setting, "ol");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, settingColumn)->text(), "OL");
    setting->clear();
    auto *address = w->findChild<QLineEdit *>("auditAddress");
    QTest::keyClicks(address, "2");
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!w->findChild<QPushButton *>("auditExport")->isEnabled());
    QTest::keyClick(address, Qt::Key_Backspace);
    QTest::keyClicks(address, "1");
    QCOMPARE(table->rowCount(), 3);
    auto *sinceOn = w->findChild<QCheckBox *>("auditSinceOn");
    QTest::mouseClick(sinceOn, Qt::LeftButton);
    w->findChild<QDateTimeEdit *>("auditSince")
        ->setDateTime(QDateTime::currentDateTime().addDays(1));
    QCOMPARE(table->rowCount(), 0);
    QTest::mouseClick(sinceOn, Qt::LeftButton);
    QCOMPARE(table->rowCount(), 3);

    // CSV through the file dialog: the rows shown, as the table has them.
    dialogs.nextPath = m_dir->filePath("audit.csv");
    QTest::mouseClick(w->findChild<QPushButton *>("auditExport"), Qt::LeftButton);
    QFile csv(dialogs.nextPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"
                             "seq,time,user,host,program,port,address,model,id,"
                             "setting,old,new,outcome,reply\r\n"));
    const QList<QByteArray> rows = bytes.split('\n');
    QCOMPARE(rows.size(), qsizetype(5)); // header, three rows, nothing after the last CR LF
    QVERIFY2(rows[1].contains(",OL,+000.0,+010.0,answered,"), rows[1].constData());
    QVERIFY2(rows[3].contains(",SZ,,,answered,"), rows[3].constData());

    // A line changed afterwards: the refresh names where the chain breaks.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray all = file.readAll();
    const qsizetype at = all.indexOf("+010.0");
    all[at + 3] = '2';
    file.seek(0);
    file.write(all);
    file.close();
    QTest::mouseClick(w->findChild<QPushButton *>("auditReload"), Qt::LeftButton);
    QVERIFY2(chain->text().startsWith("记录不完整：第 2 行"), qPrintable(chain->text()));
}

void TestAuditWindow::keyedTrailWithItsHeadInTheWindow()
{
    const QString path = m_dir->filePath("audit.jsonl");
    const QString key = m_dir->filePath("audit.key");
    QFile k(key);
    QVERIFY(k.open(QIODevice::WriteOnly));
    k.write("a key of thirty-two bytes, or so");
    k.close();
    QVERIFY(k.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    AppSettings settings = withTrail(path);
    settings.auditKeyFile = key;
    settings.auditHeadFile = m_dir->filePath("audit.head");
    SimWindow f(settings);
    QVERIFY(f.started);
    f.seed(transmitter(1));
    act("range", f, nullptr);
    QTRY_VERIFY(!f.state().ActionBusy);
    QCOMPARE(f.boxes.count(), 0);
    // The last line rewritten by someone without the key: its hash is in no other line.
    QFile trail(path);
    QVERIFY(trail.open(QIODevice::ReadWrite));
    QByteArray all = trail.readAll();
    QCOMPARE(all.count('\n'), 4);
    const qsizetype at = all.lastIndexOf("\"answered\"");
    QVERIFY(at > 0);
    all.replace(at, 10, "\"gave up\"");
    trail.resize(0);
    trail.write(all);
    trail.close();

    QVERIFY(f.showWindow());
    openTrailWindow(f);
    if (QTest::currentTestFailed()) return;
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    auto *chain = tools->auditWindow()->findChild<QLabel *>("auditChain");
    QVERIFY2(chain->text().startsWith("记录不完整：第 4 行 mac does not match"),
             qPrintable(chain->text()));
}

QTEST_MAIN(TestAuditWindow)
#include "tst_audit_window.moc"
