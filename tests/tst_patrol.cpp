/*
 * Runs the patrol inside a real main window while the serial port, message boxes, file dialogs,
 * program exit and clock are doubles. A typical test builds a Fixture, enters transmitters with
 * found(), chooses a record file, sets the interval and total time, queues replies and calls
 * startRun(). After that tickAt() moves the clock and calls the panel's clockStep() itself, so
 * hours of patrol need no real waiting. Results are read back from the record file on disk, the
 * recorded boxes, the port's log and the state of the window's controls.
 */
#include "chosenentry.h"
#include "commandset.h"
#include "filecommands.h"
#include "frame.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "testdoubles.h"
#include "tst_patrol_doubles.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

// The patrol run: start and stop, the clock with a test clock, samples and the record file.
class TestPatrol : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recordFileByteForByte();
    void schedule_data();
    void schedule();
    void longIntervalAndElapsedMinutes();
    void ignoredReadingKeepsItsTabs();
    void abortKeepsWrittenLines();
    void stopDuringSamplePrompt();
    void startAndStopSwitchControls();
    void startWithoutRecordFile();
    void secondRunAppendsBlock();
    void busyHoldOffDelaysStartAndAutomaticStop();
    void ticksThatCannotSample();
    void recordFileThatCannotBeOpened_data();
    void recordFileThatCannotBeOpened();
    void diskFullDuringRunStopsCleanly();
    void textGbkCannotHoldIsReported();
    void totalTimeKeyFilter();
};

namespace
{

// Notes the line settings in force at each open(), so a test can see which rate was used for which
// transmitter.
class LoggingPort : public ScriptedPort
{
public:
    PortStatus open() override
    {
        openedWith << settings();
        return ScriptedPort::open();
    }
    QStringList openedWith;
};

// Members are initialised in the order they are declared, so port, boxes, exit and settings must
// stay above window, which is built from them. The clock and the dialogs are handed over in the
// constructor body, once the window's children can be found.
struct Fixture {
    explicit Fixture(const AppSettings &s = AppSettings::defaults()) : settings(s)
    {
        window.load();
        panel = window.findChild<PatrolPanel *>();
        files = window.findChild<FileCommands *>();
        panel->setClock(&clock);
        files->setFileDialogs(&dialogs);
        window.state().WaitTime = 5;
        // load() has already used the port, so its traces are removed here and the lists hold what
        // the test itself causes. port.opens is not reset and therefore starts a test at 1.
        port.openedWith.clear();
        port.written.clear();
    }
    // Stops the patrol's tick timer while the members still exist; clock and dialogs are declared
    // after window and are therefore destroyed before it.
    ~Fixture() { window.ui().Timer3->stop(); }

    LoggingPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    AppSettings settings;
    MainWindow window{port, boxes, exit, settings};
    ManualClock clock;
    ScriptedFileDialogs dialogs;
    QTemporaryDir dir;
    PatrolPanel *panel = nullptr;
    FileCommands *files = nullptr;
    QDateTime start;

    MainForm &ui() { return window.ui(); }

    // A transmitter found by a search, and chosen as entry `entry` of the patrol (0: not).
    void found(int address, const QString &model, const QString &channels, const QString &unit,
               const QString &baud, int entry = 0)
    {
        TransTable &t = window.state().TransTable;
        t.cell(Addr, address) = twoDigits(address);
        t.cell(Model, address) = model;
        t.cell(Channels, address) = channels;
        t.cell(Unit, address) = unit;
        t.cell(Baud, address) = baud;
        ui().Comboad->addItem(twoDigits(address) + "  " + model, address);
        if (entry > 0) panel->ChanSel().entry(entry) = chosenEntry(twoDigits(address), baud, model);
    }
    // Replies are queued, so a test must add them in the order the patrol will ask: transmitter by
    // transmitter, and P1, T1, P2, T2 within one that has all four.
    void reply(const QString &address, const QString &data)
    {
        port.reply(buildFrame(toWire("*" + address + data)));
    }
    void chooseRecordFile(const QString &name = "record.txt")
    {
        // A name that starts with a slash is taken as it stands, for a device such as /dev/full;
        // others land in the temporary folder.
        dialogs.nextPath = name.startsWith('/') ? name : dir.filePath(name);
        files->chooseRecordFile();
    }
    // Hours and minutes count from 0 in their lists but seconds from 1, so 30 seconds is index 29.
    // Passing 0 for s would give index -1, which deselects the box instead of choosing a value.
    void setInterval(int h, int m, int s, const QString &total)
    {
        ui().Cmbohour->setCurrentIndex(h);
        ui().Cmbomin->setCurrentIndex(m);
        ui().cmbosec->setCurrentIndex(s - 1);
        ui().txtsettime->setText(total);
    }
    // A click more than 500 ms after the previous action.
    void click()
    {
        // The previous action leaves ActionBusy set until Timer4 runs out, and a click in that
        // time is ignored. Stopping the timer and releasing the flag by hand stands for the wait.
        ui().Timer4->stop();
        window.releaseActionBusy();
        ui().cmdcaiyang->click();
    }
    void startRun()
    {
        ui().cmdcaiyang->setEnabled(true); // the channel dialog closed with OK
        // Taken before the click, because tickAt() counts from this moment and must agree with the
        // start time the panel reads from the same clock.
        start = clock.time;
        click();
    }
    void tickAt(qint64 seconds)
    {
        clock.time = start.addSecs(seconds);
        ui().Timer4->stop();
        // Without the release an automatic stop that falls due on this tick would be put off to a
        // later one.
        window.releaseActionBusy();
        panel->clockStep();
    }
    QByteArray bytes() const
    {
        QFile f(files->savepath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList lines() const
    {
        QString text = QStringDecoder("GBK").decode(bytes());
        // One closing line break is removed, otherwise split() would add an empty item after the
        // last line.
        if (text.endsWith("\r\n")) text.chop(2);
        return text.split("\r\n");
    }
    // The times of the sample lines, in seconds after the start.
    QList<int> sampleSeconds() const
    {
        QList<int> out;
        for (const QString &line : lines()) {
            // A sample line is known by a valid time in its first eight characters and a tab right
            // after it; the header and the stop lines fail this test. The result counts within one
            // day, so a run across midnight would give negative seconds.
            const QTime t = QTime::fromString(line.left(8), "HH:mm:ss");
            if (t.isValid() && line.size() > 8 && line[8] == '\t') out << start.time().secsTo(t);
        }
        return out;
    }
};

QByteArray gbk(const QString &text)
{
    return QStringEncoder("GBK").encode(text);
}

} // namespace

void TestPatrol::initTestCase()
{
    // The stop lines carry the long date of the locale; fix it so the bytes can be compared.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestPatrol::recordFileByteForByte()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "19200", 1);
    f.found(5, "KVT500", "2", "MPa", "9600", 2);
    f.ui().Comboad->setCurrentIndex(0); // transmitter 01 is selected in the main list
    f.chooseRecordFile();
    f.setInterval(0, 0, 30, "1");
    f.startRun();
    QVERIFY(f.panel->running());

    // Ten replies make two samples, one reading for 01 and then P1, T1, P2 and T2 for 05.
    // Temperatures are rounded to a sign and one decimal: 23.46 becomes +23.5, -4 becomes -4.0, 0
    // becomes +0.0 and 99.96 becomes +100.0. Pressures are written as they were sent.
    f.reply("01", "+012.34");
    f.reply("05", "+0.5678");
    f.reply("05", "23.46");
    f.reply("05", "+1.2345");
    f.reply("05", "-4");
    f.reply("01", "+012.40");
    f.reply("05", "+0.5700");
    f.reply("05", "0");
    f.reply("05", "+1.2400");
    f.reply("05", "99.96");
    // The total time of 1 minute ends the run on tick 60, after that tick's own sample has been
    // written.
    for (int s = 1; s <= 60 && f.panel->running(); ++s)
        f.tickAt(s);
    QVERIFY(!f.panel->running());
    QCOMPARE(f.boxes.count(), 0);

    const QString path = f.files->savepath();
    // A reading is written as tab, text, tab, which is why two tabs stand between neighbours,
    // while the header puts two tabs after its first word and one between the channels.
    const QString expected =
        "\r\n"
        "时间\t\t01(P1)kPa\t05(P1)MPa\t05(T1)℃\t05(P2)MPa\t05(T2)℃\r\n"
        "10:00:30\t+012.34\t\t+0.5678\t\t+23.5\t\t+1.2345\t\t-4.0\t\r\n"
        "10:01:00\t+012.40\t\t+0.5700\t\t+0.0\t\t+1.2400\t\t+100.0\t\r\n"
        "\r\n"
        "巡检间隔0小时0分30秒\r\n"
        "\r\n"
        "Vantor传感器有限公司     www.vantor-sensor.cn 2026年1月5日星期一10:01:00\r\n" +
        path + "\r\n\r\n\r\n";
    const QByteArray file = f.bytes();
    QCOMPARE(file, gbk(expected));
    // Code page 936 bytes, not UTF-8: 时间 and ℃ as GBK writes them.
    QVERIFY(file.startsWith(QByteArray::fromHex("0d0acab1bce40909") +
                            "01(P1)kPa\t05(P1)MPa\t05(T1)" + QByteArray::fromHex("a1e6")));

    // Every reading went to its own transmitter at its own rate, with the shared time-out.
    QCOMPARE(f.port.written.mid(0, 5),
             (QList<QByteArray>{buildFrame("$01RP0"), buildFrame("$05RP0"), buildFrame("$05RT0"),
                                buildFrame("$05RP1"), buildFrame("$05RT1")}));
    // Four opens for ten readings: the port is opened once per transmitter and sample, and the
    // readings of 05 share one.
    QCOMPARE(f.port.openedWith,
             (QStringList{"19200,n,8,1", "9600,n,8,1", "19200,n,8,1", "9600,n,8,1"}));
    // Afterwards the port is closed and set for the transmitter selected in the main list.
    QVERIFY(!f.port.isOpen());
    QCOMPARE(f.port.settings(), QString("19200,n,8,1"));
}

// A row gives the number of ticks to offer, the seconds at which a sample line must appear and the
// tick on which the run must end. An empty total means no end; 0 ends the run on its first tick.
void TestPatrol::schedule_data()
{
    QTest::addColumn<QList<int>>("interval"); // hours, minutes, seconds
    QTest::addColumn<QString>("total");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QList<int>>("samples"); // seconds after the start
    QTest::addColumn<int>("stoppedAt");      // -1: still running

    QTest::newRow("one second: every tick")
        << QList<int>{0, 0, 1} << "" << 5 << QList<int>{1, 2, 3, 4, 5} << -1;
    // Six samples fit: the seventh would fall on 630 s, after the end at 600 s. The stop does not
    // wait for a multiple of the interval.
    QTest::newRow("90 s, total 10 min")
        << QList<int>{0, 1, 30} << "10" << 700 << QList<int>{90, 180, 270, 360, 450, 540} << 600;
    QTest::newRow("60 s, total 1 min: sample before stop")
        << QList<int>{0, 1, 0} << "1" << 100 << QList<int>{60} << 60;
    // The sample due on tick 1 is still written before the stop on the same tick.
    QTest::newRow("total 0, one second") << QList<int>{0, 0, 1} << "0" << 5 << QList<int>{1} << 1;
    QTest::newRow("total 0, 30 s") << QList<int>{0, 0, 30} << "0" << 5 << QList<int>{} << 1;
    QTest::newRow("no total: runs on")
        << QList<int>{0, 30, 0} << "" << 7300 << QList<int>{1800, 3600, 5400, 7200} << -1;
}

void TestPatrol::schedule()
{
    QFETCH(QList<int>, interval);
    QFETCH(QString, total);
    QFETCH(int, ticks);
    QFETCH(QList<int>, samples);
    QFETCH(int, stoppedAt);

    Fixture f;
    f.found(7, "XY99", "1", "bar", "4800", 3); // a model of neither family: P1 only
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(interval[0], interval[1], interval[2], total);
    f.startRun();
    for (int i = 0; i < samples.size(); ++i)
        f.reply("07", QString("+%1").arg(i));
    int stopped = -1;
    for (int s = 1; s <= ticks && stopped < 0; ++s) {
        f.tickAt(s);
        if (!f.panel->running()) stopped = s;
    }
    QCOMPARE(f.boxes.count(), 0);
    QCOMPARE(f.sampleSeconds(), samples);
    QCOMPARE(stopped, stoppedAt);
    const QStringList lines = f.lines();
    QCOMPARE(lines[1], QString("时间\t\t07(P1)bar"));
    if (!samples.isEmpty()) QCOMPARE(lines[2].mid(8), QString("\t+0\t"));
    // Two start lines, the samples, and seven lines after a stop: empty, interval, empty, company,
    // path and two empty ones. For the 90 s row that is 2 + 6 + 7 = 15.
    QCOMPARE(lines.size(), 2 + samples.size() + (stopped > 0 ? 7 : 0));
}

void TestPatrol::longIntervalAndElapsedMinutes()
{
    Fixture f;
    f.found(2, "KVQ21", "1", "kPa", "9600", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(1, 0, 1, "");
    // Set before startRun(), which takes the start from the clock. Ten seconds short of the full
    // minute, it makes visible that the elapsed time counts minute boundaries passed and not whole
    // minutes since the start: 15 seconds later the field already shows 1.
    f.clock.time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 50));
    f.startRun();
    QCOMPARE(f.panel->PatrolSeconds(), 3601);
    QCOMPARE(f.panel->IntervalText(), QString("1小时0分1秒"));

    f.tickAt(9); // 10:00:59
    QCOMPARE(f.ui().txtpasstime->text(), QString("0"));
    f.tickAt(15); // 10:01:05: one minute boundary passed
    QCOMPARE(f.ui().txtpasstime->text(), QString("1"));
    f.tickAt(3600);
    QVERIFY(f.sampleSeconds().isEmpty());
    f.reply("02", "+1.00");
    f.tickAt(3601);
    QCOMPARE(f.ui().txtpasstime->text(), QString("60")); // 10:00 to 11:00:51
    QCOMPARE(f.sampleSeconds(), QList<int>{3601});
    f.click();
    QVERIFY(!f.panel->running());
    QVERIFY(f.ui().txtpasstime->text().isEmpty());
    QCOMPARE(f.lines().at(4), QString("巡检间隔1小时0分1秒"));
}

void TestPatrol::ignoredReadingKeepsItsTabs()
{
    Fixture f;
    f.found(4, "KVQ35E", "2", "kPa", "2400", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(0, 0, 1, "");
    f.startRun();
    f.reply("04", "+1.5");
    // One request is tried four times before the box appears, so four silences make one failure.
    // With the fixture's time-out of 5 the expected waits are 5, then 100 more, then twice 300
    // more.
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    f.boxes.answer(Ignore);
    f.tickAt(1);
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().title, QString("错误信息"));
    QVERIFY(f.boxes.last().text.contains("$04RP1"));
    // The shared time-out in force, not one for the sampled transmitter's rate.
    QCOMPARE(f.port.waits, (QList<int>{5, 105, 305, 305}));
    // The failed P2 still gets its two tabs with nothing between them, so later columns would stay
    // in line with the header.
    QCOMPARE(f.lines().at(2), QString("10:00:01\t+1.5\t\t\t"));
    QVERIFY(f.panel->running());
}

void TestPatrol::abortKeepsWrittenLines()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.found(2, "KVQ21", "1", "kPa", "9600", 2);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(0, 0, 1, "");
    f.startRun();
    f.reply("01", "+1");
    f.reply("02", "+2");
    f.tickAt(1);
    const QByteArray before = f.bytes();
    f.reply("01", "+3"); // the first transmitter answers, the second fails
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    // Abort ends the program, which the exit double merely records, so the test goes on and can
    // look at the file. The +3 already read is lost because a line is written when its sample is
    // complete.
    f.boxes.answer(Abort);
    f.tickAt(2);
    QVERIFY(f.exit.ended());
    QCOMPARE(f.bytes(), before); // no partial line, no stop lines
    QCOMPARE(f.lines().size(), 3);
    QCOMPARE(f.lines().at(2), QString("10:00:01\t+1\t\t+2\t"));
}

// The stop arrives from inside clockStep(), while a failed reading is still waiting for the user's
// answer. When the tick resumes after Ignore it must notice that the run is over and write no line
// behind the stop block.
void TestPatrol::stopDuringSamplePrompt()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(0, 0, 1, "");
    f.startRun();
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    // While the failure prompt is open the run is stopped; then the user ignores the failure.
    f.boxes.onShow = [&f](const BoxRequest &) {
        f.boxes.onShow = nullptr;
        f.click();
    };
    f.boxes.answer(Ignore);
    f.tickAt(1);
    QVERIFY(!f.panel->running());
    QCOMPARE(f.ui().cmdcaiyang->text(), QString("开始巡检"));
    QCOMPARE(f.boxes.count(), 1);
    const QStringList lines = f.lines();
    QCOMPARE(lines.size(), 9); // start lines and stop lines, no sample after them
    QCOMPARE(lines.at(3), QString("巡检间隔0小时0分1秒"));
    QCOMPARE(f.port.settings(), QString("9600,n,8,1"));
}

void TestPatrol::startAndStopSwitchControls()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    MainForm &ui = f.ui();
    for (QAction *a : {ui.wgsavefile, ui.wgprint, ui.wgprintall, ui.wgwrdefault, ui.facwrite})
        a->setEnabled(true);
    QCOMPARE(ui.Timer1->interval(), 250);
    ui.Timer1->start(); // the live reading runs and keeps running
    ui.Comboad->setEnabled(true);

    f.startRun();
    QCOMPARE(ui.cmdcaiyang->text(), QString("停止巡检"));
    QCOMPARE(ui.cmdcaiyang->property("tag").toString(), QString("开始巡检"));
    QVERIFY(ui.cmdcaiyang->isEnabled());
    const QList<QWidget *> disabled{ui.cmdselect, ui.cmsearch, ui.cmdstop, ui.Frmadbd,
                                    ui.Frmanalog, ui.frmcontr, ui.frmspa,  ui.frm_dis1,
                                    ui.Cmbohour,  ui.Cmbomin,  ui.cmbosec, ui.txtsettime};
    for (QWidget *w : disabled)
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (QAction *a : {ui.wgprint, ui.wgwrdefault, ui.wgsavefile, ui.facwrite})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(ui.wgprintall->isEnabled());
    QVERIFY(ui.Comboad->isEnabled()); // the list stays usable
    QVERIFY(ui.Timer1->isActive());
    QCOMPARE(ui.Timer1->interval(), 500);
    QVERIFY(ui.Timer3->isActive());
    QCOMPARE(ui.Timer3->interval(), 1000);
    QVERIFY(f.window.state().ActionBusy);
    QVERIFY(ui.Timer4->isActive());

    f.click();
    QVERIFY(!f.panel->running());
    QCOMPARE(ui.cmdcaiyang->text(), QString("开始巡检"));
    QCOMPARE(ui.cmdcaiyang->property("tag").toString(), QString("停止巡检"));
    QVERIFY(!ui.cmdcaiyang->isEnabled());
    for (QWidget *w : disabled)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    for (QAction *a : {ui.wgprint, ui.wgwrdefault, ui.wgsavefile, ui.facwrite})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!ui.Timer3->isActive());
    QVERIFY(ui.Timer1->isActive());
    // Three values are in play: 250 before the run, 500 during the patrol and 200 after it. The
    // stop does not return to 250.
    QCOMPARE(ui.Timer1->interval(), 200);
    QVERIFY(ui.Timer4->isActive());
    QCOMPARE(f.window.panel("wizard")->text(), QString("巡检已暂停！"));
    QCOMPARE(f.port.opens, 1); // start and stop send nothing (the one open was the port test)
}

void TestPatrol::startWithoutRecordFile()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    MainForm &ui = f.ui();
    f.boxes.answer(Cancel);
    f.startRun();
    QCOMPARE(f.boxes.count(), 1);
    const BoxRequest &box = f.boxes.last();
    QCOMPARE(box.text, QString("请从文件菜单中设定采样文件存放位置!"));
    QCOMPARE(box.title, QString("dialtrace"));
    QCOMPARE(box.icon, BoxIcon::Information);
    QCOMPARE(box.buttons, Ok | Cancel);
    QVERIFY(f.dialogs.saveRequests.isEmpty());
    QVERIFY(!f.window.state().ActionBusy);

    // OK, then the save dialog is cancelled: no run, no file.
    f.boxes.answer(Ok);
    f.dialogs.nextPath.clear();
    ui.cmdcaiyang->click();
    QCOMPARE(f.dialogs.saveRequests.size(), 1);
    QCOMPARE(ui.cmdcaiyang->text(), QString("开始巡检"));
    QVERIFY(!f.panel->running() && !f.window.state().ActionBusy);
    QVERIFY(QDir(f.dir.path()).isEmpty());

    // OK, and a file is chosen: the run starts into it.
    f.boxes.answer(Ok);
    f.dialogs.nextPath = f.dir.filePath("chosen.txt");
    ui.cmdcaiyang->click();
    QVERIFY(f.panel->running());
    QCOMPARE(f.files->savepath(), f.dir.filePath("chosen.txt"));
    QCOMPARE(f.lines(), (QStringList{"", "时间\t\t01(P1)kPa"}));
}

void TestPatrol::secondRunAppendsBlock()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(0, 0, 1, "");
    f.startRun();
    f.reply("01", "+1");
    f.tickAt(1);
    f.click();
    const QByteArray first = f.bytes();
    QCOMPARE(f.lines().size(), 10);

    f.clock.time = f.clock.time.addSecs(100);
    f.setInterval(0, 0, 2, "");
    f.startRun();
    f.reply("01", "+2");
    f.tickAt(2);
    f.click();
    const QByteArray all = f.bytes();
    QVERIFY(all.startsWith(first));
    const QString rest = QStringDecoder("GBK").decode(all.mid(first.size()));
    const QStringList second = rest.split("\r\n");
    QCOMPARE(second.mid(0, 5),
             (QStringList{"", "时间\t\t01(P1)kPa", "10:01:43\t+2\t", "", "巡检间隔0小时0分2秒"}));
}

void TestPatrol::busyHoldOffDelaysStartAndAutomaticStop()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.chooseRecordFile();
    f.setInterval(0, 0, 30, "0");
    f.ui().cmdcaiyang->setEnabled(true);
    f.window.state().ActionBusy = true; // another action ended less than 500 ms ago
    f.ui().cmdcaiyang->click();
    QVERIFY(!f.panel->running());
    QVERIFY(f.boxes.shown.isEmpty());

    f.startRun();
    f.start = f.clock.time;
    // The clock is moved without tickAt(), whose release would let the stop through at once. The
    // total of 0 is due on this tick, yet ActionBusy puts it off until tick 2.
    f.clock.time = f.start.addSecs(1);
    QVERIFY(f.window.state().ActionBusy); // the start's own hold-off
    f.panel->clockStep();
    QVERIFY(f.panel->running()); // the stop waits for a later tick
    f.tickAt(2);
    QVERIFY(!f.panel->running());
}

void TestPatrol::ticksThatCannotSample()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(0, 0, 10, "");
    f.startRun();
    // Another action holds the port open at the sample time: that sample is skipped and not
    // caught up a second later.
    QVERIFY(f.port.open().ok());
    f.tickAt(10);
    f.port.close();
    f.tickAt(11);
    QVERIFY(f.sampleSeconds().isEmpty());
    // Two ticks in the same second give one sample.
    f.reply("01", "+1");
    f.tickAt(20);
    f.tickAt(20);
    QCOMPARE(f.sampleSeconds(), QList<int>{20});
    QCOMPARE(f.port.written.size(), 1);
}

void TestPatrol::recordFileThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("deleteIt");
    QTest::newRow("deleted after the choice") << "record.txt" << true;
    // On Linux /dev/full opens normally and fails on writing, so this row tests the write and not
    // the open.
    QTest::newRow("disk full") << "/dev/full" << false;
}

void TestPatrol::recordFileThatCannotBeOpened()
{
    QFETCH(QString, path);
    QFETCH(bool, deleteIt);
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.chooseRecordFile(path);
    if (deleteIt) QVERIFY(QFile::remove(f.files->savepath()));
    f.startRun();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().title, QString("错误信息"));
    QVERIFY(f.boxes.last().text.startsWith("无法写入采样文件：" + f.files->savepath()));
    QVERIFY(f.boxes.last().text.endsWith("巡检没有开始。"));
    QVERIFY(!f.panel->running());
    QCOMPARE(f.ui().cmdcaiyang->text(), QString("开始巡检"));
    QVERIFY(f.ui().cmdcaiyang->isEnabled() && f.ui().cmdselect->isEnabled());
    QVERIFY(!f.ui().Timer3->isActive());
    QVERIFY(!f.window.state().ActionBusy);
    if (deleteIt) QVERIFY(!QFile::exists(f.files->savepath()));
}

void TestPatrol::diskFullDuringRunStopsCleanly()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    f.ui().Comboad->setCurrentIndex(0);
    f.chooseRecordFile();
    f.setInterval(0, 0, 1, "");
    f.startRun();
    f.reply("01", "+1");
    f.tickAt(1);
    const QByteArray written = f.bytes();

    // The file may grow no further: the next line fails as on a full disk.
    rlimit saved{};
    // RLIMIT_FSIZE caps the size of files this process writes. The hard limit is left alone, since
    // an ordinary process may raise its soft limit again up to that value but cannot raise the
    // hard one.
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default; ignored, it lets
    // the write fail with an error that the patrol can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = rlim_t(written.size());
    QVERIFY(setrlimit(RLIMIT_FSIZE, &full) == 0);
    f.reply("01", "+2");
    f.tickAt(2);
    // Undone before the checks, because a failing QVERIFY or QCOMPARE returns from the test at
    // once and would leave the limit in force for the tests after it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!f.panel->running());
    QCOMPARE(f.ui().cmdcaiyang->text(), QString("开始巡检"));
    QVERIFY(!f.ui().Timer3->isActive());
    QVERIFY(f.ui().cmdselect->isEnabled() && f.ui().wgsavefile->isEnabled());
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().icon, BoxIcon::Warning);
    QVERIFY(f.boxes.last().text.endsWith("巡检已停止，已写入的记录保留在文件中。"));
    QCOMPARE(f.bytes(), written);
    QVERIFY(!f.port.isOpen());
}

void TestPatrol::textGbkCannotHoldIsReported()
{
    Fixture f;
    f.found(1, "KVQ21", "1", "kPa", "9600", 1);
    QVERIFY(QDir(f.dir.path()).mkdir("记录\U0001F600"));
    f.chooseRecordFile(f.dir.filePath("记录\U0001F600/r.txt"));
    f.setInterval(0, 0, 1, "");
    f.startRun();
    // The path is written with the stop lines, so the start passes without a box and the loss is
    // reported on the click that stops the run.
    QCOMPARE(f.boxes.count(), 0);
    f.click();
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains("GBK"));
    QVERIFY(f.boxes.last().text.contains("?"));
    QCOMPARE(f.lines().at(6), f.dir.filePath("记录?/r.txt")); // the path line, as written
}

void TestPatrol::totalTimeKeyFilter()
{
    Fixture f;
    QLineEdit *box = f.ui().txtsettime;
    QCOMPARE(box->text(), QString("10"));
    box->clear();
    QTest::keyClicks(box, "1a2.-3 x");
    QCOMPARE(box->text(), QString("123"));
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), QString("12"));
    QTest::keyClicks(box, "3456");
    QCOMPARE(box->text(), QString("12345")); // five characters at most
    box->clear();
    QGuiApplication::clipboard()->setText("4x");
    // A paste is taken whole or refused whole: 4x leaves the field empty and is not cut down to 4.
    box->paste();
    QCOMPARE(box->text(), QString());
    QGuiApplication::clipboard()->setText("45");
    box->paste();
    QCOMPARE(box->text(), QString("45"));
}

QTEST_MAIN(TestPatrol)
#include "tst_patrol.moc"
