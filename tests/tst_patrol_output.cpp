#include "patroloutputdialog.h"
#include "toolsmenu.h"
#include "tst_patrol_doubles.h"
#include "tst_settings_fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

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

private:
    QString confPath() const { return m_config.filePath("Vantor/dialtrace.conf"); }
    QByteArray confBytes() const;
    QString privateFile(const QString &name, const QByteArray &content);

    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{
// The dialog as the user reaches it: the 工具 menu opened and its item clicked with the mouse.
// `fill` runs while the modal dialog is open and must close it.
void throughToolsMenu(WindowUnderTest &f, const std::function<void(QDialog *)> &fill)
{
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    QMenuBar *bar = f.window.menuBar();
    QMenu *menu = tools->menu();
    QAction *item = menu->findChild<QAction *>("wgpatroloutput");
    QVERIFY(item);
    QCOMPARE(item->text(), "巡检输出...");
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
    // Before the first settings object: QSettings reads the folder once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestPatrolOutput::init()
{
    QFile::remove(confPath());
    m_dir = std::make_unique<QTemporaryDir>();
}

QByteArray TestPatrolOutput::confBytes() const
{
    QFile f(confPath());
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
    QCOMPARE(confBytes(), "[patrol]\nCsvFile=\nMqttCredentials=\nMqttDiscovery=\nMqttUrl=\n"
                          "Sparkplug=\n");
}

void TestPatrolOutput::handWrittenSettingsAreShown()
{
    const QByteArray handWritten = "[patrol]\nMqttUrl=mqtt://broker.plant.local/plant/bus2\n"
                                   "Sparkplug=plant/bus2\n";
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
    QCOMPARE(confBytes(), handWritten);
    QCOMPARE(f.window.settings().patrolOutput.sparkplug, "plant/bus2");
}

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
    QTest::newRow("login others may read")
        << url << ""
        << "" << 0640 << login << "可被其他用户读取或修改，不能存放密码"
        << "txtmqttcredentials";
    QTest::newRow("login others may write") << url << ""
                                            << "" << 0602 << login << "chmod 600"
                                            << "txtmqttcredentials";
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
    QTest::newRow("login without broker") << ""
                                          << ""
                                          << "" << 0600 << login << "请先填写MQTT服务器地址"
                                          << "txtmqttcredentials";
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
        QCOMPARE(d->focusWidget()->objectName(), atFault);
        click(d, "cancelButton");
    });
    QVERIFY(!QFile::exists(confPath()));
    QCOMPARE(f.window.settings().patrolOutput, PatrolOutputSettings());
}

QTEST_MAIN(TestPatrolOutput)
#include "tst_patrol_output.moc"
