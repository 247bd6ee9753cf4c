#include "coredoubles.h"
#include "patrolsampler.h"
#include "patrolschedule.h"
#include "sessionrig.h"
#include "testdoubles.h"

#include <QTest>

// The patrol schedule as a table of times, and one sample against a scripted link and on a
// session over a fake bus, without a window.
class TestPatrolSchedule : public QObject
{
    Q_OBJECT
private slots:
    void samplesAndStop_data();
    void samplesAndStop();
    void minutesShown();
    void sampleLine();
    void sampleWithFailures();
    void sampleOnSession();
    void sessionPortRefused();
    void sessionRequestOutcomes();
};

namespace
{
const QDateTime Start(QDate(2026, 1, 5), QTime(10, 0, 0));

// Runs the schedule over ticks given in milliseconds after the click; returns the elapsed
// seconds of the samples taken and of the stop (-1: none).
std::pair<QList<qint64>, qint64> run(const PatrolSchedule &schedule, const QList<int> &ticksMs)
{
    QList<qint64> samples;
    qint64 last = 0;
    for (int ms : ticksMs) {
        const QDateTime now = Start.addMSecs(ms);
        if (const std::optional<qint64> n = schedule.sampleToTake(now, last)) {
            last = *n;
            samples << schedule.elapsed(now);
        }
        if (schedule.totalReached(now)) return {samples, schedule.elapsed(now)};
    }
    return {samples, -1};
}

// Ticks once a second at a phase, from the click.
QList<int> ticks(int count, int phaseMs)
{
    QList<int> out;
    for (int i = 1; i <= count; ++i)
        out << i * 1000 + phaseMs;
    return out;
}
} // namespace

void TestPatrolSchedule::samplesAndStop_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QList<int>>("ticksMs");
    QTest::addColumn<QList<qint64>>("samples");
    QTest::addColumn<qint64>("stop");

    QTest::newRow("one second: every tick")
        << 1 << "" << ticks(5, 0) << QList<qint64>{1, 2, 3, 4, 5} << qint64(-1);
    QTest::newRow("90 s, total 10 min")
        << 90 << "10" << ticks(700, 0) << QList<qint64>{90, 180, 270, 360, 450, 540} << qint64(600);
    QTest::newRow("60 s, total 1: the sample before the stop")
        << 60 << "1" << ticks(100, 0) << QList<qint64>{60} << qint64(60);
    QTest::newRow("total 0 stops at the first tick")
        << 30 << "0" << ticks(5, 0) << QList<qint64>{} << qint64(1);
    // A tick pushed past the second of the sample by a blocking poll still takes it.
    QTest::newRow("late tick: 9.9 s then 11.1 s")
        << 10 << "" << QList<int>{8900, 9900, 11100, 12100, 20900, 30050}
        << QList<qint64>{11, 20, 30} << qint64(-1);
    QTest::newRow("two ticks in one second: one sample")
        << 10 << "" << QList<int>{9950, 10020, 10990, 11010} << QList<qint64>{10} << qint64(-1);
    // A long hold-up gives up the missed samples: the next one comes on its multiple.
    QTest::newRow("no ticks for 35 s")
        << 10 << "" << QList<int>{9900, 45000, 46000, 50000} << QList<qint64>{50} << qint64(-1);
    // Samples that last 19 s: the tick after each finds its multiple long passed.
    QTest::newRow("samples outlast the interval")
        << 10 << "" << QList<int>{10370, 29370, 30370, 49370, 50370, 69370, 70370}
        << QList<qint64>{10, 30, 50, 70} << qint64(-1);
    QTest::newRow("one second late is taken, two are not")
        << 10 << "" << QList<int>{11900, 22050, 30990} << QList<qint64>{11, 30} << qint64(-1);
    QTest::newRow("interval 2, every tick late by a second")
        << 2 << "" << QList<int>{3100, 5100, 7100} << QList<qint64>{3, 5, 7} << qint64(-1);
    QTest::newRow("no samples before the first interval")
        << 30 << "" << QList<int>{0, 500, 29999} << QList<qint64>{} << qint64(-1);
}

void TestPatrolSchedule::samplesAndStop()
{
    QFETCH(int, interval);
    QFETCH(QString, total);
    QFETCH(QList<int>, ticksMs);
    QFETCH(QList<qint64>, samples);
    QFETCH(qint64, stop);
    const PatrolSchedule schedule(Start.addMSecs(370), interval, totalMinutesOf(total));
    QCOMPARE(schedule.start(), Start); // cut to the whole second of the click
    const auto [taken, stopped] = run(schedule, ticksMs);
    QCOMPARE(taken, samples);
    QCOMPARE(stopped, stop);
}

void TestPatrolSchedule::minutesShown()
{
    const PatrolSchedule schedule(QDateTime(QDate(2026, 1, 5), QTime(10, 0, 50)), 3601, {});
    const QDateTime start = schedule.start();
    QCOMPARE(schedule.minutes(start.addSecs(9)), 0);
    QCOMPARE(schedule.minutes(start.addSecs(15)), 1);
    QCOMPARE(schedule.minutes(start.addSecs(3601)), 60);
    QCOMPARE(schedule.sampleNumber(start.addSecs(3600)), 0);
    QCOMPARE(schedule.sampleNumber(start.addSecs(3601)), 1);
    QVERIFY(!schedule.totalReached(start.addSecs(99999999)));
    QCOMPARE(totalMinutesOf("99999"), 99999);
    QCOMPARE(totalMinutesOf(""), std::nullopt);
}

namespace
{
class ScriptedSampleLink : public SampleLink
{
public:
    void reading(const QString &address) override { log << "status " + address; }
    bool open(const QString &baud) override
    {
        log << "open " + baud;
        return !failOpen;
    }
    std::optional<QString> request(const QString &address, const QString &command) override
    {
        log << "$" + address + command;
        if (replies.isEmpty()) return std::nullopt; // the program ends
        return replies.takeFirst();
    }
    void close() override { log << "close"; }

    QStringList log;
    QStringList replies;
    bool failOpen = false;
};
} // namespace

void TestPatrolSchedule::sampleLine()
{
    ScriptedSampleLink link;
    link.replies = {"+012.34", "+0.5678", "23.46", "+1.2345", "-4"};
    const QList<SampledTransmitter> transmitters{{"01", "19200", "KVQ21", "1"},
                                                 {"05", "9600", "KVT500", "2"}};
    const std::optional<QString> line =
        PatrolSampler(link).sample(transmitters, QDateTime(QDate(2026, 1, 5), QTime(10, 0, 30)));
    QCOMPARE(line, QString("10:00:30\t+012.34\t\t+0.5678\t\t+23.5\t\t+1.2345\t\t-4.0\t"));
    QCOMPARE(link.log, (QStringList{"status 01", "open 19200", "$01RP0", "close", "status 05",
                                    "open 9600", "$05RP0", "$05RT0", "$05RP1", "$05RT1", "close"}));
}

void TestPatrolSchedule::sampleWithFailures()
{
    const QList<SampledTransmitter> transmitters{{"04", "2400", "KVQ35E", "2"},
                                                 {"06", "2400", "KVQ21", "1"}};
    const QDateTime when(QDate(2026, 1, 5), QTime(10, 0, 1));
    {
        // An ignored failure leaves its field empty, with all its TABs.
        ScriptedSampleLink link;
        link.replies = {"+1.5", "", "+2"};
        QCOMPARE(PatrolSampler(link).sample(transmitters, when),
                 QString("10:00:01\t+1.5\t\t\t\t+2\t"));
    }
    {
        // A port that cannot be opened: every field of the sample stays empty, asked once.
        ScriptedSampleLink link;
        link.failOpen = true;
        QCOMPARE(PatrolSampler(link).sample(transmitters, when), QString("10:00:01\t\t\t\t\t\t"));
        QCOMPARE(link.log.count("open 2400"), 1);
        QVERIFY(!link.log.join(' ').contains('$'));
    }
    {
        // The program ends in the middle: no line at all.
        ScriptedSampleLink link;
        link.replies = {"+1.5"};
        QCOMPARE(PatrolSampler(link).sample(transmitters, when), std::nullopt);
    }
}

namespace
{
// A session on a fake bus with virtual time: transmitter 01 (one channel) answers "+1.5" to
// everything, 05 answers "+2" for pressure and "23.46" for temperature, the rest are silent.
struct PatrolRig : SessionRig {
    PatrolRig()
    {
        bus.answer = [](const QByteArray &address, const QByteArray &request,
                        const QString &) -> std::optional<QByteArray> {
            if (address == "01") return QByteArray("+1.5");
            if (address == "05") return request.startsWith("RT") ? "23.46" : "+2";
            return std::nullopt;
        };
        session.setReplyTimeout(std::chrono::milliseconds(70));
    }
};

const QDateTime SampleTime(QDate(2026, 1, 5), QTime(10, 0, 1));
} // namespace

void TestPatrolSchedule::sampleOnSession()
{
    // Each transmitter at its own rate under a lease of its own; the port is closed after each.
    PatrolRig rig;
    SessionSampleLink link(rig.session);
    const QList<SampledTransmitter> transmitters{{"01", "19200", "KVQ21", "1"},
                                                 {"05", "2400", "KVT500", "2"}};
    QCOMPARE(PatrolSampler(link).sample(transmitters, SampleTime),
             QString("10:00:01\t+1.5\t\t+2\t\t+23.5\t\t+2\t\t+23.5\t"));
    QCOMPARE(rig.bus.requests(), (QList<QByteArray>{"01RP0", "05RP0", "05RT0", "05RP1", "05RT1"}));
    QCOMPARE(rig.bus.writtenSettings,
             (QStringList{"19200,n,8,1", "2400,n,8,1", "2400,n,8,1", "2400,n,8,1", "2400,n,8,1"}));
    QCOMPARE(rig.bus.opens, 2);
    QCOMPARE(rig.bus.closes, 2);
    QVERIFY(!rig.bus.isOpen());
    QVERIFY(!rig.session.leased());
    QVERIFY(!link.portFailure());
    QCOMPARE(rig.bus.settings(), QString("9600,n,8,1")); // the line in force before is back
}

void TestPatrolSchedule::sessionPortRefused()
{
    const QList<SampledTransmitter> transmitters{{"01", "19200", "KVQ21", "1"},
                                                 {"05", "2400", "KVT500", "2"}};
    {
        // Another action holds the port: nothing is sent, its line keeps its rate, and the
        // sample leaves its port open.
        PatrolRig rig;
        auto held = rig.session.open();
        QVERIFY(std::holds_alternative<PortLease>(held));
        SessionSampleLink link(rig.session);
        QCOMPARE(PatrolSampler(link).sample(transmitters, SampleTime),
                 QString("10:00:01" + QString(10, '\t')));
        QVERIFY(rig.bus.written.isEmpty());
        QCOMPARE(rig.bus.settings(), QString("9600,n,8,1"));
        QVERIFY(rig.bus.isOpen());
        QVERIFY(rig.session.leased());
        QCOMPARE(rig.bus.opens, 1);
        QVERIFY(link.portFailure());
        QCOMPARE(link.portFailure()->message, LinkSession::inUseStatus().message);
    }
    {
        // A port that cannot be opened is tried once per sample and its reason kept.
        PatrolRig rig;
        rig.bus.openFails = true;
        SessionSampleLink link(rig.session);
        QCOMPARE(PatrolSampler(link).sample(transmitters, SampleTime),
                 QString("10:00:01" + QString(10, '\t')));
        QCOMPARE(rig.bus.opens, 1);
        QVERIFY(rig.bus.written.isEmpty());
        QVERIFY(link.portFailure());
        QCOMPARE(link.portFailure()->fault, PortFault::Unavailable);
        QVERIFY(!rig.session.leased());
    }
}

void TestPatrolSchedule::sessionRequestOutcomes()
{
    // A silent transmitter given up at the prompt leaves its field empty and the sample goes
    // on; ended at the prompt, the sample gives no line and the port is closed all the same.
    const QList<SampledTransmitter> transmitters{{"07", "9600", "KVQ21", "1"},
                                                 {"01", "9600", "KVQ21", "1"}};
    {
        PatrolRig rig;
        SessionSampleLink link(rig.session);
        QCOMPARE(PatrolSampler(link).sample(transmitters, SampleTime),
                 QString("10:00:01\t\t\t+1.5\t"));
        QCOMPARE(rig.prompt.reports.size(), 1);
        QCOMPARE(rig.bus.waits.first(), 70); // the session's reply time-out
        QCOMPARE(rig.bus.requests().count("07RP0"), 4);
        QCOMPARE(rig.bus.requests().last(), QByteArray("01RP0"));
    }
    {
        PatrolRig rig;
        rig.prompt.answers = {FailureChoice::Abort};
        {
            SessionSampleLink link(rig.session);
            QCOMPARE(PatrolSampler(link).sample(transmitters, SampleTime), std::nullopt);
        }
        QVERIFY(rig.exit.ended());
        QVERIFY(!rig.bus.requests().contains("01RP0"));
        QVERIFY(!rig.bus.isOpen());
        QVERIFY(!rig.session.leased());
    }
}

QTEST_GUILESS_MAIN(TestPatrolSchedule)
#include "tst_patrolschedule.moc"
