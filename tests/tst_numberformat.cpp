/*
 * Checks the conversions between numbers and text: a double laid out by a pattern of digits and
 * signs, decimal text read back strictly, and a float written with as few digits as it needs. The
 * layout cases come from a table in which each row gives a value, a layout and the expected text.
 * The other two tests call their functions directly. All three are called as plain functions, so
 * the cases share no state and may run in any order.
 */
#include "numberformat.h"

#include <QTest>

class TestNumberFormat : public QObject
{
    Q_OBJECT
private slots:
    void format_data();
    void format();
    void parse();
    void shortest();
};

void TestNumberFormat::format_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("text");
    QTest::newRow("one decimal rounds") << 12.34 << "+000.0"
                                        << "+012.3";
    // 12.25 is exact in binary, so this is a true tie; rounding to even would give 12.2.
    QTest::newRow("half away from zero") << 12.25 << "+000.0"
                                         << "+012.3";
    // With a single section that has no sign, a negative value still gets its minus.
    QTest::newRow("negative half away") << -12.25 << "000.0"
                                        << "-012.3";
    QTest::newRow("negative single section") << -5.0 << "000.0"
                                             << "-005.0";
    // The zeros set a minimum width, so a fourth integer digit is not cut off.
    QTest::newRow("integer digits kept") << 1234.0 << "+000.0"
                                         << "+1234.0";
    // Rounding has to come before padding: 999.6 becomes 1000, which already fills the four
    // places.
    QTest::newRow("rounds up into a new digit") << 999.6 << "+0000"
                                                << "+1000";
    // The # is an optional digit and leaves no blank or zero when unused: 25 gives 025.0, 1600
    // gives 1600.0.
    QTest::newRow("range layout positive") << 25.0 << "+#000.0;-#000.0"
                                           << "+025.0";
    QTest::newRow("range layout large") << 1600.0 << "+#000.0;-#000.0"
                                        << "+1600.0";
    // The section after the semicolon brings its own minus, so the value's sign must not be added
    // a second time.
    QTest::newRow("range layout negative") << -5.5 << "+#000.0;-#000.0"
                                           << "-005.5";
    // Zero takes the first section and so shows a plus.
    QTest::newRow("range layout zero") << 0.0 << "+#0000;-#0000"
                                       << "+0000";
    QTest::newRow("trim zero") << 0.0 << "+0000;-0000"
                               << "+0000";
    QTest::newRow("trim positive") << 5.0 << "+0000;-0000"
                                   << "+0005";
    QTest::newRow("trim negative") << -12.0 << "+0000;-0000"
                                   << "-0012";
    QTest::newRow("temperature") << 23.46 << "+0.0;-0.0"
                                 << "+23.5";
    QTest::newRow("temperature zero") << 0.0 << "+0.0;-0.0"
                                      << "+0.0";
    QTest::newRow("temperature negative") << -4.0 << "+0.0;-0.0"
                                          << "-4.0";
    QTest::newRow("two digits") << 5.0 << "00"
                                << "05";
    QTest::newRow("three decimals") << 1.9995 << "+0.000"
                                    << "+2.000";
    // The value rounds to zero but keeps the plus of the layout.
    QTest::newRow("tiny") << 0.0004 << "+0.000"
                          << "+0.000";
}

void TestNumberFormat::format()
{
    QFETCH(double, value);
    QFETCH(QString, layout);
    // QTEST compares the result with the text column of the current row.
    QTEST(formatNumber(value, layout), "text");
}

void TestNumberFormat::parse()
{
    QCOMPARE(parseDecimal("12.34"), std::optional<double>(12.34));
    QCOMPARE(parseDecimal("-5"), std::optional<double>(-5));
    QCOMPARE(parseDecimal("+.5"), std::optional<double>(0.5));
    QCOMPARE(parseDecimal("12."), std::optional<double>(12));
    // At least one digit is required, and exponents, inner spaces and second signs or points are
    // refused.
    for (const char *bad : {"", "+", "-", ".", "1.2.3", "1e3", "abc", "1 2", "--1"})
        QVERIFY2(!parseDecimal(QString::fromLatin1(bad)), bad);
}

void TestNumberFormat::shortest()
{
    // Widened to double, 1.6f is about 1.60000002; the text must stop at the digits that identify
    // the float.
    QCOMPARE(shortestSingle(1.6f), QString("1.6"));
    QCOMPARE(shortestSingle(100.0f), QString("100"));
    QCOMPARE(shortestSingle(float(12.50 - 2.25)), QString("10.25"));
    QCOMPARE(shortestSingle(0.0f), QString("0"));
    // The sign of negative zero is dropped.
    QCOMPARE(shortestSingle(-0.0f), QString("0"));
    QCOMPARE(shortestSingle(0.1f), QString("0.1"));
    // All seven digits are kept and no exponent appears; six significant digits would lose the
    // last one.
    QCOMPARE(shortestSingle(1234567.0f), QString("1234567"));
}

// The tested functions need no application object, so none is created.
QTEST_APPLESS_MAIN(TestNumberFormat)
#include "tst_numberformat.moc"
