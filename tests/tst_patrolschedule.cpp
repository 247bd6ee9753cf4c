#include "patrolschedule.h"

#include <QTest>

// The patrol schedule as a table of times, without a window.
class TestPatrolSchedule : public QObject
{
    Q_OBJECT
private slots:
    void samplesAndStop_data();
    void samplesAndStop();
    void minutesShown();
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

QTEST_GUILESS_MAIN(TestPatrolSchedule)
#include "tst_patrolschedule.moc"
