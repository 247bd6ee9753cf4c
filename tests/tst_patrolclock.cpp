#include "acquisition.h"
#include "chosenentry.h"
#include "filecommands.h"
#include "frame.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "patrolrun.h"
#include "recordreader.h"
#include "selection.h"
#include "sessionrig.h"
#include "testdoubles.h"
#include "tst_patrol_doubles.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The patrol's one clock: ticks that come late, ticks behind another action's prompt, and the
// sample times it keeps.
class TestPatrolClock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lateTicksStillSample();
    void samplesOutlastingTheIntervalStayOnTheGrid();
    void clockGoesOnBehindLiveReadingPrompt();
    void automaticStopBehindLiveReadingPrompt();
    void restartBehindTheSamplesPrompt();
    void readerReadsWhatThePatrolWrote();
    void theClockKeepsItsSampleTimes_data();
    void theClockKeepsItsSampleTimes();
};

namespace
{
struct Fixture {
    Fixture()
    {
        window.load();
        panel = window.findChild<PatrolPanel *>();
        files = window.findChild<FileCommands *>();
        panel->setClock(&clock);
        files->setFileDialogs(&dialogs);
        window.state().WaitTime = 5;
        TransTable &t = window.state().TransTable;
        t.cell(Addr, 1) = "01";
        t.cell(Model, 1) = "KVQ21";
        t.cell(Channels, 1) = "1";
        t.cell(Unit, 1) = "kPa";
        t.cell(Baud, 1) = "9600";
        window.ui().Comboad->addItem("01  KVQ21", 1);
        window.ui().Comboad->setCurrentIndex(0);
        window.setSelectedAddress("01");
        panel->ChanSel().entry(1) = chosenEntry("01", "9600", "KVQ21");
        dialogs.nextPath = dir.filePath("record.txt");
        files->chooseRecordFile();
        port.written.clear();
    }
    ~Fixture() { window.ui().Timer3->stop(); }

    void startRun(int intervalSeconds, const QString &total)
    {
        window.ui().cmbosec->setCurrentIndex(intervalSeconds - 1);
        window.ui().txtsettime->setText(total);
        window.ui().cmdcaiyang->setEnabled(true);
        // The click falls 0.37 s into a second: the ticks keep that phase.
        clock.time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0, 370));
        window.ui().cmdcaiyang->click();
        window.ui().Timer4->stop();
        window.releaseActionBusy();
    }
    void tickAtMs(qint64 ms)
    {
        clock.time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0)).addMSecs(ms);
        panel->clockStep();
    }
    void reply(const QString &data) { port.reply(buildFrame(toWire("*01" + data))); }
    QStringList lines() const
    {
        QFile f(files->savepath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        QString text = QStringDecoder("GBK").decode(f.readAll());
        if (text.endsWith("\r\n")) text.chop(2);
        return text.split("\r\n");
    }
    QStringList sampleLines() const
    {
        QStringList out;
        for (const QString &line : lines())
            if (line.size() > 8 && line[8] == '\t' && line[2] == ':') out << line;
        return out;
    }

    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    AppSettings settings = AppSettings::defaults();
    MainWindow window{port, boxes, exit, settings};
    ManualClock clock;
    ScriptedFileDialogs dialogs;
    QTemporaryDir dir;
    PatrolPanel *panel = nullptr;
    FileCommands *files = nullptr;
};
} // namespace

void TestPatrolClock::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestPatrolClock::lateTicksStillSample()
{
    Fixture f;
    f.startRun(10, "");
    // Ticks once a second at the click's phase, jittering; a blocking poll pushes some of
    // them past the second of their sample, and one hold-up swallows three sample times.
    const QList<qint64> ticks{1370,  2410,  3350,  4390,  5370,  6400,  7380,  8360,
                              9390,  11020, 11370, 12380, 19380, 20420, 21370, 29380,
                              31010, 31390, 39400, 72900, 73370, 79370, 80370, 81370};
    for (int i = 0; i < 8; ++i)
        f.reply(QString("+%1").arg(i));
    for (qint64 ms : ticks)
        f.tickAtMs(ms);
    // Late ones at 11 and 31 s, a second past their multiple; the hold-up's ticks come two
    // and more seconds late and give their samples up: the next line is at 80 s.
    QCOMPARE(f.sampleLines(),
             (QStringList{"10:00:11\t+0\t", "10:00:20\t+1\t", "10:00:31\t+2\t", "10:01:20\t+3\t"}));
    QCOMPARE(f.port.written.size(), 4);
    QCOMPARE(f.boxes.count(), 0);
}

void TestPatrolClock::samplesOutlastingTheIntervalStayOnTheGrid()
{
    // Every sample lasts 19 s (a slow bus): the tick after it finds the next multiple 9 s
    // gone and gives it up, so the lines fall on the 20 s grid, as dialtrace-cli writes them.
    Fixture f;
    f.startRun(10, "");
    for (int i = 0; i < 4; ++i)
        f.reply(QString("+%1").arg(i));
    // The timer's tick held back by each sample comes as it ends, the next a second later.
    for (qint64 ms : {10370, 29370, 30370, 49370, 50370, 69370, 70370})
        f.tickAtMs(ms);
    QCOMPARE(f.sampleLines(),
             (QStringList{"10:00:10\t+0\t", "10:00:30\t+1\t", "10:00:50\t+2\t", "10:01:10\t+3\t"}));
}

void TestPatrolClock::clockGoesOnBehindLiveReadingPrompt()
{
    Fixture f;
    f.startRun(30, "");
    f.reply("+1");
    f.tickAtMs(30370);
    QCOMPARE(f.sampleLines().size(), 1);

    // The live reading's transmitter goes silent: its prompt stays open while the clock ticks.
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    QString minutesDuringPrompt;
    int linesDuringPrompt = -1;
    f.boxes.onShow = [&](const BoxRequest &) {
        if (!minutesDuringPrompt.isEmpty()) return;
        f.tickAtMs(59370);
        f.tickAtMs(60370); // the second sample falls due, the port is the prompt's
        f.tickAtMs(61370);
        minutesDuringPrompt = f.window.ui().txtpasstime->text();
        linesDuringPrompt = int(f.sampleLines().size());
    };
    f.boxes.answer(Ignore);
    f.window.selection().pollTick();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(minutesDuringPrompt, QString("1")); // the minutes went on
    QCOMPARE(linesDuringPrompt, 1);              // the sample waited for the port
    QVERIFY(f.panel->running());

    // The prompt held the port for two seconds past the sample's time: that sample is given
    // up, not written off its grid; the next falls on its multiple.
    f.reply("+2");
    f.tickAtMs(62370);
    f.tickAtMs(63370);
    QCOMPARE(f.sampleLines(), (QStringList{"10:00:30\t+1\t"}));
    f.tickAtMs(90370);
    QCOMPARE(f.sampleLines(), (QStringList{"10:00:30\t+1\t", "10:01:30\t+2\t"}));
}

void TestPatrolClock::automaticStopBehindLiveReadingPrompt()
{
    Fixture f;
    f.startRun(30, "1");
    f.reply("+1");
    f.tickAtMs(30370);
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    bool stoppedDuringPrompt = false;
    f.boxes.onShow = [&](const BoxRequest &) {
        f.tickAtMs(60370);
        stoppedDuringPrompt = !f.panel->running();
    };
    f.boxes.answer(Ignore);
    f.window.selection().pollTick();
    QVERIFY(stoppedDuringPrompt);
    QCOMPARE(f.window.ui().cmdcaiyang->text(), QString("开始巡检"));
    const QStringList lines = f.lines();
    QCOMPARE(lines.size(), 10); // start lines, one sample, the stop lines
    QCOMPARE(lines.at(4), QString("巡检间隔0小时0分30秒"));
    QVERIFY(lines.at(6).endsWith("10:01:00"));
}

void TestPatrolClock::restartBehindTheSamplesPrompt()
{
    // The run is stopped and started again while its own sample's prompt is open: that sample
    // goes into neither block, and the new run samples on its own grid.
    Fixture f;
    f.startRun(30, "");
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    bool restarted = false;
    f.boxes.onShow = [&](const BoxRequest &) {
        if (restarted) return;
        restarted = true;
        f.window.ui().cmdcaiyang->click(); // stop
        f.window.ui().Timer4->stop();
        f.window.releaseActionBusy();
        f.window.ui().cmdcaiyang->setEnabled(true);
        f.clock.time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 40, 370));
        f.window.ui().cmdcaiyang->click(); // start
        f.window.ui().Timer4->stop();
        f.window.releaseActionBusy();
    };
    f.boxes.answer(Ignore);
    f.tickAtMs(30370);
    QVERIFY(restarted);
    QVERIFY(f.panel->running());
    f.reply("+2");
    f.tickAtMs(70370);
    const QStringList lines = f.lines();
    QCOMPARE(lines.size(), 2 + 7 + 2 + 1); // a block with no sample, then the new one's first
    QCOMPARE(f.sampleLines(), QStringList{"10:01:10\t+2\t"});
}

void TestPatrolClock::readerReadsWhatThePatrolWrote()
{
    // Two runs into one file, the second over midnight with a reading that failed and was
    // let pass: the reader gives back every value, the empty one empty, with its date.
    Fixture f;
    f.startRun(30, "");
    f.reply("+1.5");
    f.tickAtMs(30370);
    f.window.ui().cmdcaiyang->click();
    f.window.ui().Timer4->stop();
    f.window.releaseActionBusy();

    f.window.ui().cmdcaiyang->setEnabled(true);
    f.clock.time = QDateTime(QDate(2026, 1, 5), QTime(23, 59, 20));
    f.window.ui().cmdcaiyang->click();
    f.window.ui().Timer4->stop();
    f.window.releaseActionBusy();
    f.reply("+2.5");
    f.clock.time = QDateTime(QDate(2026, 1, 5), QTime(23, 59, 50));
    f.panel->clockStep();
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    f.boxes.answer(Ignore);
    f.clock.time = QDateTime(QDate(2026, 1, 6), QTime(0, 0, 20));
    f.panel->clockStep();
    f.window.ui().cmdcaiyang->click();

    RecordReader reader;
    QVERIFY(reader.open(f.files->savepath(), "GBK", QLocale(QLocale::Chinese, QLocale::China)));
    QVERIFY(reader.problems().isEmpty());
    QCOMPARE(reader.blocks().size(), 2);
    QCOMPARE(reader.blocks()[0].channels.value(0).heading, QString("01(P1)kPa"));
    QCOMPARE(reader.blocks()[1].intervalSeconds, 30);
    QStringList read;
    for (int b = 0; b < 2; ++b)
        reader.forEachSample(b, [&](const RecordSample &s) {
            read << QDateTime(s.date, s.time).toString(Qt::ISODate) + ' ' +
                        s.fields.value(0).toString();
        });
    QCOMPARE(read, (QStringList{"2026-01-05T10:00:30 +1.5", "2026-01-05T23:59:50 +2.5",
                                "2026-01-06T00:00:20 "}));
}

namespace
{
// Every multiple of the interval up to the two minutes.
QStringList everyInterval(int interval)
{
    QStringList times;
    for (int s = interval; s <= 120; s += interval)
        times << QTime(10, 0, 0).addSecs(s).toString("hh:mm:ss");
    return times;
}
} // namespace

void TestPatrolClock::theClockKeepsItsSampleTimes_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("sampleMs"); // how long the slow transmitter takes to answer
    QTest::addColumn<QStringList>("times");

    QTest::newRow("quick, every second") << 1 << 150 << everyInterval(1);
    QTest::newRow("1.7 s on a 2 s interval") << 2 << 1700 << everyInterval(2);
    // A sample that outlasts the interval gives the next multiple up: the 20 s grid.
    QTest::newRow("19 s on a 10 s interval")
        << 10 << 19000
        << QStringList{"10:00:10", "10:00:30", "10:00:50", "10:01:10", "10:01:30", "10:01:50"};
    // The tick after a sample comes a second late and still finds its multiple, or, two late,
    // gives it up.
    QTest::newRow("20.8 s on a 10 s interval")
        << 10 << 20800 << QStringList{"10:00:10", "10:00:31", "10:00:51", "10:01:20", "10:01:41"};
    QTest::newRow("3.9 s on a 3 s interval")
        << 3 << 3900
        << QStringList{"10:00:03", "10:00:07", "10:00:12", "10:00:16", "10:00:19", "10:00:24",
                       "10:00:28", "10:00:33", "10:00:37", "10:00:42", "10:00:46", "10:00:51",
                       "10:00:55", "10:01:00", "10:01:03", "10:01:07", "10:01:12", "10:01:16",
                       "10:01:21", "10:01:25", "10:01:30", "10:01:34", "10:01:39", "10:01:43",
                       "10:01:46", "10:01:51", "10:01:55", "10:02:00"};
}

void TestPatrolClock::theClockKeepsItsSampleTimes()
{
    // One slow transmitter, total time 2 minutes, the click 0.37 s into a second: the patrol's
    // one clock writes these sample times, stepped by the window's Timer3 or waited for by a
    // run without a window.
    QFETCH(int, interval);
    QFETCH(int, sampleMs);
    QFETCH(QStringList, times);
    const QDateTime base(QDate(2026, 1, 5), QTime(10, 0, 0));

    {
        Fixture f;
        f.port.onOutput = [&](const QByteArray &) {
            f.clock.time = f.clock.time.addMSecs(sampleMs);
        };
        for (int i = 0; i < 130; ++i)
            f.reply("+1");
        f.startRun(interval, "2");
        // The window's timer: a tick a second from the click; a tick held back by a sample
        // fires as it ends, the next a second after that.
        qint64 next = 1370;
        while (f.panel->running()) {
            const qint64 at = std::max(next, base.msecsTo(f.clock.time));
            next += 1000;
            if (next < at) next = at + 1000;
            f.tickAtMs(at);
        }
        QStringList window;
        for (const QString &line : f.sampleLines())
            window << line.left(8);
        QCOMPARE(window, times);
    }

    SessionRig rig;
    rig.bus.answer = [&](const QByteArray &, const QByteArray &,
                         const QString &) -> std::optional<QByteArray> {
        rig.time.now += std::chrono::milliseconds(sampleMs);
        return QByteArray("+1");
    };
    const QDateTime start = base.addMSecs(370);
    const PatrolTime time = virtualPatrolTime(rig.time, start);
    SamplePlan plan;
    plan.transmitters << describedTransmitter(*BusAddress::fromNumber(1), BaudRate::B9600, "KVQ21",
                                              "1", "kPa");
    plan.intervalSeconds = interval;
    Acquisition acquisition(rig.session);
    PatrolRun run(acquisition, plan, {}, time);
    QStringList waited;
    run.sampleTaken = [&](const Sample &sample, int) {
        waited << sample.time.toString("hh:mm:ss");
    };
    run.run(2, std::nullopt);
    QCOMPARE(waited, times);
}

QTEST_MAIN(TestPatrolClock)
#include "tst_patrolclock.moc"
