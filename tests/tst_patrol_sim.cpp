/*
 * Drives the main window's patrol and live reading over a serial device that a bus simulator
 * answers, then checks what reached the record file, the bus and the screen. Each test starts the
 * simulator, adds transmitters and only then builds the window on the simulator's device path. The
 * transmitter table and the selection are filled in by hand, with no search run. Patrol time moves
 * only when a test sets the manual clock and calls clockStep, while the serial traffic is real.
 * The simulator's log of requests and baud rates shows who was asked, in what order and at what
 * speed.
 */
#include "bussimulator.h"
#include "chosenentry.h"
#include "commandset.h"
#include "filecommands.h"
#include "form1.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "serialportadapter.h"
#include "testdoubles.h"
#include "tst_patrol_doubles.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// A patrol against the bus simulator on a pseudo-terminal: the record file, byte for byte.
// The main window on COM1 mapped to the simulator, its patrol on a manual clock and scripted
// file dialogs.
struct WindowOnSim {
    explicit WindowOnSim(BusSimulator &sim) : settings(settingsFor(sim))
    {
        window.load();
        panel = window.findChild<PatrolPanel *>();
        files = window.findChild<FileCommands *>();
        panel->setClock(&clock);
        files->setFileDialogs(&dialogs);
    }
    static AppSettings settingsFor(BusSimulator &sim)
    {
        AppSettings s = AppSettings::defaults();
        // The path is read while the window is being built, so the simulator must already be
        // started.
        s.portPaths[0] = sim.devicePath();
        return s;
    }

    // Members are initialised in this order: the port's lambda reads settings, and the window
    // takes port, boxes, exit and settings, so those stay above it.
    AppSettings settings;
    SerialPortAdapter port{[this](int n) { return settings.devicePathFor(n); }};
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, settings};
    PatrolPanel *panel = nullptr;
    FileCommands *files = nullptr;
    ManualClock clock;
    ScriptedFileDialogs dialogs;
};

class TestPatrolSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recordOfRealRun();
    void liveReadingAfterASampleGoesOnAtTheSelectedRate();
};

void TestPatrolSim::initTestCase()
{
    // The record's closing line is expected with a Chinese long date, so the locale is fixed and
    // not taken from the machine.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestPatrolSim::recordOfRealRun()
{
    BusSimulator sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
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
    // Temperatures are recorded signed with one decimal: 23.46 is expected as +23.5, and the bare
    // -4 below as -4.0.
    t5.rt0 = "23.46";
    t5.rp1 = "+0.456";
    t5.rt1 = "-4";
    sim.addTransmitter(t5);

    WindowOnSim w(sim);
    MainWindow &window = w.window;
    PatrolPanel *panel = w.panel;
    FileCommands *files = w.files;
    ManualClock &clock = w.clock;
    ScriptedFileDialogs &dialogs = w.dialogs;
    RecordingBoxes &boxes = w.boxes;
    SerialPortAdapter &port = w.port;

    // What the search found and the channel dialog chose.
    TransTable &table = window.state().TransTable;
    // Fills one table column, indexed by the address itself, and adds the matching Comboad item
    // with the address as its data.
    auto found = [&](int address, const char *model, const char *channels, const char *unit,
                     const char *baud) {
        table.cell(Addr, address) = twoDigits(address);
        table.cell(Model, address) = model;
        table.cell(Channels, address) = channels;
        table.cell(Unit, address) = unit;
        table.cell(Baud, address) = baud;
        window.ui().Comboad->addItem(twoDigits(address), address);
    };
    found(1, "KVQ21", "1", "kPa", "19200");
    found(5, "KVT500", "2", "MPa", "9600");
    panel->ChanSel().entry(1) = chosenEntry("01", "19200", "KVQ21");
    panel->ChanSel().entry(2) = chosenEntry("05", "9600", "KVT500");
    window.ui().Comboad->setCurrentIndex(1); // 05 is the selected transmitter
    window.state().WaitTime = 50;

    QTemporaryDir dir;
    dialogs.nextPath = dir.filePath("record.txt");
    files->chooseRecordFile();
    // The list starts at one second, so an index is the interval less one.
    window.ui().cmbosec->setCurrentIndex(29); // 30 seconds
    // The total is in minutes: the run stops itself at 60 s, the same step that takes the second
    // sample.
    window.ui().txtsettime->setText("1");
    // Qt ignores click() on a disabled button.
    window.ui().cmdcaiyang->setEnabled(true);
    const QDateTime start = clock.time;
    window.ui().cmdcaiyang->click();
    for (int s = 1; s <= 60 && panel->running(); ++s) {
        clock.time = start.addSecs(s);
        window.releaseActionBusy();
        panel->clockStep();
        // Changed after the step at 30 s, so the first sample still has 23.46. The second rounds
        // -0.04 to -0.0 and keeps the sign.
        if (s == 30) sim.setReading(5, "RT0", "-0.04");
    }
    QVERIFY(!panel->running());
    QCOMPARE(boxes.count(), 0);

    // One channel on 01 gives a single pressure column; two on 05 give pressure and temperature
    // twice. In a sample line each value has a tab before and after it, hence the double tabs.
    const QString expected =
        "\r\n"
        "时间\t\t01(P1)kPa\t05(P1)MPa\t05(T1)℃\t05(P2)MPa\t05(T2)℃\r\n"
        "10:00:30\t+0.812\t\t+1.234\t\t+23.5\t\t+0.456\t\t-4.0\t\r\n"
        "10:01:00\t+0.812\t\t+1.234\t\t-0.0\t\t+0.456\t\t-4.0\t\r\n"
        "\r\n"
        "巡检间隔0小时0分30秒\r\n"
        "\r\n"
        "Vantor传感器有限公司     www.vantor-sensor.cn 2026年1月5日星期一10:01:00\r\n" +
        files->savepath() + "\r\n\r\n\r\n";
    QFile file(files->savepath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing raw bytes checks the GBK encoding and the CRLF line ends as well as the text.
    QCOMPARE(file.readAll(), QStringEncoder("GBK").encode(expected));

    // Five requests make one sample, and two samples are all the bus may see: a live reading in
    // between would break the match.
    const QStringList oneSample{"$01RP0", "$05RP0", "$05RT0", "$05RP1", "$05RT1"};
    QCOMPARE(sim.requestsSent(), oneSample + oneSample);
    // The line changes speed within each sample, and must return to 19200 for 01 when the second
    // begins.
    const QList<int> bauds{19200, 9600, 9600, 9600, 9600};
    QCOMPARE(sim.requestBauds(), bauds + bauds);
    QVERIFY(!port.isOpen());
    // The closed port still reports the settings of its last request.
    QCOMPARE(port.line().text(), QString("9600,n,8,1"));
}

void TestPatrolSim::liveReadingAfterASampleGoesOnAtTheSelectedRate()
{
    // 01 at 19200 is selected; the test window talks to 07 at 2400; a patrol samples 05 at
    // 9600. The live reading that follows must go out at 19200, without a prompt.
    BusSimulator sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Three different rates let the log tell whose setting a request went out with.
    const auto add = [&sim](int address, int baud, const char *reading) {
        TransmitterConfig t;
        t.address = address;
        t.baud = baud;
        t.typeWord = "Q21_0100";
        t.rp0 = reading;
        sim.addTransmitter(t);
    };
    add(1, 19200, "+0.812");
    add(5, 9600, "+1.234");
    add(7, 2400, "+0.700");

    WindowOnSim w(sim);
    MainWindow &window = w.window;
    PatrolPanel *panel = w.panel;
    FileCommands *files = w.files;
    ManualClock &clock = w.clock;
    ScriptedFileDialogs &dialogs = w.dialogs;
    RecordingBoxes &boxes = w.boxes;
    TransTable &table = window.state().TransTable;
    for (const auto &[address, baud] : {std::pair{1, "19200"}, {5, "9600"}, {7, "2400"}}) {
        table.cell(Addr, address) = twoDigits(address);
        table.cell(Model, address) = "KVQ21";
        table.cell(Channels, address) = "1";
        table.cell(Unit, address) = "kPa";
        table.cell(Baud, address) = baud;
        window.ui().Comboad->addItem(twoDigits(address), address);
    }
    // 01 selected, as its read-back leaves it.
    window.ui().Comboad->setCurrentIndex(0);
    window.setSelectedAddress("01");
    window.state().CurModel = "KVQ21";
    // This is the rate to come back to; the test window and the patrol each move the line away
    // from it.
    window.session().tune(BaudRate::B19200, TimeoutUse::Selected);
    window.state().WaitTime = 40;

    Form1 form(window.testWindowHost());
    form.load();
    form.Combo1->setCurrentIndex(6); // 07
    form.Combo2->setCurrentText("2400");
    form.Text1->setText("RP0");
    form.Command1->click();
    QCOMPARE(form.Text2->text(), QString("+0.700"));

    panel->ChanSel().entry(1) = chosenEntry("05", "9600", "KVQ21");
    QTemporaryDir dir;
    dialogs.nextPath = dir.filePath("record.txt");
    files->chooseRecordFile();
    window.ui().cmbosec->setCurrentIndex(0); // every second
    window.ui().cmdcaiyang->setEnabled(true);
    const QDateTime start = clock.time;
    window.ui().cmdcaiyang->click();
    // One second is the whole interval, so this single step takes the sample.
    clock.time = start.addSecs(1);
    window.releaseActionBusy();
    panel->clockStep();
    window.releaseActionBusy();
    window.ui().cmdcaiyang->click(); // stop after the one sample
    QVERIFY(!panel->running());
    QCOMPARE(sim.requestsSent().count("$05RP0"), 1);

    // Emptied so that the first entry checked below belongs to the live reading.
    sim.clearLog();
    window.ui().Timer1->setInterval(10);
    window.ui().Timer1->start();
    // Waits in the event loop, which Timer1 needs in order to fire.
    QTRY_VERIFY(sim.requestsSent().contains("$01RP0"));
    window.ui().Timer1->stop();
    QCOMPARE(sim.requestsSent().first(), QString("$01RP0"));
    QCOMPARE(sim.requestBauds().first(), 19200);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(window.ui().lbl_press[0]->text(), QString("+0.812"));
}

QTEST_MAIN(TestPatrolSim)
#include "tst_patrol_sim.moc"
