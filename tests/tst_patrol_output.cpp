/*
 * Tests the patrol's outputs at two levels. In the first, WindowUnderTest shows a window on a
 * scripted port, throughToolsMenu() opens the output dialog with mouse clicks, and the tests
 * compare the fields, the window's settings and the bytes of the settings file. In the second,
 * SimPatrol runs a whole patrol against a simulated bus, and the tests compare the record file,
 * the CSV file and what the broker's subscribers received. Both rest on the environment set in
 * initTestCase() and on the fresh folder made by init(), which keep settings and results inside
 * temporary folders.
 */
#include "bussimulator.h"
#include "chosenentry.h"
#include "commandset.h"
#include "filecommands.h"
#include "patroloutputdialog.h"
#include "patrolpanel.h"
#include "serialportadapter.h"
#include "testbroker.h"
#include "toolsmenu.h"
#include "tst_patrol_doubles.h"
#include "tst_settings_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

using namespace std::chrono_literals;

// 工具 → 巡检输出...: the window's patrol outputs typed into the dialog, checked on OK and saved
// in dialtrace.conf; and the window's patrol feeding them.
class TestPatrolOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void typedSettingsAreSavedAndUsed();
    void handWrittenSettingsAreShown();
    void refusedSettingsSaveNothing_data();
    void refusedSettingsSaveNothing();
    void windowPatrolFeedsCsvAndBroker();
    void outputThatCannotOpenRefusesTheStart();

private:
    QString confPath() const { return m_config.filePath("Vantor/dialtrace.conf"); }
    QByteArray confBytes() const;
    QString privateFile(const QString &name, const QByteArray &content);
    QByteArray plainRecord(const QString &path);

    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{
// The dialog as the user reaches it: the 工具 menu opened and its item clicked with the mouse.
// `fill` runs while the modal dialog is open and must close it.
void throughToolsMenu(WindowUnderTest &f, const std::function<void(QDialog *)> &fill)
{
    // The dialog is modal and can keep the click on its menu item from returning, so the work on
    // it is queued first and runs from an event loop once the dialog is up. The order matters: a
    // timer set after the clicks would come too late.
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    QMenuBar *bar = f.window.menuBar();
    QMenu *menu = tools->menu();
    QAction *item = menu->findChild<QAction *>("wgpatroloutput");
    QVERIFY(item);
    QCOMPARE(item->text(), "巡检输出...");
    // A failing check inside the lambda returns from the lambda alone; the flag tells the code
    // after the clicks whether the expected dialog was reached.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), "PatrolOutput");
        QCOMPARE(dialog->windowTitle(), "巡检输出");
        ran = true;
        // A check that fails inside `fill` returns early: the dialog is closed all the same.
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible()) dialog->reject();
        });
        fill(dialog);
    });
    // Titles and items of a menu are no widgets of their own, so the click goes to the middle of
    // the rectangle that actionGeometry() gives for them.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QTRY_VERIFY(ran);
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

QLineEdit *field(QDialog *dialog, const char *name)
{
    return dialog->findChild<QLineEdit *>(name);
}

void retype(QDialog *dialog, const char *name, const QString &text)
{
    QLineEdit *edit = field(dialog, name);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void click(QDialog *dialog, const char *button)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
}
} // namespace

void TestPatrolOutput::initTestCase()
{
    // Before the first settings object: QSettings reads the folder once. The patrol's queue
    // and trail go to a folder of this run; times are China's, as the operators' are.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_config.filePath("data")));
    // A POSIX time zone counts west of Greenwich as positive, so -8 means eight hours ahead of
    // UTC; the +08:00 expected in the CSV file and the payloads comes from here. tzset() makes the
    // C library read the new value.
    qputenv("TZ", "CST-8");
    tzset();
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestPatrolOutput::init()
{
    // Runs before each test function and each data row, so no row sees settings or files that an
    // earlier one left. The assignment below also deletes the previous temporary folder.
    QFile::remove(confPath());
    m_dir = std::make_unique<QTemporaryDir>();
}

QByteArray TestPatrolOutput::confBytes() const
{
    QFile f(confPath());
    // A missing file reads as empty, so a test that means "nothing was saved" has to ask for the
    // file's existence itself.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file that only its owner may read and write, as a login file must be.
QString TestPatrolOutput::privateFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(content);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

void TestPatrolOutput::typedSettingsAreSavedAndUsed()
{
    ScriptedPort port;
    WindowUnderTest f(port);
    QVERIFY(f.showWindow());
    // The login must exist with owner-only rights before OK is clicked, because the dialog checks
    // the file then. The settings file takes over its path and not its content.
    const QString login = privateFile("login", "user=patrol\npassword=s e\n");
    const QString csv = m_dir->filePath("patrol.csv");
    ScriptedFileDialogs dialogs;
    f.window.findChild<ToolsMenu *>()->setFileDialogs(&dialogs);

    throughToolsMenu(f, [&](QDialog *d) {
        // Off by default: every field empty.
        for (const char *name :
             {"txtcsvfile", "txtmqtturl", "txtmqttcredentials", "txtsparkplug", "txtmqttdiscovery"})
            QCOMPARE(field(d, name)->text(), "");
        dialogs.nextPath = csv; // 浏览... picks the CSV file
        click(d, "cmdcsvbrowse");
        QCOMPARE(dialogs.saveRequests.size(), 1);
        QCOMPARE(dialogs.saveRequests[0].filter, "CSV文件(*.csv)");
        QTest::keyClicks(field(d, "txtmqtturl"), "mqtt://127.0.0.1:1884/plant/bus1");
        QTest::keyClicks(field(d, "txtmqttcredentials"), login);
        QTest::keyClicks(field(d, "txtsparkplug"), "plant/bus1");
        QTest::keyClicks(field(d, "txtmqttdiscovery"), "homeassistant");
        click(d, "okButton");
    });
    QCOMPARE(f.boxes.count(), 0);
    // The keys stand in alphabetical order and not in the order of the fields, and the text is
    // compared byte for byte. No broker is started for this test: OK accepts the address by its
    // form.
    const QByteArray expected = "[patrol]\nCsvFile=" + QFile::encodeName(csv) +
                                "\nMqttCredentials=" + QFile::encodeName(login) +
                                "\nMqttDiscovery=homeassistant\n"
                                "MqttUrl=mqtt://127.0.0.1:1884/plant/bus1\n"
                                "Sparkplug=plant/bus1\n";
    QCOMPARE(confBytes(), expected);
    // The window's patrol takes them at its next start.
    const PatrolOutputSettings used = f.window.settings().patrolOutput;
    QCOMPARE(used.csvFile, csv);
    QCOMPARE(used.mqttUrl, "mqtt://127.0.0.1:1884/plant/bus1");
    QCOMPARE(used.sparkplug, "plant/bus1");

    // Emptied again and OK: every output off, in the window and in the file.
    throughToolsMenu(f, [&](QDialog *d) {
        for (const char *name :
             {"txtcsvfile", "txtmqtturl", "txtmqttcredentials", "txtsparkplug", "txtmqttdiscovery"})
            retype(d, name, {});
        click(d, "okButton");
    });
    QCOMPARE(f.window.settings().patrolOutput, PatrolOutputSettings());
    // Emptied keys are kept with empty values, so the file lists all five and none is removed.
    QCOMPARE(confBytes(), "[patrol]\nCsvFile=\nMqttCredentials=\nMqttDiscovery=\nMqttUrl=\n"
                          "Sparkplug=\n");
}

void TestPatrolOutput::handWrittenSettingsAreShown()
{
    const QByteArray handWritten = "[patrol]\nMqttUrl=mqtt://broker.plant.local/plant/bus2\n"
                                   "Sparkplug=plant/bus2\n";
    // The file is written past QSettings, so the folder it would have created has to be made
    // first.
    QDir().mkpath(QFileInfo(confPath()).path());
    QFile file(confPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(handWritten);
    file.close();
    const AppSettings settings = AppSettings::load(*openSettings("dialtrace"));
    ScriptedPort port;
    WindowUnderTest f(port, settings);
    QVERIFY(f.showWindow());
    throughToolsMenu(f, [&](QDialog *d) {
        QCOMPARE(field(d, "txtmqtturl")->text(), "mqtt://broker.plant.local/plant/bus2");
        QCOMPARE(field(d, "txtsparkplug")->text(), "plant/bus2");
        QCOMPARE(field(d, "txtcsvfile")->text(), "");
        click(d, "cancelButton");
    });
    // Cancel must not rewrite the file: the three keys it lacks would otherwise appear as empty
    // lines.
    QCOMPARE(confBytes(), handWritten);
    QCOMPARE(f.window.settings().patrolOutput.sparkplug, "plant/bus2");
}

// A row is refused on OK with one box whose text contains its message. The url, fieldName and
// typed columns may be empty, so that a row holds one fault and nothing else that could be
// reported first.
void TestPatrolOutput::refusedSettingsSaveNothing_data()
{
    // Typed into the dialog: the broker address, one more field, and the login file's path (a
    // file made with `mode`; -1 none, -2 a path where no file is).
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("atFault"); // the field that has the focus after the box

    const QString url = "mqtt://127.0.0.1/plant/bus1";
    const QByteArray login = "user=u\npassword=x\n";
    QTest::newRow("not mqtt") << "http://127.0.0.1/plant"
                              << ""
                              << "" << -1 << login << "MQTT服务器地址http://127.0.0.1/plant不对。"
                              << "txtmqtturl";
    QTest::newRow("no topic prefix") << "mqtt://127.0.0.1"
                                     << ""
                                     << "" << -1 << login << "应写成 mqtt://主机[:端口]/主题前缀"
                                     << "txtmqtturl";
    QTest::newRow("login in the address") << "mqtt://u:p@127.0.0.1/plant"
                                          << ""
                                          << "" << -1 << login << "地址中不能有用户名和密码"
                                          << "txtmqtturl";
    // 0640 lets the group read, 0602 in the next row lets others write without reading; either one
    // is enough to refuse the file.
    QTest::newRow("login others may read")
        << url << ""
        << "" << 0640 << login << "可被其他用户读取或修改，不能存放密码"
        << "txtmqttcredentials";
    QTest::newRow("login others may write") << url << ""
                                            << "" << 0602 << login << "chmod 600"
                                            << "txtmqttcredentials";
    // Write permission alone: the owner cannot read the file, which gives a different message from
    // the one for a missing file.
    QTest::newRow("login unreadable") << url << ""
                                      << "" << 0200 << login << "没有读取权限"
                                      << "txtmqttcredentials";
    QTest::newRow("login missing") << url << ""
                                   << "" << -2 << login << "不存在"
                                   << "txtmqttcredentials";
    QTest::newRow("login without user")
        << url << ""
        << "" << 0600 << QByteArray("password=x\n") << "有密码时必须有用户名"
        << "txtmqttcredentials";
    // The login file itself is in order here; what is missing is the address it belongs to, and
    // the focus still goes to the login field.
    QTest::newRow("login without broker") << ""
                                          << ""
                                          << "" << 0600 << login << "请先填写MQTT服务器地址"
                                          << "txtmqttcredentials";
    // A node needs exactly two levels, group and node: bus1 has one, plant/a/b three, and in
    // plant/+ the second is an MQTT wildcard.
    QTest::newRow("node without its group") << url << "txtsparkplug"
                                            << "bus1" << -1 << login << "Sparkplug B节点名bus1不对"
                                            << "txtsparkplug";
    QTest::newRow("node of three levels") << url << "txtsparkplug"
                                          << "plant/a/b" << -1 << login << "应写成 组/节点"
                                          << "txtsparkplug";
    QTest::newRow("node with a wildcard") << url << "txtsparkplug"
                                          << "plant/+" << -1 << login << "“+”"
                                          << "txtsparkplug";
    QTest::newRow("node without broker") << ""
                                         << "txtsparkplug"
                                         << "plant/bus1" << -1 << login << "请先填写MQTT服务器地址"
                                         << "txtsparkplug";
    QTest::newRow("discovery wildcard") << url << "txtmqttdiscovery"
                                        << "home/#" << -1 << login << "自动发现前缀home/#不对"
                                        << "txtmqttdiscovery";
    QTest::newRow("csv relative") << ""
                                  << "txtcsvfile"
                                  << "patrol.csv" << -1 << login << "不是完整路径"
                                  << "txtcsvfile";
}

void TestPatrolOutput::refusedSettingsSaveNothing()
{
    QFETCH(QString, url);
    QFETCH(QString, fieldName);
    QFETCH(QString, typed);
    QFETCH(int, mode);
    QFETCH(QByteArray, login);
    QFETCH(QString, message);
    QFETCH(QString, atFault);
    QString loginPath;
    if (mode == -2) {
        loginPath = m_dir->filePath("no-such-login");
    } else if (mode >= 0) {
        loginPath = m_dir->filePath("login");
        QFile file(loginPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(login);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(loginPath).constData(), mode_t(mode)) == 0);
        // Permission bits do not bind root, so the row without the read bit could not fail as
        // expected there and is skipped.
        if (!(mode & 0400) && QFileInfo(loginPath).isReadable())
            QSKIP("run as root: a file without read permission stays readable");
    }

    ScriptedPort port;
    WindowUnderTest f(port);
    QVERIFY(f.showWindow());
    throughToolsMenu(f, [&](QDialog *d) {
        QTest::keyClicks(field(d, "txtmqtturl"), url);
        if (!fieldName.isEmpty())
            QTest::keyClicks(field(d, fieldName.toLatin1().constData()), typed);
        QTest::keyClicks(field(d, "txtmqttcredentials"), loginPath);
        click(d, "okButton");
        // Refused: the box, and the dialog still open on the field at fault.
        QCOMPARE(f.boxes.count(), 1);
        const BoxRequest &box = f.boxes.last();
        QCOMPARE(box.title, "巡检输出");
        QCOMPARE(box.icon, BoxIcon::Warning);
        QVERIFY2(box.text.contains(message), qPrintable(box.text));
        QVERIFY(d->isVisible());
        // OK was clicked last, so focus on the faulty field is something the dialog did after the
        // box.
        QCOMPARE(d->focusWidget()->objectName(), atFault);
        click(d, "cancelButton");
    });
    QVERIFY(!QFile::exists(confPath()));
    QCOMPARE(f.window.settings().patrolOutput, PatrolOutputSettings());
}

namespace
{
// The patrol of tst_patrol_sim's bus: 01 (one channel) and 05 (two), every 10 s for a minute, on
// a clock moved by hand. `between` runs before each sample with its number (1 … 6).
struct SimPatrol {
    // Declaration order matters here: the window is built from port, boxes and exit and is
    // declared after them, so it is destroyed before them. port and window are pointers because
    // the device path is known only once the simulator has started.
    BusSimulator sim;
    AppSettings settings = AppSettings::defaults();
    std::unique_ptr<SerialPortAdapter> port;
    RecordingBoxes boxes;
    RecordingExit exit;
    std::unique_ptr<MainWindow> window;
    PatrolPanel *panel = nullptr;
    FileCommands *files = nullptr;
    ManualClock clock;
    ScriptedFileDialogs dialogs;

    bool start(const PatrolOutputSettings &outputs)
    {
        if (!sim.start()) return false;
        TransmitterConfig t1;
        t1.address = 1;
        t1.baud = 19200;
        t1.typeWord = "Q21_0110";
        t1.rp0 = "+0.812";
        sim.addTransmitter(t1);
        TransmitterConfig t5;
        t5.address = 5;
        t5.baud = 9600;
        t5.typeWord = "T5000111";
        t5.rp0 = "+1.234";
        t5.rt0 = "23.46";
        t5.rp1 = "+0.456";
        t5.rt1 = "-4";
        sim.addTransmitter(t5);
        settings.portPaths[0] = sim.devicePath();
        settings.patrolOutput = outputs;
        // The lambda holds this, and the panel gets the address of clock, so a SimPatrol must stay
        // where it was built.
        port = std::make_unique<SerialPortAdapter>(
            [this](int n) { return settings.devicePathFor(n); });
        window = std::make_unique<MainWindow>(*port, boxes, exit, settings);
        window->load();
        window->ui().Timer2->stop(); // no blinking: the message panel holds what was said last
        panel = window->findChild<PatrolPanel *>();
        files = window->findChild<FileCommands *>();
        panel->setClock(&clock);
        files->setFileDialogs(&dialogs);
        TransTable &table = window->state().TransTable;
        auto found = [&](int address, const char *model, const char *channels, const char *unit,
                         const char *baud) {
            table.cell(Addr, address) = twoDigits(address);
            table.cell(Model, address) = model;
            table.cell(Channels, address) = channels;
            table.cell(Unit, address) = unit;
            table.cell(Baud, address) = baud;
            window->ui().Comboad->addItem(twoDigits(address), address);
        };
        found(1, "KVQ21", "1", "kPa", "19200");
        found(5, "KVT500", "2", "MPa", "9600");
        panel->ChanSel().entry(1) = chosenEntry("01", "19200", "KVQ21");
        panel->ChanSel().entry(2) = chosenEntry("05", "9600", "KVT500");
        window->ui().Comboad->setCurrentIndex(1);
        window->state().WaitTime = 50;
        // The list of seconds begins at 1, so index 9 is 10 seconds. With a total of 1 minute this
        // gives six samples, at 10 to 60 s, and a stop on tick 60.
        window->ui().cmbosec->setCurrentIndex(9); // 10 seconds
        window->ui().txtsettime->setText("1");
        return true;
    }

    // Clicks 开始巡检 with the record file `path`; the patrol runs to its end.
    void run(const QString &path, const std::function<void(int)> &between = {})
    {
        dialogs.nextPath = path;
        files->chooseRecordFile();
        window->ui().cmdcaiyang->setEnabled(true);
        const QDateTime start = clock.time;
        QTest::mouseClick(window->ui().cmdcaiyang, Qt::LeftButton);
        // When the start is refused the panel is not running, so the loop takes no step and
        // between is never called.
        for (int s = 1; s <= 60 && panel->running(); ++s) {
            clock.time = start.addSecs(s);
            // Called with the clock already at the sample's second but before clockStep() takes
            // the sample: s = 30 gives number 3. What between does to the broker is therefore in
            // effect for that sample.
            if (s % 10 == 0 && between) between(s / 10);
            // Releases the hold-off left by the start, which would otherwise delay the automatic
            // stop.
            window->releaseActionBusy();
            panel->clockStep();
        }
    }

    QString messagePanel() const { return window->panel(QStringLiteral("wizard"))->text(); }
};

// The time of sample `n` of the patrol started at 10:00:00: "10:00:10" … "10:01:00".
QString sampleTime(int n)
{
    return QTime(10, 0).addSecs(10 * n).toString(QStringLiteral("HH:mm:ss"));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The record file of the same patrol without outputs, as if written to `path`.
QByteArray TestPatrolOutput::plainRecord(const QString &path)
{
    // A complete patrol with all outputs off serves as the reference. The hand-moved clock begins
    // at the same moment in every SimPatrol, so both files carry the same times and differ in the
    // path line alone. An empty result stands for failure.
    const QString plainPath = m_dir->filePath("plain.txt");
    SimPatrol plain;
    if (!plain.start({})) return {};
    plain.run(plainPath);
    if (plain.boxes.count() != 0) return {};
    // Its last line names the file.
    return fileBytes(plainPath).replace(QFile::encodeName(plainPath), QFile::encodeName(path));
}

void TestPatrolOutput::windowPatrolFeedsCsvAndBroker()
{
    const QByteArray plain = plainRecord(m_dir->filePath("record.txt"));
    QVERIFY(!plain.isEmpty());
    TestBroker broker(m_dir->filePath("broker"));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber json(broker.port(), "historian", "plant/bus1/#", true);
    TestSubscriber node(broker.port(), "scada", "spBv1.0/#", false);
    TestSubscriber hub(broker.port(), "hub", "homeassistant/#", false);
    // The patrol starts after the subscriptions stand, so that messages from the first sample on
    // reach the subscribers.
    QVERIFY(json.waitSubscribed(5s) && node.waitSubscribed(5s) && hub.waitSubscribed(5s));

    const QString csv = m_dir->filePath("patrol.csv");
    SimPatrol f;
    // The settings are in the order CSV file, broker address, login file, Sparkplug node,
    // discovery prefix; the login is left empty.
    QVERIFY(f.start({csv, broker.url("plant/bus1"), {}, "plant/bus1", "homeassistant"}));
    // What the message panel says of the broker, when it changes.
    auto waitSaid = [&](const QString &text) {
        // The message changes when the connection does, and the wait keeps events running until
        // then. SimPatrol has stopped Timer2, so the text is still there to be read.
        QTRY_COMPARE_WITH_TIMEOUT(f.messagePanel(), text, 20000);
    };
    f.run(m_dir->filePath("record.txt"), [&](int sample) {
        if (sample == 1) waitSaid("MQTT已连接");
        if (sample == 3) {
            // Samples 1 and 2 are on the broker; it goes away for samples 3 and 4.
            QVERIFY(json.waitFor([](const auto &m) { return uniqueSamples(m).size() >= 10; }, 10s));
            // Two samples of five readings have arrived, so the outage falls between samples 2 and
            // 3. Waiting for the message below makes sure the window knows of the loss before
            // sample 3 is taken.
            broker.stop();
            waitSaid("MQTT连接中断，采样暂存于磁盘队列");
        }
        if (sample == 5) {
            QVERIFY2(broker.start(&error), qPrintable(error));
            waitSaid("MQTT已连接");
        }
    });
    QVERIFY(!f.panel->running());
    QCOMPARE(f.boxes.count(), 0);

    // The outputs and the outage must leave no trace in the record file: it equals that of a
    // patrol without them.
    QCOMPARE(fileBytes(m_dir->filePath("record.txt")), plain);
    // The CSV: a row per sample, the readings as the transmitters sent them.
    QByteArray expectedCsv = "\xEF\xBB\xBFtime,01(P1)kPa,05(P1)MPa,05(T1)℃,05(P2)MPa,05(T2)℃\r\n";
    // The first three bytes above are the UTF-8 byte order mark, in contrast to the GBK of the
    // record file. The rows carry the temperatures as sent, 23.46 and -4, where the record file
    // rounds to +23.5 and -4.0.
    for (int s = 1; s <= 6; ++s)
        expectedCsv += QStringLiteral("2026-01-05T%1+08:00,+0.812,+1.234,23.46,+0.456,-4\r\n")
                           .arg(sampleTime(s))
                           .toUtf8();
    QCOMPARE(fileBytes(csv), expectedCsv);

    // Every reading of every sample on the broker, in order, those of the outage included.
    QVERIFY(json.waitFor([](const auto &m) { return uniqueSamples(m).size() >= 30; }, 20s));
    const auto samples = uniqueSamples(json.messages());
    QCOMPARE(samples.size(), std::size_t(30));
    const QList<QByteArray> topics{"plant/bus1/01/P1", "plant/bus1/05/P1", "plant/bus1/05/T1",
                                   "plant/bus1/05/P2", "plant/bus1/05/T2"};
    const QStringList texts{"+0.812", "+1.234", "23.46", "+0.456", "-4"};
    for (int i = 0; i < 30; ++i) {
        // i % 5 is the channel and i / 5 + 1 the sample: i = 12 is 05/T1 of sample 3. Its time
        // must be 10:00:30, the moment of the sample, though the broker was away then and got it
        // after the return.
        QCOMPARE(samples[i].first, topics[i % 5]);
        const QJsonObject payload = QJsonDocument::fromJson(samples[i].second).object();
        QCOMPARE(payload["text"].toString(), texts[i % 5]);
        QVERIFY2(payload["time"].toString().startsWith(
                     QStringLiteral("2026-01-05T%1.000+08:00").arg(sampleTime(i / 5 + 1))),
                 samples[i].second.constData());
    }
    // The Sparkplug node's births and data, and a retained discovery config per channel. The
    // node has its own connection, so its messages may still be on their way.
    const QList<QByteArray> nodeTopics{"spBv1.0/plant/NBIRTH/bus1", "spBv1.0/plant/DBIRTH/bus1/01",
                                       "spBv1.0/plant/DBIRTH/bus1/05",
                                       "spBv1.0/plant/DDATA/bus1/05"};
    // The topics may arrive in any order and more than once, mixed with others; the check asks
    // that each of the four has been seen.
    const auto nodeSaidAll = [&](const auto &messages) {
        QSet<QByteArray> seen;
        for (const auto &m : messages)
            seen.insert(m.topic);
        return std::all_of(nodeTopics.cbegin(), nodeTopics.cend(),
                           [&](const QByteArray &t) { return seen.contains(t); });
    };
    QVERIFY2(node.waitFor(nodeSaidAll, 20s), "the node's births and data did not all arrive");
    QSet<QByteArray> configs;
    for (const auto &m : hub.messages())
        configs.insert(m.topic);
    // Compared as a set, so a repeated config does no harm while a missing or additional one
    // fails.
    QCOMPARE(configs, QSet<QByteArray>({"homeassistant/sensor/dialtrace_plant_bus1_01_P1/config",
                                        "homeassistant/sensor/dialtrace_plant_bus1_05_P1/config",
                                        "homeassistant/sensor/dialtrace_plant_bus1_05_T1/config",
                                        "homeassistant/sensor/dialtrace_plant_bus1_05_P2/config",
                                        "homeassistant/sensor/dialtrace_plant_bus1_05_T2/config"}));
}

void TestPatrolOutput::outputThatCannotOpenRefusesTheStart()
{
    // A CSV file in a folder that is not there: a box, no patrol, the record file untouched.
    SimPatrol f;
    // These settings go to the window directly and past the dialog's checks, so the missing folder
    // is met when the patrol starts.
    QVERIFY(f.start({m_dir->filePath("no-such-folder/patrol.csv"), {}, {}, {}, {}}));
    const QString record = m_dir->filePath("record.txt");
    f.run(record);
    QVERIFY(!f.panel->running());
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().title, "错误信息");
    QVERIFY2(f.boxes.last().text.contains("no-such-folder/patrol.csv"),
             qPrintable(f.boxes.last().text));
    QVERIFY(f.boxes.last().text.endsWith("巡检没有开始。"));
    QCOMPARE(fileBytes(record), QByteArray()); // as the File menu left it
    // No request went out, so the outputs are opened before the first transmitter is asked.
    QVERIFY(f.sim.requestsSent().isEmpty());
    QCOMPARE(f.window->ui().cmdcaiyang->text(), "开始巡检");
}

QTEST_MAIN(TestPatrolOutput)
#include "tst_patrol_output.moc"
