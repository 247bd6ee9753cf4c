/*
 * Drives the main window through its menu actions, buttons, timers and key events, then checks the
 * port, the status panels, the boxes shown and whether the window is still visible. Most tests use
 * a scripted port with recorded boxes, so failures and answers are set up before the action that
 * meets them. load() comes first in each test: it tries COM1, fills the lists and starts the
 * status text blinking. One test uses the real port adapter on paths that are no serial port.
 */
#include "mainwindow.h"
#include "serialportadapter.h"
#include "testdoubles.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The main window's shell: start-up, port choice, status blinking and closing.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void startUpOnCom1();
    void startUpWithMissingCom1();
    void portSelection();
    void missingPortChangesNothing();
    void portsThatAreNoSerialPort();
    void blinkCycle();
    void postDuringBlinkFinishesWithNewText();
    void closingQuestion();
    void escapeActsAsExit();

private:
    // The window is declared last because it is built from the three doubles before it; it is also
    // destroyed first, while they still exist.
    struct Fixture {
        ScriptedPort port;
        RecordingBoxes boxes;
        RecordingExit exit;
        MainWindow window{port, boxes, exit, AppSettings::defaults()};
        // The text shown in the status bar panel with this key.
        QString panel(const char *key) { return window.panel(QString::fromLatin1(key))->text(); }
    };
};

void TestMainWindow::startUpOnCom1()
{
    Fixture f;
    f.window.load();
    MainForm &ui = f.window.ui();
    QVERIFY(f.window.windowTitle().startsWith("Dialtrace   \u3000\u3000"));
    QVERIFY(f.window.windowTitle().endsWith(" Vantor传感器有限公司"));
    QCOMPARE(f.boxes.count(), 0);
    // Start-up opens COM1 once to test it and closes it again, so the port is not held while the
    // window is idle.
    QCOMPARE(f.port.opens, 1);
    QVERIFY(!f.port.isOpen());
    QCOMPARE(f.port.settings(), QString("9600,n,8,1"));
    QVERIFY(ui.cmsearch->isEnabled());
    // No transmitter is known before a search, so searching is enabled and the address list is
    // not.
    QVERIFY(!ui.Comboad->isEnabled());
    QCOMPARE(f.panel("com"), QString("端口：COM1"));
    QCOMPARE(f.panel("bps"), QString("波特率："));
    QCOMPARE(f.panel("address"), QString("地址："));
    QCOMPARE(f.panel("num"), QString("在线变送器：0"));
    QCOMPARE(f.panel("wizard"), QString("请铵搜索键查找在线的变送器！"));
    // Timer2 drives the blinking of the status text, which starts with load(). The other three
    // timers stay idle.
    QVERIFY(ui.Timer2->isActive());
    QVERIFY(!ui.Timer1->isActive() && !ui.Timer3->isActive() && !ui.Timer4->isActive());
    QCOMPARE(ui.Timer1->interval(), 250);
    QCOMPARE(ui.Timer4->interval(), 500);
    // Entry i holds address i + 1 with two digits: index 0 is "01" and index 98 is "99".
    QCOMPARE(ui.setadco->count(), 99);
    QCOMPARE(ui.setadco->itemText(0), QString("01"));
    QCOMPARE(ui.setadco->itemText(98), QString("99"));
    // The seconds run from 1 to 60, so index 59 holds "60" and 0 cannot be picked.
    QCOMPARE(ui.cmbosec->count(), 60);
    QCOMPARE(ui.cmbosec->currentText(), QString("1"));
    QCOMPARE(ui.cmbosec->itemText(59), QString("60"));
    QCOMPARE(ui.Cmbohour->currentText(), QString("0"));
    QCOMPARE(ui.Cmbomin->count(), 60);
    // The window has not been shown, so isVisible() would be false for any frame. isHidden() tells
    // whether the frame itself was hidden.
    for (QGroupBox *frame :
         {ui.frm_dis1, ui.Frmadbd, ui.frmcaiyang, ui.frmcontr, ui.Frmanalog, ui.frmspa})
        QVERIFY2(frame->isHidden(), qPrintable(frame->objectName()));
    QVERIFY(ui.wgkssearch->isChecked());
    // A QMenu is a popup and invisible until opened; whether it is offered in its parent menu is
    // told by its action.
    QVERIFY(!ui.facuse->menuAction()->isVisible());
    QVERIFY(!ui.wgsavefile->isEnabled() && !ui.wgprint->isEnabled() && !ui.wgprintall->isEnabled());
    QVERIFY(!ui.facwrite->isEnabled() && !ui.wgwrdefault->isEnabled());
    QVERIFY(ui.wgcom[0]->isChecked());
}

void TestMainWindow::startUpWithMissingCom1()
{
    Fixture f;
    // Has to be set before load(), which makes the opening attempt.
    f.port.openFails = true;
    f.window.load();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().text, QString("端口Com1无效或正在使用，请更换一个可用端口!"));
    QCOMPARE(f.boxes.last().title, QString("提示信息"));
    QCOMPARE(f.boxes.last().icon, BoxIcon::Warning);
    // Without a usable port there is nothing to search on, but COM1 stays ticked and named in the
    // panel.
    QVERIFY(!f.window.ui().cmsearch->isEnabled());
    QVERIFY(f.window.ui().wgcom[0]->isChecked());
    QCOMPARE(f.panel("com"), QString("端口：COM1"));
}

void TestMainWindow::portSelection()
{
    Fixture f;
    f.window.load();
    // The menu entries count from 0 and the ports from 1, so entry 2 selects COM3.
    f.window.ui().wgcom[2]->trigger();
    QCOMPARE(f.port.commPort(), 3);
    QCOMPARE(f.panel("com"), QString("端口：COM3"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.window.ui().wgcom[i]->isChecked(), i == 2);
}

void TestMainWindow::missingPortChangesNothing()
{
    Fixture f;
    f.window.load();
    // A marker text: if the failed choice posted a status of its own, the panel would no longer
    // read "earlier".
    f.window.PostStatus("earlier", false);
    // The line as a selection of a 19200 baud transmitter left it: the failed test keeps it.
    f.port.setLine(LineSettings::transmitter(19200));
    f.port.openFails = true;
    f.window.ui().wgcom[1]->trigger();
    // The box names the port that was tried, while the panel, the tick and commPort() stay with
    // COM1.
    QCOMPARE(f.boxes.last().text, QString("端口Com2无效或正在使用，请更换一个可用端口!"));
    QCOMPARE(f.port.commPort(), 1); // the port shown stays the port in use
    QCOMPARE(f.port.settings(), QString("19200,n,8,1"));
    QCOMPARE(f.panel("com"), QString("端口：COM1"));
    QCOMPARE(f.panel("wizard"), QString("earlier"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.window.ui().wgcom[i]->isChecked(), i == 0);

    // Any other failure is reported too, and changes nothing either.
    f.boxes.clear();
    // Opening still fails, now for another reason. The message then carries the port's own failure
    // text instead of the advice to change ports.
    f.port.openFault = PortFault::Other;
    f.window.ui().wgcom[3]->trigger();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().text, QString("端口Com4无法使用：scripted failure"));
    QCOMPARE(f.panel("com"), QString("端口：COM1"));
    QCOMPARE(f.port.settings(), QString("19200,n,8,1"));
    QCOMPARE(f.panel("wizard"), QString("earlier"));
}

// Ports mapped to devices that are no serial port: each choice says which port, which device
// and why, and nothing else changes. Start-up on such a COM1 says so too.
void TestMainWindow::portsThatAreNoSerialPort()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath("plain.txt");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Opening for writing has created the file, so COM2 leads to something that exists but is no
    // serial port.
    file.close();
    AppSettings settings = AppSettings::defaults();
    // In port order COM1 to COM4: a character device, a plain file, a path that was not created
    // and a directory.
    settings.portPaths = QStringList{"/dev/null", plain, dir.filePath("gone"), dir.path()};
    // The lambda refers to settings, so settings is declared before the port and outlives it.
    SerialPortAdapter port([&settings](int n) { return settings.devicePathFor(n); });
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, settings);
    window.load();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QString("端口Com1（/dev/null）无法使用：不是串口设备"));
    QCOMPARE(boxes.last().title, QString("提示信息"));
    QCOMPARE(boxes.last().icon, BoxIcon::Warning);
    QCOMPARE(boxes.last().buttons, int(Ok));
    QVERIFY(!window.ui().cmsearch->isEnabled());

    // Holds COM2 to COM4, as COM1 was reported at start-up; menu entry i therefore matches
    // expected[i - 1].
    const QStringList expected{
        "端口Com2（" + plain + "）无法使用：不是串口设备",
        "端口Com3无效或正在使用，请更换一个可用端口!", // missing: the design's message
        "端口Com4（" + dir.path() + "）无法使用：不是串口设备",
    };
    for (int i = 1; i < 4; ++i) {
        window.ui().wgcom[i]->trigger();
        // One box from start-up and one for each choice so far: after the choice of COM2 (i = 1)
        // there are two.
        QCOMPARE(boxes.count(), i + 1);
        QCOMPARE(boxes.last().text, expected[i - 1]);
        QCOMPARE(window.panel("com")->text(), QString("端口：COM1"));
        QVERIFY(window.ui().wgcom[0]->isChecked() && !window.ui().wgcom[i]->isChecked());
        // Start-up disabled the search, and a failed choice must not enable it.
        QVERIFY(!window.ui().cmsearch->isEnabled());
    }
    QCOMPARE(port.commPort(), 1);
    QVERIFY(!port.isOpen());
}

void TestMainWindow::blinkCycle()
{
    Fixture f;
    f.window.load();
    QStringList seen;
    QTimer *blink = f.window.ui().Timer2;
    // Connected after load(), and Qt calls slots in the order they were connected, so each entry
    // is the panel as the window left it after that tick.
    QObject::connect(blink, &QTimer::timeout, [&] { seen << f.panel("wizard"); });
    QTRY_VERIFY_WITH_TIMEOUT(!blink->isActive(), 5000);
    const QString m = "请铵搜索键查找在线的变送器！";
    // Six ticks make a cycle: the odd ones clear the panel and the even ones show the message, so
    // it ends with the text visible.
    QCOMPARE(seen, (QStringList{"", m, "", m, "", m}));
    // The counter is back at 0, ready for the next cycle.
    QCOMPARE(f.window.state().BlinkCount, qint16(0));
}

void TestMainWindow::postDuringBlinkFinishesWithNewText()
{
    Fixture f;
    f.window.load();
    QTimer *blink = f.window.ui().Timer2;
    // qWait() keeps the event loop running, so the timer ticks meanwhile.
    QTest::qWait(1100); // two ticks into the cycle
    f.window.PostStatus("新消息", true);
    // The cycle ends with the new text rather than bringing back the message it began with.
    QTRY_VERIFY_WITH_TIMEOUT(!blink->isActive(), 5000);
    QCOMPARE(f.panel("wizard"), QString("新消息"));
    // Idle: a new message starts a fresh cycle.
    f.window.PostStatus("再一次", true);
    QVERIFY(blink->isActive());
}

void TestMainWindow::closingQuestion()
{
    Fixture f;
    f.window.load();
    f.window.show();
    // Unsaved changes are what makes closing ask; the second fixture below, which leaves this flag
    // alone, closes without a box.
    f.window.state().SettingsSaved = false;
    f.boxes.answer(No);
    // The button and the menu entry take the same way out: No keeps the window open here, and Yes
    // closes it below.
    f.window.ui().cmdend->click();
    QCOMPARE(f.boxes.count(), 1);
    const BoxRequest &box = f.boxes.last();
    QCOMPARE(box.text, QString("您还没有保存您做过的修改，您确定要退出吗？"));
    QCOMPARE(box.title, QString("dialtrace"));
    QCOMPARE(box.icon, BoxIcon::Information);
    QCOMPARE(box.buttons, Yes | No);
    QVERIFY(f.window.isVisible());
    f.boxes.answer(Yes);
    f.window.ui().wgexit->trigger();
    QVERIFY(!f.window.isVisible());

    Fixture saved;
    saved.window.load();
    saved.window.show();
    // Closing the window directly, without the button or the menu, goes by the same rule.
    saved.window.close();
    QCOMPARE(saved.boxes.count(), 0);
    QVERIFY(!saved.window.isVisible());
}

void TestMainWindow::escapeActsAsExit()
{
    Fixture f;
    f.window.load();
    f.window.show();
    // The key is sent to a window that is really on screen. No changes are pending, so Esc closes
    // it without an answer being queued.
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.window.activateWindow();
    QTest::keyClick(&f.window, Qt::Key_Escape);
    QVERIFY(!f.window.isVisible());
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
