/*
 * Checks the text that a patrol puts into its record file, from a single reading up to headings,
 * sample lines and stop lines, along with the time arithmetic that decides when to sample and when
 * to stop. These checks call plain functions and compare whole strings, so a moved TAB or a lost
 * sign fails. The last three tests run TextFileWriter on files in temporary directories and look
 * at the bytes, the per-line results and the failures.
 */
#include "chosenentry.h"
#include "recordfile.h"
#include "recordlines.h"
#include "textfile.h"
#include "transtable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Record-file and tz.txt lines, the clock decisions, box places and the line writer.
class TestRecord : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot once for each row that the slot of the same name with _data appended has
    // added, so the two names must stay paired.
    void temperatureText_data();
    void temperatureText();
    void readingsByFamily_data();
    void readingsByFamily();
    void headingAndSampleLines();
    void intervalAndClock();
    void totalTime_data();
    void totalTime();
    void keyFilter();
    void channelBoxPlaces();
    void characteristicsBlock();
    void writerWritesGbkWithCrLf();
    void writerReportsCharactersGbkCannotHold();
    void writerFailures();
};

void TestRecord::temperatureText_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("written");
    QTest::newRow("rounded up") << "23.46"
                                << "+23.5";
    QTest::newRow("zero gets a plus") << "0"
                                      << "+0.0";
    QTest::newRow("negative") << "-4"
                              << "-4.0";
    // The sign comes from the text as sent, not from the rounded value: -0.04 rounds to zero and
    // still gives -0.0.
    QTest::newRow("negative rounding to zero keeps its sign") << "-0.04"
                                                              << "-0.0";
    QTest::newRow("leading zeros and sign") << "+023.40"
                                            << "+23.4";
    // A half rounds away from zero here: .25 becomes 0.3, where rounding to the even digit would
    // give 0.2.
    QTest::newRow("small fraction") << ".25"
                                    << "+0.3";
    QTest::newRow("ignored failure stays empty") << ""
                                                 << "";
    QTest::newRow("not a number stays as it is") << "ABC"
                                                 << "ABC";
}

void TestRecord::temperatureText()
{
    QFETCH(QString, data);
    QFETCH(QString, written);
    // The leading :: is needed because the test slot has the same name and would hide the function
    // under test.
    QCOMPARE(::temperatureText(data), written);
}

void TestRecord::readingsByFamily_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("headings");
    QTest::newRow("pressure, one channel") << "KVQ21"
                                           << "1" << QStringList{"RP0"} << QStringList{"07(P1)kPa"};
    QTest::newRow("pressure, two channels")
        << "KVQ35SL"
        << "2" << QStringList{"RP0", "RP1"} << QStringList{"07(P1)kPa", "07(P2)kPa"};
    QTest::newRow("temperature, one channel")
        << "KVT550"
        << "1" << QStringList{"RP0", "RT0"} << QStringList{"07(P1)kPa", "07(T1)℃"};
    // Pressure and temperature alternate channel by channel. Commands count channels from 0 and
    // headings from 1, so RP1 belongs to P2.
    QTest::newRow("temperature, two channels")
        << "KVT500"
        << "2" << QStringList{"RP0", "RT0", "RP1", "RT1"}
        << QStringList{"07(P1)kPa", "07(T1)℃", "07(P2)kPa", "07(T2)℃"};
    QTest::newRow("other model ignores the channel count")
        << "AB12"
        << "2" << QStringList{"RP0"} << QStringList{"07(P1)kPa"};
    QTest::newRow("only the number 2 counts as two")
        << "KVQ21"
        << "3" << QStringList{"RP0"} << QStringList{"07(P1)kPa"};
}

void TestRecord::readingsByFamily()
{
    QFETCH(QString, model);
    QFETCH(QString, channels);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, headings);
    // Both lists follow the same order: the reading that a command fetches goes under the heading
    // at the same index.
    QCOMPARE(readingCommands(model, channels), commands);
    QCOMPARE(readingHeadings("07", model, channels, "kPa"), headings);
}

void TestRecord::headingAndSampleLines()
{
    TransTable table;
    // Fills one table row; the address is the row number padded to two digits, so row 5 gets
    // address 05.
    auto row = [&](int r, const char *model, const char *channels, const char *unit) {
        table.cell(Addr, r) = QStringLiteral("%1").arg(r, 2, 10, QChar(u'0'));
        table.cell(Model, r) = QString::fromUtf8(model);
        table.cell(Channels, r) = QString::fromUtf8(channels);
        table.cell(Unit, r) = QString::fromUtf8(unit);
    };
    row(1, "KVQ21", "1", "kPa");
    row(5, "KVT500", "2", "MPa");
    ChannelChoice choice;
    choice.entry(3) =
        chosenEntry("05", "9600", "KVT500"); // entry order, not address order, decides
    // Entry 1 is filled after entry 3 and still comes first in the heading, and the empty entry 2
    // between them leaves no column.
    choice.entry(1) = chosenEntry("01", "19200", "KVQ21");
    // The window's patrol heads its block with the plan of the chosen transmitters.
    QCOMPARE(SamplePlan{.transmitters = chosenTransmitters(choice, table)}.headingLine(),
             QString("时间\t\t01(P1)kPa\t05(P1)MPa\t05(T1)℃\t05(P2)MPa\t05(T2)℃"));
    // With nothing chosen the heading is the time column and one TAB.
    QCOMPARE(SamplePlan{.transmitters = chosenTransmitters(ChannelChoice(), table)}.headingLine(),
             QString("时间\t"));

    // The 900 ms are cut off, not rounded up to 09:05:08. Each value has a TAB on both sides, so
    // two TABs stand between neighbouring values and one at the end of the line.
    const QString line = sampleTimeText(QDateTime(QDate(2026, 1, 5), QTime(9, 5, 7, 900))) +
                         sampleFields({"p"}) + sampleFields({"p1", "t1", "p2", "t2"});
    QCOMPARE(line, QString("09:05:07\tp\t\tp1\t\tt1\t\tp2\t\tt2\t"));
    // An ignored second channel of a pressure transmitter keeps all its TABs.
    QCOMPARE(sampleFields({"+1.0", ""}), QString("\t+1.0\t\t\t"));
}

void TestRecord::intervalAndClock()
{
    QCOMPARE(patrolSeconds(1, 0, 1), 3601);
    // 23 * 3600 + 59 * 60 + 60 = 86400: a seconds value of 60 is taken as it is and makes a full
    // day.
    QCOMPARE(patrolSeconds(23, 59, 60), 86400);
    QCOMPARE(intervalText("1", "0", "1"), QString("1小时0分1秒"));
    QCOMPARE(intervalText("0", "1", "30"), QString("0小时1分30秒"));

    // Minutes are counted by the clock's minute changes, not by full 60-second spans: 15 seconds
    // from 10:00:50 already count as one minute, 9 seconds as none.
    const QDateTime start(QDate(2026, 1, 5), QTime(10, 0, 50));
    QCOMPARE(elapsedMinutes(start, start.addSecs(15)), 1); // 10:01:05
    QCOMPARE(elapsedMinutes(start, start.addSecs(9)), 0);  // 10:00:59
    QCOMPARE(elapsedMinutes(start, start.addSecs(3600)), 60);
    QCOMPARE(elapsedSeconds(start, start.addMSecs(1999)), 1);

    // A sample is due when the elapsed seconds are a multiple of the interval: 180 is twice 90,
    // while 91 is one second past.
    QVERIFY(sampleDue(90, 90) && sampleDue(180, 90) && !sampleDue(91, 90));
    QVERIFY(sampleDue(1, 1) && sampleDue(2, 1));

    // A fixed locale keeps the date and weekday text independent of the machine that runs the
    // test.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QStringList lines =
        stopLines("0小时0分30秒", "www.example.cn", QDateTime(QDate(2026, 1, 5), QTime(10, 9, 3)),
                  chinese, "/data/record.txt");
    QCOMPARE(lines,
             (QStringList{"", "巡检间隔0小时0分30秒", "",
                          "Vantor传感器有限公司     www.example.cn 2026年1月5日星期一10:09:03",
                          "/data/record.txt", "", ""}));
}

void TestRecord::totalTime_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("reached");
    // Elapsed time is in seconds and the total is a text in minutes, so "10" is reached at 600. An
    // empty total means no limit, which differs from "0".
    QTest::newRow("empty: no limit") << qint64(999999) << "" << false;
    QTest::newRow("zero: the first tick") << qint64(1) << "0" << true;
    QTest::newRow("just before") << qint64(599) << "10" << false;
    QTest::newRow("exactly") << qint64(600) << "10" << true;
    QTest::newRow("five digits") << qint64(99999 * 60) << "99999" << true;
}

void TestRecord::totalTime()
{
    QFETCH(qint64, elapsed);
    QFETCH(QString, total);
    QFETCH(bool, reached);
    QCOMPARE(totalTimeReached(elapsed, total), reached);
}

void TestRecord::keyFilter()
{
    // Besides the digits, backspace, Enter and Escape must pass, or the box could not be edited or
    // left by keyboard.
    for (QChar c : QString("0123456789\b\r\x1b"))
        QVERIFY(totalTimeKeyPasses(c));
    // '/' and ':' are the characters just before '0' and just after '9', so they catch a range
    // check that is off by one; \x1e shows that not every control character passes.
    for (QChar c : QString("-+. aZ时\x1e/:"))
        QVERIFY2(!totalTimeKeyPasses(c), qPrintable(QString(c)));
}

void TestRecord::channelBoxPlaces()
{
    // Eight boxes to a row, 630 apart across and 315 apart down. Channel 10 is the second box of
    // the second row: x = 2 * 630 = 1260, y = 360 + 315 = 675.
    QCOMPARE(channelBoxPlace(1), QPoint(630, 360));
    QCOMPARE(channelBoxPlace(2), QPoint(1260, 360));
    QCOMPARE(channelBoxPlace(3), QPoint(1890, 360));
    QCOMPARE(channelBoxPlace(8), QPoint(5040, 360));
    QCOMPARE(channelBoxPlace(9), QPoint(630, 675));
    QCOMPARE(channelBoxPlace(10), QPoint(1260, 675));
    QCOMPARE(channelBoxPlace(17), QPoint(630, 990));
    QCOMPARE(channelBoxPlace(25), QPoint(630, 1305));
    QCOMPARE(channelBoxPlace(32), QPoint(5040, 1305));
}

void TestRecord::characteristicsBlock()
{
    TransTable table;
    // The values stand in the order of the table's columns, so a new or moved column changes which
    // value lands behind which label. Row 7 is filled and the same row is asked for below.
    const QStringList values{"07",    "ID-42", "9600",     "1.6", "MPa",   "1.02",
                             "KVQ21", "绝压",  "4-20mADC", "2",   "00.00", "1"};
    for (int c = 0; c < values.size(); ++c)
        table.cell(c, 7) = values[c];
    QCOMPARE(::characteristicsBlock(table, 7),
             (QStringList{"", "", "型号：KVQ21\t\t类型：绝压\t\t输出：4-20mADC\t\t单位：MPa",
                          "地址:     07\t\t波特：9600bps\t\t序号：ID-42\t\t量程：1.6"}));
}

void TestRecord::writerWritesGbkWithCrLf()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.txt");
    // Existing content is needed twice: AppendExisting must find a file, and the old line must
    // still be there afterwards.
    QFile seed(path);
    QVERIFY(seed.open(QIODevice::WriteOnly));
    seed.write("old\r\n");
    seed.close();

    TextFileWriter writer;
    QVERIFY(writer.open(path, TextFileWriter::Mode::AppendExisting, "GBK"));
    QCOMPARE(writer.writeLine("时间\t℃"), TextFileWriter::Result::Written);
    // The line is on the disk before the writer is closed.
    QFile check(path);
    QVERIFY(check.open(QIODevice::ReadOnly));
    // The old line stays in front; the new one follows in GBK with its TAB kept and CR LF added by
    // the writer.
    QCOMPARE(check.readAll(), QByteArray::fromHex("6f6c640d0a"
                                                  "cab1bce4"
                                                  "09"
                                                  "a1e6"
                                                  "0d0a"));
    QCOMPARE(writer.writeLine(""), TextFileWriter::Result::Written);
    writer.close();
    // The first readAll left the position at the end of the file, so go back to the start.
    QVERIFY(check.seek(0));
    QVERIFY(check.readAll().endsWith("\xa1\xe6\r\n\r\n"));

    QStringList lines;
    QVERIFY(readTextLines(path, "GBK", lines));
    // The final CR LF ends the third line and does not open a fourth, empty one.
    QCOMPARE(lines, (QStringList{"old", "时间\t℃", ""}));

    // Nothing is written in this round, so the size of 0 shows that opening with Replace alone
    // empties the file.
    QVERIFY(writer.open(path, TextFileWriter::Mode::Replace, "GBK"));
    writer.close();
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestRecord::writerReportsCharactersGbkCannotHold()
{
    QTemporaryDir dir;
    TextFileWriter writer;
    QVERIFY(writer.open(dir.filePath("r.txt"), TextFileWriter::Mode::Replace, "GBK"));
    QCOMPARE(writer.writeLine("ok"), TextFileWriter::Result::Written);
    QVERIFY(!writer.hadReplacement());
    // GBK has no code for this character. The line is written all the same and the result tells of
    // the substitution; the next line reports plain Written again.
    QCOMPARE(writer.writeLine("a\U0001F600b"), TextFileWriter::Result::WrittenWithReplacement);
    QVERIFY(writer.hadReplacement());
    QCOMPARE(writer.writeLine("ok"), TextFileWriter::Result::Written);
}

void TestRecord::writerFailures()
{
    QTemporaryDir dir;
    TextFileWriter writer;
    // AppendExisting refuses a missing file and must not create it.
    QVERIFY(!writer.open(dir.filePath("missing.txt"), TextFileWriter::Mode::AppendExisting, "GBK"));
    QVERIFY(!writer.errorText().isEmpty());
    QVERIFY(!QFile::exists(dir.filePath("missing.txt")));
    QVERIFY(!writer.open(dir.path(), TextFileWriter::Mode::AppendExisting, "GBK"));
    QVERIFY(!writer.open(dir.filePath("x.txt"), TextFileWriter::Mode::Replace, "NoSuchCodePage"));

    // A full disk.
    QVERIFY(writer.open("/dev/full", TextFileWriter::Mode::AppendExisting, "GBK"));
    // /dev/full can be opened, but writing to it fails for lack of space. The error must show up
    // in writeLine itself, so a line left waiting in a buffer would wrongly count as written.
    QCOMPARE(writer.writeLine("line"), TextFileWriter::Result::Failed);
    QVERIFY(!writer.errorText().isEmpty());
}

// No window is needed, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
