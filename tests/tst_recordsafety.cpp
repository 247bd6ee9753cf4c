// The record file of a patrol when the process is killed or the port vanishes under it: every
// line already sampled stays in the file, whole.
#include "bussimulator.h"
#include "chosenentry.h"
#include "commandset.h"
#include "filecommands.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "serialportadapter.h"
#include "testdoubles.h"
#include "tst_patrol_doubles.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

namespace
{

// A patrol of two transmitters on the simulated bus, every second, by a clock moved by hand.
struct PatrolRig {
    explicit PatrolRig(const QString &recordPath)
    {
        TransmitterConfig a;
        a.address = 1;
        a.rp0 = "+0.812";
        bus.addTransmitter(a);
        TransmitterConfig b;
        b.address = 2;
        b.rp0 = "+1.500";
        bus.addTransmitter(b);
        bus.start();
        settings.portPaths[0] = bus.devicePath();
        port = std::make_unique<SerialPortAdapter>(
            [this](int n) { return settings.devicePathFor(n); });
        window = std::make_unique<MainWindow>(*port, boxes, exit, settings);
        window->load();
        panel = window->findChild<PatrolPanel *>();
        files = window->findChild<FileCommands *>();
        panel->setClock(&clock);
        files->setFileDialogs(&dialogs);
        window->state().WaitTime = 50;
        for (int address : {1, 2}) {
            TransTable &t = window->state().TransTable;
            t.cell(Addr, address) = twoDigits(address);
            t.cell(Model, address) = "KVQ21";
            t.cell(Channels, address) = "1";
            t.cell(Unit, address) = "MPa";
            t.cell(Baud, address) = "9600";
            window->ui().Comboad->addItem(twoDigits(address), address);
            panel->ChanSel().entry(address) = chosenEntry(twoDigits(address), "9600", "KVQ21");
        }
        window->ui().Comboad->setCurrentIndex(0);
        dialogs.nextPath = recordPath;
        files->chooseRecordFile();
        window->ui().cmbosec->setCurrentIndex(0); // every second
        window->ui().cmdcaiyang->setEnabled(true);
        start = clock.time;
        window->ui().cmdcaiyang->click();
    }
    ~PatrolRig() { window->ui().Timer3->stop(); }

    void tickAt(qint64 seconds)
    {
        clock.time = start.addSecs(seconds);
        window->ui().Timer4->stop();
        window->releaseActionBusy();
        panel->clockStep();
    }

    BusSimulator bus;
    AppSettings settings = AppSettings::defaults();
    std::unique_ptr<SerialPortAdapter> port;
    RecordingBoxes boxes;
    RecordingExit exit;
    std::unique_ptr<MainWindow> window;
    ManualClock clock;
    ScriptedFileDialogs dialogs;
    PatrolPanel *panel = nullptr;
    FileCommands *files = nullptr;
    QDateTime start;
};

QStringList recordLines(const QString &path, bool *endsWithLine = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QStringDecoder("GBK").decode(file.readAll());
    if (endsWithLine) *endsWithLine = text.endsWith("\r\n");
    if (text.endsWith("\r\n")) text.chop(2);
    return text.split("\r\n");
}

// "--patrol-child PATH": patrol into PATH, one sample per loop, telling the parent after each,
// until killed.
int patrolChild(const QString &path)
{
    PatrolRig rig(path);
    for (int s = 1;; ++s) {
        rig.tickAt(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("sampled %d\n", s);
        std::fflush(stdout);
    }
}

} // namespace

class TestRecordSafety : public QObject
{
    Q_OBJECT
private slots:
    void killedPatrolKeepsEverySampledLine();
    void vanishedPortDuringPatrol();
};

void TestRecordSafety::killedPatrolKeepsEverySampledLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("record.txt");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--patrol-child", path});
    int reported = 0;
    while (reported < 5 && child.waitForReadyRead(10000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("sampled ")) reported = line.mid(8).toInt();
        }
    }
    QCOMPARE(reported, 5);
    ::kill(pid_t(child.processId()), SIGKILL); // mid-way through a later sample, or between two
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    bool whole = false;
    const QStringList lines = recordLines(path, &whole);
    QVERIFY2(whole, "the last line is cut off");
    QVERIFY(lines.size() >= 2 + 5);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[1], QString("时间\t\t01(P1)MPa\t02(P1)MPa"));
    for (int i = 0; i < lines.size() - 2; ++i)
        QCOMPARE(lines[2 + i],
                 QTime(10, 0).addSecs(i + 1).toString("hh:mm:ss") + "\t+0.812\t\t+1.500\t");
}

// The adapter is unplugged during a patrol: the transaction under way ends at once with its
// prompt, the next samples name the missing port in the message panel without a box; the lines
// sampled before stay as written, every later line keeps its place with empty fields, and the
// run samples again by itself once the adapter is back under its stable name.
void TestRecordSafety::vanishedPortDuringPatrol()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("record.txt");
    PatrolRig rig(path);
    rig.tickAt(1);
    QCOMPARE(rig.boxes.count(), 0);

    // Gone while the second transmitter's reply is awaited.
    rig.bus.setFault(2, "RP0", {Fault::Silence});
    std::thread unplug([&rig] {
        rig.bus.waitForRequests(4, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rig.bus.vanish();
    });
    rig.boxes.answer(Ignore);
    rig.tickAt(2);
    unplug.join();
    // The device node goes with the adapter.
    rig.settings.portPaths[0] = dir.filePath("ttyUSB0");
    rig.tickAt(3);
    QVERIFY(!rig.window->programExit().ended());
    QVERIFY(rig.panel->running());
    QVERIFY(!rig.port->isOpen());

    QCOMPARE(rig.boxes.count(), 1);
    QCOMPARE(rig.boxes.shown[0].title, QString("错误信息"));
    QVERIFY2(rig.boxes.shown[0].text.startsWith("通讯中断，请检查线路或变送器是否正常工作。"),
             qPrintable(rig.boxes.shown[0].text));
    QVERIFY(rig.boxes.shown[0].text.contains("$02RP0"));
    QCOMPARE(rig.window->panel("wizard")->text(),
             QString("端口Com1无效或正在使用，请更换一个可用端口!"));

    // Plugged in again: a new device node behind the same stable name.
    rig.bus.clearFaults();
    QVERIFY(rig.bus.start());
    QVERIFY(QFile::link(rig.bus.devicePath(), dir.filePath("ttyUSB0")));
    rig.tickAt(4);
    QVERIFY2(rig.boxes.count() == 1, qPrintable(rig.boxes.last().text));
    QVERIFY(rig.panel->running());

    const QStringList lines = recordLines(path);
    QCOMPARE(lines.mid(2), QStringList({"10:00:01\t+0.812\t\t+1.500\t", "10:00:02\t+0.812\t\t\t",
                                        "10:00:03\t\t\t\t", "10:00:04\t+0.812\t\t+1.500\t"}));

    // Stopping writes the stop lines after them.
    rig.window->ui().Timer4->stop();
    rig.window->releaseActionBusy();
    rig.window->ui().cmdcaiyang->click();
    QVERIFY(!rig.panel->running());
    const QStringList after = recordLines(path);
    QCOMPARE(after.mid(0, 6), lines);
    QCOMPARE(after.at(7), QString("巡检间隔0小时0分1秒"));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    if (argc == 3 && QByteArray(argv[1]) == "--patrol-child")
        return patrolChild(QString::fromLocal8Bit(argv[2]));
    TestRecordSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordsafety.moc"
