#include "acquisition.h"
#include "busscanner.h"
#include "commandset.h"
#include "patrolrun.h"
#include "recordfile.h"
#include "samplefeed.h"
#include "sessionrig.h"
#include "transtable.h"

#include <QRegularExpression>
#include <QTest>

// The one reading loop of every program, as tables on the fake bus: the plan and the fault in,
// the sample, the frames with their line settings and time-outs, the openings and the reports
// out. The rules pinned here are those of both programs (core/acquisition.h).
class TestAcquisition : public QObject
{
    Q_OBJECT
private slots:
    void scanGivesFoundTransmitters();
    void sampleRules_data();
    void sampleRules();
    void readingInsideTheCallersLease();
    void timeoutOfAPlan();
    void probeRate_data();
    void probeRate();
    void clockStepsAsTheWindowTimer_data();
    void clockStepsAsTheWindowTimer();
    void runHandsEverySampleToEverySink();
    void feedTellsEachRoleItsWay();
};

namespace
{
using namespace std::chrono_literals;

// "05 2400 KVT500 2": address, rate, model, channels.
QList<FoundTransmitter> planOf(const QStringList &entries)
{
    QList<FoundTransmitter> plan;
    for (const QString &entry : entries) {
        const QStringList f = entry.split(' ');
        plan << describedTransmitter(*BusAddress::fromText(f[0]), *baudFromText(f[1]), f[2], f[3],
                                     QStringLiteral("kPa"));
    }
    return plan;
}

// Transmitter 01 answers "+1.5" to everything, 05 "+2" for pressure and "23.46" for
// temperature, at any rate; the rest are silent.
struct AcquisitionRig : SessionRig {
    AcquisitionRig()
    {
        bus.answer = [](const QByteArray &address, const QByteArray &request,
                        const QString &) -> std::optional<QByteArray> {
            if (address == "01") return QByteArray("+1.5");
            if (address == "05") return request.startsWith("RT") ? "23.46" : "+2";
            return std::nullopt;
        };
        // The shared time-out in force: no rate of the plan has it.
        session.setReplyTimeout(70ms);
    }
};

enum Fault { NoFault, PortOpenFails, PortHeld, AbortAtPrompt };

const QDateTime SampleTime(QDate(2026, 1, 5), QTime(10, 0, 1));

QStringList texts(const QList<QByteArray> &list)
{
    QStringList out;
    for (const QByteArray &b : list)
        out << QString::fromLatin1(b);
    return out;
}
} // namespace

void TestAcquisition::scanGivesFoundTransmitters()
{
    // A scan of the fake bus: 05 answers at 2400 baud only, a two-channel temperature model;
    // the scanner hands it over as checked values, and the acquisition reads it from there.
    AcquisitionRig rig;
    rig.bus.answer = [](const QByteArray &address, const QByteArray &request,
                        const QString &line) -> std::optional<QByteArray> {
        if (address != "05" || !line.startsWith("2400,")) return std::nullopt;
        if (request == "AD") return QByteArray("05");
        if (request == "TY") return QByteArray("T5000110");
        if (request == "DH") return QByteArray("1.6");
        if (request == "UT") return QByteArray("1");
        if (request == "DP") return QByteArray("3");
        if (request.startsWith("RT")) return QByteArray("23.46");
        if (request.startsWith("RP")) return QByteArray("+0.123");
        return QByteArray("X");
    };
    BusScanner scanner(rig.session, {});
    QCOMPARE(scanner.scan(false).code, ScanResult::Done);
    const QList<FoundTransmitter> found = scanner.found();
    // The window's table as the search fills it, and the transmitter it holds again.
    TransTable table;
    putTransmitter(table, found.first());
    QCOMPARE(foundTransmitters(table).size(), 1);
    QCOMPARE(searchListLine(foundTransmitters(table).first()), searchListLine(table, 5));
    QCOMPARE(found.size(), 1);
    const FoundTransmitter &t = found.first();
    QCOMPARE(t.address.text(), QString("05"));
    QCOMPARE(t.rate, BaudRate::B2400);
    QCOMPARE(t.model, QString("KVT500"));
    QCOMPARE(t.family, ModelFamily::Temperature);
    QCOMPARE(t.channels, 2);
    QCOMPARE(t.unit, table.cell(Unit, 5));
    QCOMPARE(t.decimals, std::optional<int>(3));
    QCOMPARE(t.headings(), readingHeadings("05", table.cell(Model, 5), table.cell(Channels, 5),
                                           table.cell(Unit, 5)));

    rig.bus.written.clear();
    rig.bus.writtenSettings.clear();
    const auto sample = Acquisition(rig.session).sample(found, SampleTime);
    QVERIFY(sample);
    QCOMPARE(rig.bus.writtenSettings.first(), QString("2400,n,8,1"));
    QCOMPARE(
        texts(rig.bus.requests()),
        readingCommands(t.model, t.channelsText()).replaceInStrings(QRegularExpression("^"), "05"));
}

void TestAcquisition::sampleRules_data()
{
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("line"); // "-": no sample (the program ended)
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("settings"); // the line settings each frame went out with
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("portReports");
    QTest::addColumn<int>("prompts");

    const QStringList two{"01 19200 KVQ21 1", "05 2400 KVT500 2"};
    QTest::newRow("each at its own rate, all at the shared time-out")
        << two << int(NoFault) << "10:00:01\t+1.5\t\t+2\t\t+23.5\t\t+2\t\t+23.5\t"
        << QStringList{"01RP0", "05RP0", "05RT0", "05RP1", "05RT1"}
        << QStringList{"19200,n,8,1", "2400,n,8,1", "2400,n,8,1", "2400,n,8,1", "2400,n,8,1"} << 2
        << 0 << 0;
    QTest::newRow("a silent transmitter given up leaves its field empty")
        << QStringList{"07 9600 KVQ21 1", "01 4800 KVQ21 1"} << int(NoFault)
        << "10:00:01\t\t\t+1.5\t" << QStringList{"07RP0", "07RP0", "07RP0", "07RP0", "01RP0"}
        << QStringList{"9600,n,8,1", "9600,n,8,1", "9600,n,8,1", "9600,n,8,1", "4800,n,8,1"} << 2
        << 0 << 1;
    QTest::newRow("a port that cannot be opened: tried and reported once per sample")
        << two << int(PortOpenFails) << "10:00:01" + QString(10, '\t') << QStringList{}
        << QStringList{} << 1 << 1 << 0;
    QTest::newRow("a port another action holds: refused untouched, reported once")
        << two << int(PortHeld) << "10:00:01" + QString(10, '\t') << QStringList{} << QStringList{}
        << 1 << 1 << 0;
    QTest::newRow("the program ends at a prompt: no sample, nothing after")
        << QStringList{"07 9600 KVQ21 1", "01 9600 KVQ21 1"} << int(AbortAtPrompt) << "-"
        << QStringList{"07RP0", "07RP0", "07RP0", "07RP0"}
        << QStringList{"9600,n,8,1", "9600,n,8,1", "9600,n,8,1", "9600,n,8,1"} << 1 << 0 << 1;
}

void TestAcquisition::sampleRules()
{
    QFETCH(QStringList, plan);
    QFETCH(int, fault);
    QFETCH(QString, line);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, settings);
    QFETCH(int, opens);
    QFETCH(int, portReports);
    QFETCH(int, prompts);

    AcquisitionRig rig;
    rig.bus.openFails = fault == PortOpenFails;
    if (fault == AbortAtPrompt) rig.prompt.answers = {FailureChoice::Abort};
    std::optional<PortLease> held;
    if (fault == PortHeld) held.emplace(std::get<PortLease>(rig.session.open()));

    QStringList told;
    AcquisitionObserver observer;
    observer.reading = [&](const FoundTransmitter &t) { told << "reading " + t.address.text(); };
    observer.portFailed = [&](const PortStatus &) { told << "port"; };
    Acquisition acquisition(rig.session, observer);
    const std::optional<Sample> sample = acquisition.sample(planOf(plan), SampleTime);

    QCOMPARE(sample ? sampleLine(*sample) : QString("-"), line);
    QCOMPARE(texts(rig.bus.requests()), requests);
    QCOMPARE(rig.bus.writtenSettings, settings);
    // Every request's first wait is the shared time-out, whatever the transmitter's rate.
    for (int i = 0; i < rig.bus.waits.size(); ++i)
        QVERIFY2(rig.bus.waits[i] >= 70, qPrintable(QString::number(rig.bus.waits[i])));
    if (!rig.bus.waits.isEmpty()) QCOMPARE(rig.bus.waits.first(), 70);
    QCOMPARE(rig.bus.opens, opens);
    QCOMPARE(int(told.count("port")), portReports);
    QCOMPARE(bool(acquisition.portFailure()), portReports > 0);
    QCOMPARE(int(rig.prompt.reports.size()), prompts);
    // The panel hears of every transmitter of a sample that runs to its end.
    if (sample) QCOMPARE(int(told.size() - told.count("port")), int(plan.size()));
    if (fault == PortHeld) {
        QCOMPARE(rig.bus.settings(), QString("9600,n,8,1")); // its line kept its rate
        QVERIFY(rig.bus.isOpen());
        return;
    }
    // Every path closes what it opened.
    QVERIFY(!rig.bus.isOpen());
    QVERIFY(!rig.session.leased());
    if (sample)
        for (const TransmitterSample &t : sample->transmitters)
            QCOMPARE(t.portFailed, portReports > 0);
}

void TestAcquisition::readingInsideTheCallersLease()
{
    // The live reading and the gateway's poller read inside their own lease at the line they
    // set: no opening, no change of line; a reading of its own opens and closes.
    AcquisitionRig rig;
    rig.bus.setLine(LineSettings::transmitter(4800));
    const FoundTransmitter t = planOf({"05 19200 KVT500 1"}).first();
    Acquisition acquisition(rig.session);
    {
        PortLease lease = std::get<PortLease>(rig.session.open());
        QStringList each;
        const auto reading = acquisition.readTransmitter(
            t, LineUse::AsSet, [&](const QString &code, const Reply &r) { each << code + r.data; });
        QCOMPARE(reading.outcome, Acquisition::Outcome::Taken);
        QCOMPARE(each, (QStringList{"RP0+2", "RT023.46"}));
        QCOMPARE(reading.sample.readings.last().recorded, QString("+23.5"));
        QCOMPARE(reading.sample.readings.last().received, QString("23.46"));
        QCOMPARE(reading.sample.readings.last().channel, Channel::T1);
        QCOMPARE(t.headings().last(), QString("05(T1)℃"));
        QVERIFY(rig.bus.isOpen());
    }
    QCOMPARE(rig.bus.opens, 1);
    QCOMPARE(rig.bus.writtenSettings, (QStringList{"4800,n,8,1", "4800,n,8,1"}));
    const auto own = acquisition.readTransmitter(t, LineUse::AsSet);
    QCOMPARE(own.outcome, Acquisition::Outcome::Taken);
    QCOMPARE(rig.bus.opens, 2);
    QVERIFY(!rig.bus.isOpen());
}

void TestAcquisition::timeoutOfAPlan()
{
    // A program without a window waits the slowest rate's selected time-out for every one.
    QCOMPARE(planTimeout(planOf({"01 19200 KVQ21 1", "05 2400 KVT500 2"})), 150ms);
    QCOMPARE(planTimeout(planOf({"01 19200 KVQ21 1"})), 40ms);
    QCOMPARE(planTimeout(planOf({"01 1200 KVQ21 1", "02 9600 KVQ21 1"})), 250ms);
}

void TestAcquisition::probeRate_data()
{
    QTest::addColumn<QString>("answersAt"); // the rate the transmitter answers at; "" none
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<bool>("callerLease");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QList<int>>("waits"); // of the probes that met silence
    QTest::addColumn<int>("opens");

    QTest::newRow("answers at 2400: fastest first, the search's time-outs")
        << "2400" << false << false << "2400"
        << QStringList{"19200,n,8,1", "9600,n,8,1", "4800,n,8,1", "2400,n,8,1"}
        << QList<int>{40, 50, 80} << 1;
    QTest::newRow("answers at none")
        << "" << false << false << ""
        << QStringList{"19200,n,8,1", "9600,n,8,1", "4800,n,8,1", "2400,n,8,1", "1200,n,8,1"}
        << QList<int>{40, 50, 80, 140, 250} << 1;
    QTest::newRow("inside the caller's lease")
        << "9600" << false << true << "9600" << QStringList{"19200,n,8,1", "9600,n,8,1"}
        << QList<int>{40} << 1;
    QTest::newRow("a port that cannot be opened")
        << "9600" << true << false << "" << QStringList{} << QList<int>{} << 1;
}

void TestAcquisition::probeRate()
{
    QFETCH(QString, answersAt);
    QFETCH(bool, openFails);
    QFETCH(bool, callerLease);
    QFETCH(QString, found);
    QFETCH(QStringList, settings);
    QFETCH(QList<int>, waits);
    QFETCH(int, opens);

    SessionRig rig;
    rig.bus.answer = [&](const QByteArray &address, const QByteArray &request,
                         const QString &line) -> std::optional<QByteArray> {
        if (address == "05" && request == "AD" && line.startsWith(answersAt + ','))
            return QByteArray("05");
        return std::nullopt;
    };
    rig.bus.openFails = openFails;
    std::optional<PortLease> lease;
    if (callerLease) lease.emplace(std::get<PortLease>(rig.session.open()));

    const RateProbe probe = ::probeRate(rig.session, *BusAddress::fromNumber(5));
    QCOMPARE(probe.rate ? QString::number(bitsPerSecond(*probe.rate)) : QString(), found);
    QCOMPARE(probe.port.has_value(), openFails);
    QCOMPARE(rig.bus.writtenSettings, settings);
    QCOMPARE(rig.bus.waits, waits); // one attempt per rate, as the search probes
    QCOMPARE(rig.bus.opens, opens);
    QCOMPARE(rig.prompt.reports.size(), 0);
    QCOMPARE(rig.bus.isOpen(), callerLease); // its own opening is closed again
    if (probe.rate) QCOMPARE(probe.answer, QString("05"));
}

void TestAcquisition::clockStepsAsTheWindowTimer_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("sampleMs"); // how long each sample lasts
    QTest::addColumn<QStringList>("times");

    // The click falls 0.37 s into a second. A sample that outlasts the interval gives up the
    // multiple its end passed by more than a second, so the times stay on the grid.
    QTest::newRow("quick samples")
        << 10 << 200 << QStringList{"10:00:10", "10:00:20", "10:00:30", "10:00:40"};
    QTest::newRow("19 s samples on a 10 s interval")
        << 10 << 19000 << QStringList{"10:00:10", "10:00:30", "10:00:50", "10:01:10"};
    QTest::newRow("a step held back comes as the sample ends, a second late at most")
        << 10 << 20800 << QStringList{"10:00:10", "10:00:31", "10:00:51", "10:01:20"};
    QTest::newRow("1.7 s samples on a 2 s interval")
        << 2 << 1700 << QStringList{"10:00:02", "10:00:04", "10:00:06", "10:00:08"};
}

void TestAcquisition::clockStepsAsTheWindowTimer()
{
    QFETCH(int, interval);
    QFETCH(int, sampleMs);
    QFETCH(QStringList, times);

    // The window's timer, written out: a tick a second; one held back fires as the work ends
    // and the next comes a second after it.
    const QDateTime start(QDate(2026, 1, 5), QTime(10, 0, 0, 370));
    PatrolClock clock(PatrolSchedule(start, interval, std::nullopt), 0ns);
    std::chrono::nanoseconds now = 0ns;
    QStringList taken;
    while (taken.size() < times.size()) {
        now = std::max(now, clock.nextStep());
        const QDateTime wall =
            start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        if (clock.step(now, wall)) {
            taken << wall.toString("hh:mm:ss");
            now += std::chrono::milliseconds(sampleMs);
        }
    }
    QCOMPARE(taken, times);
}

namespace
{
class LinesSink : public SampleSink
{
public:
    bool begin(const SamplePlan &plan, const QDateTime &start) override
    {
        lines << "begin " + start.toString("hh:mm:ss.zzz") + " " + plan.headingLine();
        return true;
    }
    bool sample(const Sample &sample) override
    {
        lines << sampleLine(sample);
        if (order) *order << name;
        return !failAt || lines.size() < failAt;
    }
    bool end(const QDateTime &stop) override
    {
        lines << "end " + stop.toString("hh:mm:ss");
        return true;
    }
    QStringList lines;
    qsizetype failAt = 0;
    QString name;
    QStringList *order = nullptr; // where each sample's turn is noted
};
} // namespace

void TestAcquisition::runHandsEverySampleToEverySink()
{
    // A run without a window on virtual time: each request of transmitter 05 takes 19 s, so
    // every sample outlasts the 10 s interval; every sink gets every sample, the total time
    // ends it; a sink that fails stops the run at once, the stop still told to every sink; an
    // optional output that fails is left out and the record goes on to the end.
    enum class Fault { None, RecordSink, Output };
    for (const Fault fault : {Fault::None, Fault::RecordSink, Fault::Output}) {
        const bool failing = fault == Fault::RecordSink;
        AcquisitionRig rig;
        const auto answer = rig.bus.answer;
        rig.bus.answer = [&](const QByteArray &a, const QByteArray &r, const QString &s) {
            rig.time.now += 19s;
            return answer(a, r, s);
        };
        const QDateTime start(QDate(2026, 1, 5), QTime(10, 0, 0, 370));
        const PatrolTime time = virtualPatrolTime(rig.time, start);
        SamplePlan plan{planOf({"05 9600 KVQ21 1"}), 10, "0小时0分10秒"};
        Acquisition acquisition(rig.session);
        LinesSink a, b;
        QStringList order;
        a.name = "a";
        b.name = "b";
        a.order = b.order = &order;
        if (fault != Fault::None) b.failAt = 3;
        std::vector<SampleSink *> required{&a};
        if (fault != Fault::Output) required.push_back(&b);
        PatrolRun run(acquisition, plan, required, time);
        if (fault == Fault::Output) run.addOutput(&b, "output b");
        QList<int> numbers;
        run.sampleTaken = [&](const Sample &, int n) { numbers << n; };
        QStringList toldFailed;
        run.outputFailed = [&](const PatrolRun::FailedOutput &o) { toldFailed << o.name; };
        const PatrolRun::Result result = run.run(1, std::nullopt);
        const QStringList expected =
            failing ? QStringList{"begin 10:00:00.370 时间\t\t05(P1)kPa", "10:00:10\t+2\t",
                                  "10:00:30\t+2\t", "end 10:00:49"}
                    : QStringList{"begin 10:00:00.370 时间\t\t05(P1)kPa", "10:00:10\t+2\t",
                                  "10:00:30\t+2\t", "10:00:50\t+2\t", "end 10:01:09"};
        QCOMPARE(a.lines, expected);
        if (fault == Fault::Output) {
            // Fed after the record, nothing more after its failure, not even the stop.
            QCOMPARE(b.lines, expected.mid(0, 3));
            QCOMPARE(order, (QStringList{"a", "b", "a", "b", "a"}));
            QCOMPARE(toldFailed, QStringList{"output b"});
            QCOMPARE(result.failedOutputs.size(), 1);
            QCOMPARE(result.failedOutputs[0].name, QString("output b"));
            QCOMPARE(result.failedOutputs[0].samplesBefore, 1);
        } else {
            QCOMPARE(b.lines, expected);
            QVERIFY(toldFailed.isEmpty() && result.failedOutputs.isEmpty());
        }
        QCOMPARE(result.sinksOk, !failing);
        QCOMPARE(result.samples, failing ? 2 : 3);
        QCOMPARE(numbers.size(), result.samples);
    }
}

void TestAcquisition::feedTellsEachRoleItsWay()
{
    // A listener hears every sample whatever it answers; an output that fails is told once and
    // left out; a required sink that fails makes the step fail and outputs miss it; a sink that
    // takes itself off while told hears nothing more.
    struct Sink : SampleSink {
        bool sample(const Sample &) override
        {
            ++heard;
            if (onSample) onSample();
            return heard <= okFor;
        }
        int heard = 0;
        int okFor = 1000;
        std::function<void()> onSample;
    };
    SampleFeed feed;
    Sink required, listener, output, leaver;
    required.okFor = 2;
    listener.okFor = 0;
    output.okFor = 0;
    feed.add(&required, SampleFeed::Role::Required);
    feed.add(&listener);
    feed.add(&output, SampleFeed::Role::Output, "output");
    feed.add(&leaver);
    leaver.onSample = [&] { feed.remove(&leaver); };
    QStringList failed;
    feed.outputFailed = [&](const SampleFeed::Failure &f) {
        failed << f.name;
        QCOMPARE(f.sink, &output);
    };
    const Sample s{QDateTime(), {}};
    QVERIFY(feed.sample(s));
    QVERIFY(feed.sample(s));
    QVERIFY(!feed.sample(s)); // the required sink fails at its third
    QCOMPARE(required.heard, 3);
    QCOMPARE(listener.heard, 3);
    QCOMPARE(output.heard, 1);
    QCOMPARE(leaver.heard, 1);
    QCOMPARE(failed, QStringList{"output"});
    feed.remove(&required);
    feed.remove(&listener);
    QVERIFY(!feed.empty());   // the failed output is still on the list
    QVERIFY(!feed.anyLeft()); // but nothing is left to keep a sample
    feed.remove(&output);
    QVERIFY(feed.empty());
}

QTEST_GUILESS_MAIN(TestAcquisition)
#include "tst_acquisition.moc"
