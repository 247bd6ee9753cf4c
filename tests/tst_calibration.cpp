/*
 * Checks the calibration arithmetic and the standards file with Qt Test: verdicts against a
 * tolerance, points across a span, typed percents, reading statistics, expected analog output,
 * unit conversion, and saving and loading reference standards. The table-driven tests get their
 * rows from a function of the same name ending in _data, and the others hold their values inline.
 * Tests share no fixture state, so each can run alone. The last one drives a whole calibration
 * point through a session rig with a simulated clock and a scripted transmitter.
 */
#include "calibration.h"
#include "calibrationrun.h"
#include "sessionrig.h"
#include "standards.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The arithmetic of a calibration and the standards file, at and around their limits.
class TestCalibration : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds private slots by name and calls a _data slot before its partner, which then
    // runs once for each row. A renamed partner would lose its rows.
    void verdicts_data();
    void verdicts();
    void worstVerdictDecidesTheWhole();
    void spanAndPoints();
    void percentsTyped_data();
    void percentsTyped();
    void readingStatistics();
    void analogOutput();
    void units();
    void standardsFileRoundTrip();
    void standardsFileThatIsNone_data();
    void standardsFileThatIsNone();
    void expiredStandardIsRefusedWithItsDate();
    void readingsComeAtTheLiveReadingsPace();
};

// Test table cells are stored by meta type, so both enums are declared at file scope before
// addColumn and QFETCH use them.
Q_DECLARE_METATYPE(DecisionRule)
Q_DECLARE_METATYPE(Verdict)

void TestCalibration::verdicts_data()
{
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("uncertainty");
    QTest::addColumn<DecisionRule>("rule");
    QTest::addColumn<Verdict>("verdict");
    const auto S = DecisionRule::Simple;
    const auto G = DecisionRule::GuardBand;
    // 1 % of a 1.6 MPa span, U = 0.004 MPa.
    QTest::newRow("simple: none") << 0.0 << 0.016 << 0.004 << S << Verdict::Pass;
    QTest::newRow("simple: on the limit") << 0.016 << 0.016 << 0.004 << S << Verdict::Pass;
    // Subtracting two rounded doubles need not give exactly the double 0.016, so the limit has to
    // tolerate rounding in the last digits. The next row, 0.0001 past the limit, keeps that
    // allowance small.
    QTest::newRow("simple: on the limit as readings give it")
        << (1.616 - 1.6) << 0.016 << 0.004 << S << Verdict::Pass;
    QTest::newRow("simple: just past") << 0.0161 << 0.016 << 0.004 << S << Verdict::Fail;
    QTest::newRow("simple: low side on the limit")
        << -0.016 << 0.016 << 0.004 << S << Verdict::Pass;
    QTest::newRow("simple: low side past") << -0.0161 << 0.016 << 0.004 << S << Verdict::Fail;
    // Here U is over six times the tolerance, yet the simple rule compares only the error with T.
    QTest::newRow("simple: U ignored") << 0.0159 << 0.016 << 0.1 << S << Verdict::Pass;
    QTest::newRow("guard: well inside") << 0.001 << 0.016 << 0.004 << G << Verdict::Pass;
    // T - U is 0.016 - 0.004 = 0.012, and the limit itself still belongs to Pass.
    QTest::newRow("guard: on T-U") << 0.012 << 0.016 << 0.004 << G << Verdict::Pass;
    QTest::newRow("guard: on T-U from readings")
        << (1.612 - 1.6) << 0.016 << 0.004 << G << Verdict::Pass;
    // Between 0.012 and 0.016 the error is within T but closer to it than U, which makes the pass
    // conditional.
    QTest::newRow("guard: past T-U") << 0.0121 << 0.016 << 0.004 << G << Verdict::ConditionalPass;
    QTest::newRow("guard: on T") << -0.016 << 0.016 << 0.004 << G << Verdict::ConditionalPass;
    QTest::newRow("guard: past T") << 0.0161 << 0.016 << 0.004 << G << Verdict::ConditionalFail;
    // T + U is 0.020. The negative error shows that its magnitude is what counts, and that this
    // outer limit is still a conditional fail.
    QTest::newRow("guard: on T+U") << -0.020 << 0.016 << 0.004 << G << Verdict::ConditionalFail;
    QTest::newRow("guard: past T+U") << 0.0201 << 0.016 << 0.004 << G << Verdict::Fail;
    // T - U is -0.002, so no error, not even zero, can reach a plain Pass. Zero is still within T,
    // hence the conditional pass.
    QTest::newRow("guard: U larger than T, no error")
        << 0.0 << 0.002 << 0.004 << G << Verdict::ConditionalPass;
    // With U = 0 the limits T - U, T and T + U coincide, so both conditional bands vanish and only
    // Pass and Fail remain.
    QTest::newRow("guard: U = 0 is simple acceptance")
        << 0.016 << 0.016 << 0.0 << G << Verdict::Pass;
    QTest::newRow("guard: U = 0 past T") << 0.0161 << 0.016 << 0.0 << G << Verdict::Fail;
}

void TestCalibration::verdicts()
{
    QFETCH(double, error);
    QFETCH(double, tolerance);
    QFETCH(double, uncertainty);
    QFETCH(DecisionRule, rule);
    QFETCH(Verdict, verdict);
    QCOMPARE(judge(error, tolerance, uncertainty, rule), verdict);
    // The texts go into records and certificates and come back from them.
    QCOMPARE(verdictFromKey(verdictKey(verdict)), verdict);
    QCOMPARE(ruleFromKey(ruleKey(rule)), rule);
}

void TestCalibration::worstVerdictDecidesTheWhole()
{
    // An empty list gives Pass, the mildest verdict, so a caller that must have points has to
    // check for them itself.
    QCOMPARE(worst({}), Verdict::Pass);
    QCOMPARE(worst({Verdict::Pass, Verdict::ConditionalPass}), Verdict::ConditionalPass);
    // The worst verdict comes first here, so a result that merely took the last or the
    // highest-placed entry would not match.
    QCOMPARE(worst({Verdict::ConditionalFail, Verdict::Pass, Verdict::ConditionalPass}),
             Verdict::ConditionalFail);
    QCOMPARE(worst({Verdict::Fail, Verdict::ConditionalFail}), Verdict::Fail);
    // The cut runs between the two conditional verdicts, matching the judge rows where a
    // conditional pass has an error no larger than T.
    QVERIFY(withinTolerance(Verdict::ConditionalPass));
    QVERIFY(!withinTolerance(Verdict::ConditionalFail));
    QCOMPARE(verdictText(Verdict::ConditionalFail), QStringLiteral("有条件不合格"));
}

void TestCalibration::spanAndPoints()
{
    const Span span{0, 1.6};
    QCOMPARE(span.at(25), 0.4);
    QCOMPARE(percentOfSpan(0.016, span), 1.0);
    const Span compound{-100, 100};
    QCOMPARE(compound.at(0), -100.0);
    // QCOMPARE's fuzzy comparison of doubles gives no leeway around zero, so the middle of -100 to
    // 100 has to come out as exactly 0.
    QCOMPARE(compound.at(50), 0.0);
    // The divisor is the width 200, not the upper end 100: -2 / 200 is -1 %, with the sign kept.
    QCOMPARE(percentOfSpan(-2, compound), -1.0);
    // A span of no width yields 0 instead of a division by zero.
    QCOMPARE(percentOfSpan(1, Span{5, 5}), 0.0);
    QCOMPARE(testSequence({0, 50, 100}, false), (QList<double>{0, 50, 100}));
    // The way down repeats the points but not the top one, so three points become five.
    QCOMPARE(testSequence({0, 50, 100}, true), (QList<double>{0, 50, 100, 50, 0}));
    QCOMPARE(testSequence({50}, true), (QList<double>{50}));
}

void TestCalibration::percentsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<double>>("percents"); // empty: refused
    QTest::newRow("default") << "0,25,50,75,100" << QList<double>{0, 25, 50, 75, 100};
    QTest::newRow("spaces, fractions") << " 10 , 62.5" << QList<double>{10, 62.5};
    // One bad item refuses the whole list; the valid 0 before it is not kept.
    QTest::newRow("over 100") << "0,100.1" << QList<double>{};
    QTest::newRow("negative") << "-5" << QList<double>{};
    QTest::newRow("empty item") << "0,,100" << QList<double>{};
    QTest::newRow("word") << "zero" << QList<double>{};
    // Qt's number parsing accepts "nan", and NaN compares false with both 0 and 100, so a check
    // for values outside the range would let it through.
    QTest::newRow("nan") << "nan" << QList<double>{};
}

void TestCalibration::percentsTyped()
{
    QFETCH(QString, text);
    QFETCH(QList<double>, percents);
    const auto parsed = parsePercents(text);
    if (percents.isEmpty())
        QVERIFY(!parsed);
    else
        QCOMPARE(parsed, percents);
}

void TestCalibration::readingStatistics()
{
    // The squared distances from 2.5 add up to 5; 5 / 3 is 1.667, whose root is the 1.29099
    // expected below.
    const ReadingStats four = statsOf({1, 2, 3, 4});
    QCOMPARE(four.count, 4);
    QCOMPARE(four.mean, 2.5);
    QVERIFY(std::fabs(four.deviation - 1.2909944487358056) < 1e-12); // n − 1, not n
    const ReadingStats one = statsOf({0.812});
    QCOMPARE(one.mean, 0.812);
    // For one reading n - 1 is 0, so the deviation is set to 0 rather than computed as 0 / 0.
    QCOMPARE(one.deviation, 0.0);
    QCOMPARE(statsOf({}).count, 0);
}

void TestCalibration::analogOutput()
{
    // 0.8 lies halfway along 0 to 1.6, so the signal is 4 + 0.5 × 16 = 12.
    QCOMPARE(expectedOutput(0.8, 0, 1.6, 4, 20), 12.0);
    QCOMPARE(expectedOutput(0, 0, 1.6, 4, 20), 4.0);
    QCOMPARE(expectedOutput(1.6, 0, 1.6, 4, 20), 20.0);
    // An output range set falling: the signal falls as the pressure rises.
    QCOMPARE(expectedOutput(0, 1.6, 0, 4, 20), 20.0);
    // Past the range's end the line goes on (the output saturates in the instrument, not here).
    QCOMPARE(expectedOutput(0.4, 0.4, 1.2, 1, 5), 1.0);
    // A range whose ends are equal defines no line, so no value is returned.
    QVERIFY(!expectedOutput(0.4, 1.0, 1.0, 4, 20));
}

void TestCalibration::units()
{
    QCOMPARE(convertUnit(1, QStringLiteral("MPa"), QStringLiteral("kPa")), 1000.0);
    QCOMPARE(convertUnit(0.002, QStringLiteral("bar"), QStringLiteral("kPa")), 0.2);
    // The psi figure is itself rounded, so the result is held to 1e-9 instead of compared as
    // equal.
    QVERIFY(std::fabs(*convertUnit(14.503773773, QStringLiteral("Psi"), QStringLiteral("bar")) -
                      1.0) < 1e-9);
    // Equal units convert to themselves even outside pressure, while mixing pressure with
    // temperature or naming an unknown unit gives no value.
    QCOMPARE(convertUnit(0.1, QStringLiteral("℃"), QStringLiteral("℃")), 0.1);
    QVERIFY(!convertUnit(1, QStringLiteral("kPa"), QStringLiteral("℃")));
    QVERIFY(!convertUnit(1, QStringLiteral("???"), QStringLiteral("kPa")));
}

void TestCalibration::standardsFileRoundTrip()
{
    QTemporaryDir dir;
    // The folder "sub" does not exist in the new temporary directory, so the save below succeeds
    // only if the folder gets created.
    const QString path = dir.filePath(QStringLiteral("sub/standards.json"));
    QList<ReferenceStandard> list;
    QString error;
    QVERIFY(loadStandards(path, list, &error)); // no file: no standards
    QVERIFY(list.isEmpty());
    ReferenceStandard a;
    a.id = QStringLiteral("PG-01");
    a.description = QStringLiteral("数字压力计");
    a.serial = QStringLiteral("SN 77");
    a.unit = QStringLiteral("MPa");
    a.uncertainty = 0.0005;
    a.certificate = QStringLiteral("JZ2026-118");
    a.due = QDate(2027, 3, 31);
    a.rangeLow = 0;
    a.rangeHigh = 2.5;
    putStandard(list, a);
    // The copy is taken while the uncertainty is still 0.0005, and the new id makes it a separate
    // entry. Its range ends are cleared to exercise absent values.
    ReferenceStandard b = a;
    b.id = QStringLiteral("PG-02");
    b.rangeLow.reset();
    b.rangeHigh.reset();
    putStandard(list, b);
    a.uncertainty = 0.0004;
    putStandard(list, a); // replaces in its place
    QCOMPARE(list.size(), 2);
    QVERIFY2(saveStandards(path, list, &error), qPrintable(error));
    QList<ReferenceStandard> back;
    QVERIFY2(loadStandards(path, back, &error), qPrintable(error));
    QCOMPARE(back.size(), 2);
    QCOMPARE(back[0].id, QStringLiteral("PG-01"));
    QCOMPARE(back[0].uncertainty, 0.0004);
    QCOMPARE(back[0].description, QStringLiteral("数字压力计"));
    QCOMPARE(back[0].due, QDate(2027, 3, 31));
    QCOMPARE(back[0].rangeHigh, 2.5);
    // An absent range end must come back absent, not as 0, which is a real lower end for PG-01.
    QVERIFY(!back[1].rangeLow);
    QVERIFY(findStandard(back, QStringLiteral("PG-02")));
    QVERIFY(!findStandard(back, QStringLiteral("PG-03")));
}

void TestCalibration::standardsFileThatIsNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    QTest::newRow("not JSON") << QByteArray("PG-01,0.0005") << "not a standards file";
    // This is valid JSON, so it is the format value that gets it refused.
    QTest::newRow("other format") << QByteArray(R"({"format":"dialtrace-settings/1"})")
                                  << "not a standards file";
    QTest::newRow("a date that is none")
        << QByteArray(R"({"format":"dialtrace-standards/1","standards":[{"id":"A","unit":"MPa",)"
                      R"("uncertainty":0.1,"due":"31.03.2027"}]})")
        << "standard A: due is no date";
    // The date is valid here, leaving the uncertainty as the only ground for refusal.
    QTest::newRow("negative U")
        << QByteArray(R"({"format":"dialtrace-standards/1","standards":[{"id":"A","unit":"MPa",)"
                      R"("uncertainty":-0.1,"due":"2027-03-31"}]})")
        << "standard A: uncertainty";
}

void TestCalibration::standardsFileThatIsNone()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("standards.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the buffered bytes, so the load reads the complete file.
    file.close();
    QList<ReferenceStandard> list;
    QString error;
    QVERIFY(!loadStandards(path, list, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY(list.isEmpty());
    // Unlike a missing file, which loads as an empty list, a path that exists but cannot be read
    // as a file is an error.
    QVERIFY(!loadStandards(dir.path(), list, &error)); // a folder
}

void TestCalibration::expiredStandardIsRefusedWithItsDate()
{
    ReferenceStandard s;
    s.id = QStringLiteral("PG-01");
    s.due = QDate(2026, 11, 30);
    QVERIFY(!standardRefusal(s, QDate(2026, 11, 30))); // usable on its due date
    const auto refusal = standardRefusal(s, QDate(2026, 12, 18));
    // QVERIFY leaves the test on failure, so the dereferences below are reached only with a
    // refusal present.
    QVERIFY(refusal);
    QVERIFY2(refusal->contains(QStringLiteral("PG-01")) &&
                 refusal->contains(QStringLiteral("since 2026-11-30")),
             qPrintable(*refusal));
}

void TestCalibration::readingsComeAtTheLiveReadingsPace()
{
    // A transmitter whose replies take 40 ms of the 250 between readings: the readings keep
    // their schedule, the reply time not added to the pause.
    using namespace std::chrono_literals;
    SessionRig rig;
    QList<std::chrono::nanoseconds> asked;
    const QList<QByteArray> values{"+0.812", "+0.816", "+0.810", "+0.814"};
    // The scripted transmitter notes the simulated time before moving it on by 40 ms, so asked
    // holds the moments requests arrive. Requests other than RP0 get no answer.
    rig.bus.answer = [&](const QByteArray &, const QByteArray &request,
                         const QString &) -> std::optional<QByteArray> {
        if (request != "RP0") return std::nullopt;
        asked << rig.time.now;
        rig.time.now += 40ms;
        // The request has already been appended, so the first one reads index 0. A request beyond
        // the fourth would get an empty array, not an access out of range.
        return values.value(asked.size() - 1);
    };
    CalibrationRecord header;
    header.item.address = QStringLiteral("01");
    header.item.unit = QStringLiteral("MPa");
    header.item.range = Span{0, 1.6};
    // 50 % of 0 to 1.6 is 0.8, the value handed to take below.
    header.procedure.percents = {50};
    header.procedure.tolerancePercent = 1;
    header.procedure.readings = 4;
    ReferenceStandard standard;
    standard.id = QStringLiteral("PG-01");
    standard.unit = QStringLiteral("MPa");
    standard.uncertainty = 0.002;
    CalibrationRun run(header, standard);
    auto lease = rig.session.open();
    // The variant must hold a lease before the client uses the session, and it stays in scope
    // until the test ends.
    QVERIFY(std::holds_alternative<PortLease>(lease));
    TransmitterClient client(rig.session, *BusAddress::fromText(QStringLiteral("01")));
    QString error;
    Reply::Status status = Reply::Status::Answered;
    const auto point = run.take(client, 0.8, std::nullopt, &error, &status);
    QVERIFY2(point, qPrintable(error));
    QCOMPARE(point->readings, (QList<double>{0.812, 0.816, 0.810, 0.814}));
    QCOMPARE(asked.size(), 4);
    const auto start = asked[0];
    // Each interval is 40 ms of reply plus 210 ms of waiting. Were the full pause added after each
    // reply, the requests would come at 290, 580 and 870 ms.
    QCOMPARE(asked[1] - start, 250ms);
    QCOMPARE(asked[2] - start, 500ms);
    QCOMPARE(asked[3] - start, 750ms);
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
