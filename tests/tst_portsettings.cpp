// The port settings dialog of dialtrace, and the messages of mapped devices that come and
// go: what the user sees in the list, what OK writes to the settings file, and what the next
// open uses.
#include "bussimulator.h"
#include "dialtraceports.h"
#include "mainwindow.h"
#include "portsettingsdialog.h"
#include "portwatcher.h"
#include "routingseriallink.h"
#include "testdoubles.h"
#include "tst_portsettings_helpers.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

class TestPortSettings : public QObject
{
    Q_OBJECT
private slots:
    void dialogListsThePortsTheSystemHas();
    void entryThatIsNoPortKeepsTheDialogOpen();
    void menuItemSavesTheMappingAndTestsThePortAgain();
    void unwritableSettingsFileIsReported();
    void deviceThatGoesAndComesBackIsNamed();
};

using namespace PortSettingsTest;

void TestPortSettings::dialogListsThePortsTheSystemHas()
{
    RecordingBoxes boxes;
    PortSettingsDialog dialog({"/dev/ttyS0", "tcp://10.0.0.5:4001", "/dev/ttyS2", "/dev/ttyS3"},
                              twoAdapters, boxes);
    auto *list = dialog.findChild<QTableWidget *>("portList");
    QCOMPARE(list->rowCount(), 2);
    const QStringList first{
        "/dev/ttyUSB0",    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQ9-if00-port0",
        "FT232R USB UART", "FTDI",
        "A10K3ZQ9",        "0403:6001"};
    for (int c = 0; c < first.size(); ++c)
        QCOMPARE(list->item(0, c)->text(), first[c]);
    QCOMPARE(list->item(1, 0)->text(), QString("/dev/ttyS0"));
    QCOMPARE(list->item(1, 5)->text(), QString());
    // Each COM box offers the stable name where there is one, and shows the current mapping.
    QComboBox *com2 = mapBox(&dialog, 1);
    QCOMPARE(com2->count(), 2);
    QCOMPARE(com2->itemText(0), first[1]);
    QCOMPARE(com2->itemText(1), QString("/dev/ttyS0"));
    QCOMPARE(com2->currentText(), QString("tcp://10.0.0.5:4001"));
    QCOMPARE(dialog.mapping(),
             QStringList({"/dev/ttyS0", "tcp://10.0.0.5:4001", "/dev/ttyS2", "/dev/ttyS3"}));
    // A pick from the list maps the port to it.
    mapBox(&dialog, 3)->setCurrentIndex(0);
    QCOMPARE(dialog.mapping().at(3), first[1]);
}

void TestPortSettings::entryThatIsNoPortKeepsTheDialogOpen()
{
    RecordingBoxes boxes;
    PortSettingsDialog dialog({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}, twoAdapters,
                              boxes);
    dialog.show();
    typeAndAccept(&dialog, {{2, "rfc2217://server"}});
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QString("端口设置"));
    QVERIFY2(boxes.last().text.startsWith("Com3："), qPrintable(boxes.last().text));
    QVERIFY(boxes.last().text.contains("rfc2217://主机:端口号"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Nothing typed is lost: the text stays for correction.
    QCOMPARE(mapBox(&dialog, 2)->currentText(), QString("rfc2217://server"));
    typeAndAccept(&dialog, {{2, "rfc2217://server:2217"}});
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.mapping().at(2), QString("rfc2217://server:2217"));
}

// COM1 leads nowhere at start; the user maps it to the bus through the menu item: the file has
// the new mapping at once, and the port is tested again and usable without a restart.
void TestPortSettings::menuItemSavesTheMappingAndTestsThePortAgain()
{
    BusSimulator bus;
    QVERIFY(bus.start());
    QTemporaryDir dir;
    QSettings file(dir.filePath("dialtrace.conf"), QSettings::IniFormat);
    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = dir.filePath("ttyUSB9");
    QStringList mapping = settings.portPaths;
    RoutingSerialLink port([&mapping](int n) { return mapping.value(n - 1); });
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, settings);
    installPortSettings(window.portMenuHost(), file, mapping);
    window.load();
    QCOMPARE(boxes.count(), 1); // COM1 cannot be opened
    QVERIFY(!window.ui().cmsearch->isEnabled());

    QList<QAction *> items = window.ui().wgselectcom->actions();
    QCOMPARE(items.last()->text(), QString("端口设置..."));
    QCOMPARE(items.last()->objectName(), QString("wgportsettings"));
    QVERIFY(items.at(items.size() - 2)->isSeparator());
    QCOMPARE(items.first()->text(), QString("Com1")); // Com1 … Com4 keep their places

    onModal([&bus](QWidget *dialog) { typeAndAccept(dialog, {{0, bus.devicePath()}}); });
    items.last()->trigger();

    QCOMPARE(mapping.at(0), bus.devicePath());
    QSettings reread(dir.filePath("dialtrace.conf"), QSettings::IniFormat);
    QCOMPARE(reread.value("ports/COM1").toString(), bus.devicePath());
    QCOMPARE(reread.value("ports/COM2").toString(), QString("/dev/ttyS1"));
    QCOMPARE(boxes.count(), 1);
    QVERIFY(window.ui().cmsearch->isEnabled());
    QCOMPARE(window.panel("com")->text(), QString("端口：COM1"));
    QCOMPARE(window.panel("wizard")->text(), QString("请铵搜索键查找在线的变送器！"));
}

void TestPortSettings::unwritableSettingsFileIsReported()
{
    QTemporaryDir dir;
    // A folder that cannot be made, even by root: its parent is a plain file.
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings file(dir.filePath("blocker/dialtrace.conf"), QSettings::IniFormat);
    QStringList mapping{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
    RecordingBoxes boxes;
    onModal([](QWidget *dialog) { typeAndAccept(dialog, {{1, "tcp://127.0.0.1:4001"}}); });
    QVERIFY(editPortMapping(nullptr, boxes, file, mapping, twoAdapters));
    QCOMPARE(boxes.count(), 1);
    QVERIFY(boxes.last().text.startsWith("无法写入设置文件："));
    QVERIFY(boxes.last().text.contains("blocker/dialtrace.conf"));
    QCOMPARE(mapping.at(1), QString("tcp://127.0.0.1:4001")); // used for this run all the same
}

void TestPortSettings::deviceThatGoesAndComesBackIsNamed()
{
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyUSB0");
    auto plugIn = [&device] {
        QFile f(device);
        return f.open(QIODevice::WriteOnly);
    };
    QVERIFY(plugIn());
    QSettings file(dir.filePath("dialtrace.conf"), QSettings::IniFormat);
    AppSettings settings = AppSettings::defaults();
    QStringList mapping = settings.portPaths;
    mapping[1] = device;
    mapping[2] = "tcp://127.0.0.1:1"; // network ports are not watched
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, settings);
    installPortSettings(window.portMenuHost(), file, mapping);
    window.load();
    auto *watcher = window.findChild<PortWatcher *>();
    QVERIFY(watcher);
    QSignalSpy gone(watcher, &PortWatcher::deviceGone);
    QSignalSpy back(watcher, &PortWatcher::deviceBack);
    // A fresh blink cycle, so the message is on screen as soon as it is posted.
    window.ui().Timer2->stop();
    window.state().BlinkCount = 0;

    QVERIFY(QFile::remove(device));
    QTRY_COMPARE_WITH_TIMEOUT(window.panel("wizard")->text(),
                              QString("端口Com2的设备%1已断开！").arg(device), 2000);
    QCOMPARE(gone.count(), 1);
    QCOMPARE(gone.first().at(0).toInt(), 2);

    window.ui().Timer2->stop();
    window.state().BlinkCount = 0;
    QVERIFY(plugIn());
    QTRY_COMPARE_WITH_TIMEOUT(window.panel("wizard")->text(),
                              QString("端口Com2的设备%1已重新接入！").arg(device), 2000);
    QCOMPARE(back.count(), 1);
    QCOMPARE(gone.count(), 1);
    QCOMPARE(boxes.count(), 0);
}

QTEST_MAIN(TestPortSettings)
#include "tst_portsettings.moc"
