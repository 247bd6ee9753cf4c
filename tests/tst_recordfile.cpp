/*
 * Builds record files with the same line functions that the patrol uses, reads them back with
 * RecordReader and compares blocks, dates, fields and reported problems. Small helpers put lines
 * together, encode them and copy the samples out of the reader. Some tests go through a file on
 * disk, others hand the bytes straight to parse(). Damaged, truncated and unfinished input must
 * still leave the rest readable. At the end the streaming reader is compared, event by event, with
 * the result of parsing the whole file at once.
 */
#include "recordfile.h"
#include "recordreader.h"
#include "textfile.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

// The record file as the writer writes it and the reader reads it back, without a window.
class TestRecordFile : public QObject
{
    Q_OBJECT
private slots:
    void readsWhatTheWriterWrote();
    void blockOverMidnight_data();
    void blockOverMidnight();
    void stopDateInEveryLocale_data();
    void stopDateInEveryLocale();
    void damagedLines_data();
    void damagedLines();
    void unfinishedBlockHasNoDate();
    void everyTruncationReads();
    void otherCodePages_data();
    void otherCodePages();
    void values_data();
    void values();
    void readFailures();
    void streamReadsWhatTheWholeFileReads_data();
    void streamReadsWhatTheWholeFileReads();
    void streamFailures();

private:
    static const QLocale Chinese;
};

// The stop line's date is written in a locale's own format, so writer and reader are given a fixed
// one instead of the system's.
const QLocale TestRecordFile::Chinese(QLocale::Chinese, QLocale::China);

namespace
{
// The first gives one reading per sample and the second four (P1, T1, P2, T2), so a full sample
// line of this pair has five fields.
const QList<RecordTransmitter> TwoTransmitters{{"01", "KVQ21", "1", "kPa"},
                                               {"05", "KVT500", "2", "MPa"}};

// Takes one list of values per transmitter, in the order of the heading. For "10:00:30" and
// {{"+1.0", "+2.0"}} the result is the time, TAB, +1.0, two TABs, +2.0, TAB. An ignored reading
// must be passed as an empty string, or the line comes out a field short.
QString sampleLine(const QString &time, const QList<QStringList> &perTransmitter)
{
    QString line = time;
    for (const QStringList &values : perTransmitter)
        line += sampleFields(values);
    return line;
}

// A block as the patrol writes it: an empty line, the heading, the samples, the stop lines.
QStringList block(const QList<RecordTransmitter> &transmitters, const QStringList &samples,
                  const QDateTime &stop,
                  const QLocale &locale = QLocale(QLocale::Chinese, QLocale::China))
{
    // The empty line comes first, so a block's heading is its second line and its first sample the
    // third. The line numbers expected in the tests rest on this.
    QStringList lines{QString(), headingLine(transmitters)};
    lines += samples;
    lines += stopLines("0小时0分30秒", "www.example.cn", stop, locale, "/data/record.txt");
    return lines;
}

// The line ending is added as plain bytes, which is right for GBK and other encodings that keep
// ASCII as single bytes, but not for UTF-16.
QByteArray encode(const QStringList &lines, const char *encoding = "GBK")
{
    QStringEncoder encoder(encoding);
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += encoder.encode(line) + "\r\n";
    return bytes;
}

// A copy of a sample that outlives the reader's callback: the fields are strings of their own
// instead of views. An invalid time stands for a sample whose block has no date.
struct ReadSample {
    int line;
    QDateTime when;
    QStringList fields;
};

// Collects the samples of one block, in file order; a block number that does not exist gives an
// empty list.
QList<ReadSample> samplesOf(const RecordReader &reader, int block)
{
    QList<ReadSample> samples;
    reader.forEachSample(block, [&](const RecordSample &s) {
        QStringList fields;
        for (QStringView f : s.fields)
            fields << f.toString();
        // Without this choice a sample with no date could not be told apart by isValid() in a
        // clear way; the null QDateTime marks it.
        samples.append(
            {s.line, s.date.isValid() ? QDateTime(s.date, s.time) : QDateTime(), fields});
    });
    return samples;
}
} // namespace

void TestRecordFile::readsWhatTheWriterWrote()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("record.txt");
    TextFileWriter writer;
    QVERIFY(writer.open(path, TextFileWriter::Mode::Replace, "GBK"));
    // The samples hold the awkward readings: leading zeros, an ignored value in the middle, an
    // ignored value at the start and a true zero.
    QStringList lines = block(TwoTransmitters,
                              {sampleLine("10:00:30", {{"+0012.3"}, {"+1.5", "+23.5", "", "-4.0"}}),
                               sampleLine("10:01:00", {{""}, {"+1.6", "+23.4", "+0.2", "+0.0"}})},
                              QDateTime(QDate(2026, 1, 5), QTime(10, 1, 10)));
    // This model ignores the channel count of "2", so the block has one column. Its reading is not
    // a number and must come back as the text it was.
    lines += block({{"07", "AB12", "2", "bar"}}, {sampleLine("11:00:01", {{"+@OVER"}})},
                   QDateTime(QDate(2026, 1, 5), QTime(11, 0, 1)));
    for (const QString &line : lines)
        QCOMPARE(writer.writeLine(line), TextFileWriter::Result::Written);
    writer.close();

    RecordReader reader;
    QVERIFY2(reader.open(path, "GBK", Chinese), qPrintable(reader.errorText()));
    QVERIFY2(reader.problems().isEmpty(), qPrintable(reader.problems().value(0).message()));
    QCOMPARE(reader.blocks().size(), 2);

    const RecordBlock &first = reader.blocks().at(0);
    QCOMPARE(first.headingLine, 2);
    QStringList headings;
    for (const RecordChannel &c : first.channels)
        headings << c.heading + '=' + c.address + c.quantity + QString::number(c.number) + ' ' +
                        c.unit;
    // Each heading is taken apart again: 05(T1)℃ gives address 05, quantity T, number 1 and unit
    // ℃.
    QCOMPARE(headings, (QStringList{"01(P1)kPa=01P1 kPa", "05(P1)MPa=05P1 MPa", "05(T1)℃=05T1 ℃",
                                    "05(P2)MPa=05P2 MPa", "05(T2)℃=05T2 ℃"}));
    QCOMPARE(first.sampleCount, 2);
    QVERIFY(first.closed);
    QCOMPARE(first.intervalText, QString("0小时0分30秒"));
    QCOMPARE(first.intervalSeconds, 30);
    QCOMPARE(first.webAddress, QString("www.example.cn"));
    QCOMPARE(first.recordPath, QString("/data/record.txt"));
    QCOMPARE(first.stoppedAt, QDateTime(QDate(2026, 1, 5), QTime(10, 1, 10)));
    // Sample lines hold a time without a date. The date comes from the stop line: 10:00:30 lies
    // before the stop at 10:01:10 with no midnight between, so it is the same day.
    QCOMPARE(first.firstSampleAt(), QDateTime(QDate(2026, 1, 5), QTime(10, 0, 30)));

    const QList<ReadSample> samples = samplesOf(reader, 0);
    QCOMPARE(samples.size(), 2);
    // Lines are counted from 1 through the whole file, the empty line and the heading included.
    QCOMPARE(samples[0].line, 3);
    QCOMPARE(samples[0].when, QDateTime(QDate(2026, 1, 5), QTime(10, 0, 30)));
    // An ignored reading stays an empty field, never a zero.
    QCOMPARE(samples[0].fields, (QStringList{"+0012.3", "+1.5", "+23.5", "", "-4.0"}));
    QCOMPARE(samples[1].fields, (QStringList{"", "+1.6", "+23.4", "+0.2", "+0.0"}));
    // An ignored reading has no value at all, while "+0.0" is a real measurement of zero.
    QCOMPARE(recordValue(samples[1].fields[0]), std::nullopt);
    QCOMPARE(recordValue(samples[1].fields[4]), 0.0);

    const RecordBlock &second = reader.blocks().at(1);
    QCOMPARE(second.headingLine, 13);
    QCOMPARE(second.channels.size(), 1);
    QCOMPARE(second.channels[0].unit, QString("bar"));
    QCOMPARE(samplesOf(reader, 1).value(0).fields, QStringList{"+@OVER"});
    QCOMPARE(samplesOf(reader, 1).value(0).line, 14);
    QVERIFY(samplesOf(reader, 2).isEmpty()); // no such block
}

void TestRecordFile::blockOverMidnight_data()
{
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QDateTime>("stop");
    QTest::addColumn<QList<QDateTime>>("expected");
    const QDate d5(2026, 1, 5), d6(2026, 1, 6), d7(2026, 1, 7);
    // Dates are settled from the stop time. A time of day that falls from one sample to the next
    // means a midnight: 23:59:30 is followed by 00:00:00, so the first sample belongs to 5 January
    // and the others to the 6th.
    QTest::newRow("passes midnight between samples")
        << QStringList{"23:59:30", "00:00:00", "00:00:30"} << QDateTime(d6, QTime(0, 0, 45))
        << QList<QDateTime>{{d5, QTime(23, 59, 30)}, {d6, QTime(0, 0)}, {d6, QTime(0, 0, 30)}};
    // The last sample's 23:59:50 is later in the day than the stop at 00:00:05, so midnight passed
    // after it and both samples belong to the day before the stop.
    QTest::newRow("passes midnight after the last sample")
        << QStringList{"23:59:30", "23:59:50"} << QDateTime(d6, QTime(0, 0, 5))
        << QList<QDateTime>{{d5, QTime(23, 59, 30)}, {d5, QTime(23, 59, 50)}};
    // A last sample at the very second of the stop belongs to the stop's day; equal times must not
    // count as a midnight here.
    QTest::newRow("stops at the second of its last sample")
        << QStringList{"00:00:00", "00:01:00"} << QDateTime(d6, QTime(0, 1))
        << QList<QDateTime>{{d6, QTime(0, 0)}, {d6, QTime(0, 1)}};
    // Between two samples equal times do mean a whole day, since the shortest interval is a
    // second: the three samples fall on the 5th, 6th and 7th. Only the comparison with the stop
    // time treats equal as the same day.
    QTest::newRow("a day-long interval passes a midnight at every sample")
        << QStringList{"10:00:00", "10:00:00", "10:00:00"} << QDateTime(d7, QTime(10, 0, 0))
        << QList<QDateTime>{{d5, QTime(10, 0)}, {d6, QTime(10, 0)}, {d7, QTime(10, 0)}};
}

void TestRecordFile::blockOverMidnight()
{
    QFETCH(QStringList, times);
    QFETCH(QDateTime, stop);
    QFETCH(QList<QDateTime>, expected);
    QStringList samples;
    for (const QString &t : times)
        samples << sampleLine(t, {{"+1.0"}});
    // A block before it whose dates must not leak into it.
    QStringList lines = block({{"01", "KVQ21", "1", "kPa"}}, {sampleLine("08:00:00", {{"+2.0"}})},
                              QDateTime(QDate(2025, 3, 1), QTime(8, 0, 1)));
    lines += block({{"01", "KVQ21", "1", "kPa"}}, samples, stop);
    RecordReader reader;
    QVERIFY(reader.parse(encode(lines), "GBK", Chinese));
    QVERIFY(reader.problems().isEmpty());
    QCOMPARE(reader.blocks().size(), 2);
    QList<QDateTime> read;
    for (const ReadSample &s : samplesOf(reader, 1))
        read << s.when;
    QCOMPARE(read, expected);
    // The block's own first time must agree with the first sample handed out.
    QCOMPARE(reader.blocks().at(1).firstSampleAt(), expected.front());
    QCOMPARE(samplesOf(reader, 0).value(0).when, QDateTime(QDate(2025, 3, 1), QTime(8, 0)));
}

void TestRecordFile::stopDateInEveryLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("web");
    QTest::newRow("Chinese") << Chinese << "www.example.cn";
    QTest::newRow("C") << QLocale::c() << "www.example.cn";
    QTest::newRow("English, 12-hour clock")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "www.example.cn";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "www.example.cn";
    QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan) << "www.example.cn";
    // The web address stands in front of the date on the same line. An empty one, or one with
    // spaces in it, shows that the line cannot simply be split at its spaces.
    QTest::newRow("empty web address") << Chinese << "";
    QTest::newRow("web address with spaces")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "see www example cn";
}

void TestRecordFile::stopDateInEveryLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, web);
    // Single-digit and two-digit parts, the last second of a day, and midnight, which a 12-hour
    // clock writes as 12.
    for (const QDateTime &when : {QDateTime(QDate(2026, 1, 5), QTime(10, 9, 3)),
                                  QDateTime(QDate(2020, 12, 31), QTime(1, 2, 3)),
                                  QDateTime(QDate(2031, 7, 9), QTime(23, 59, 59)),
                                  QDateTime(QDate(2026, 2, 1), QTime(0, 0, 0))}) {
        // The text must hold the full date and time to the second; a lost century, second or half
        // of the day would fail here.
        QCOMPARE(parseDateTimeText(dateTimeText(when, locale), locale), when);
        QStringList lines{"", headingLine({{"01", "KVQ21", "1", "kPa"}}),
                          sampleLine(when.time().toString("HH:mm:ss"), {{"+1.0"}})};
        lines += stopLines("0小时0分1秒", web, when, locale, "/r.txt");
        RecordReader reader;
        // Read in another locale than the writer's: the reader tries the usual ones too.
        QVERIFY(reader.parse(encode(lines), "GBK", locale));
        QVERIFY2(reader.problems().isEmpty(), qPrintable(reader.problems().value(0).message()));
        QCOMPARE(reader.blocks().value(0).stoppedAt, when);
        QCOMPARE(reader.blocks().value(0).webAddress, web);
    }
}

void TestRecordFile::damagedLines_data()
{
    QTest::addColumn<QByteArray>("bad");
    // The kind travels as an int, which Qt Test can store and print without further registration.
    QTest::addColumn<int>("kind");
    // The block under test has two channels, so a sound line is a time, TAB, value, two TABs,
    // value, TAB. Each SampleShape row breaks that pattern in one place.
    QTest::newRow("a field too few")
        << QByteArray("10:00:45\t+1.0\t") << int(RecordProblem::Kind::SampleShape);
    QTest::newRow("a field too many")
        << QByteArray("10:00:45\t+1.0\t\t+2.0\t\t+3.0\t") << int(RecordProblem::Kind::SampleShape);
    QTest::newRow("single TAB between values")
        << QByteArray("10:00:45\t+1.0\t+2.0\t") << int(RecordProblem::Kind::SampleShape);
    QTest::newRow("no final TAB") << QByteArray("10:00:45\t+1.0\t\t+2.0")
                                  << int(RecordProblem::Kind::SampleShape);
    QTest::newRow("hour 25") << QByteArray("25:00:45\t+1.0\t\t+2.0\t")
                             << int(RecordProblem::Kind::SampleTime);
    QTest::newRow("letter in the time")
        << QByteArray("10:0a:45\t+1.0\t\t+2.0\t") << int(RecordProblem::Kind::SampleTime);
    // Lines that begin like a time are taken for samples and blamed for their time; "hello" and
    // the zero bytes do not, and are reported as Unexpected.
    QTest::newRow("cut time") << QByteArray("10:0") << int(RecordProblem::Kind::SampleTime);
    QTest::newRow("text among the samples")
        << QByteArray("hello") << int(RecordProblem::Kind::Unexpected);
    // 0x81 opens a two-byte GBK character and 0x20 cannot complete it.
    QTest::newRow("bytes GBK cannot read")
        << QByteArray("10:00:45\t+1.\x81\x20\t\t+2.0\t") << int(RecordProblem::Kind::Undecodable);
    // The size is given because a string literal would end at its first zero byte.
    QTest::newRow("zeroed bytes") << QByteArray(16, '\0') << int(RecordProblem::Kind::Unexpected);
}

void TestRecordFile::damagedLines()
{
    QFETCH(QByteArray, bad);
    QFETCH(int, kind);
    const QList<RecordTransmitter> twoChannels{{"01", "KVQ21", "2", "kPa"}};
    const QStringList lines = block(twoChannels,
                                    {sampleLine("10:00:30", {{"+1.0", "+2.0"}}), "@BAD@",
                                     sampleLine("10:01:00", {{"+1.1", "+2.1"}})},
                                    QDateTime(QDate(2026, 1, 5), QTime(10, 1, 10)));
    QByteArray bytes = encode(lines);
    // The damage goes in after encoding, since broken bytes and zeros could not be passed through
    // the encoder as text unchanged.
    bytes.replace("@BAD@", bad);
    RecordReader reader;
    QVERIFY(reader.parse(bytes, "GBK", Chinese));
    QCOMPARE(reader.problems().size(), 1);
    const RecordProblem &problem = reader.problems().front();
    // Empty line, heading, first sample, then the damaged line.
    QCOMPARE(problem.line, 4);
    QCOMPARE(int(problem.kind), kind);
    QVERIFY(problem.message().startsWith("第4行："));
    // The damaged line is skipped; the lines around it and the dates stay.
    QCOMPARE(reader.blocks().size(), 1);
    QCOMPARE(reader.blocks()[0].sampleCount, 2);
    const QList<ReadSample> samples = samplesOf(reader, 0);
    QCOMPARE(samples.size(), 2);
    QCOMPARE(samples[1].line, 5);
    QCOMPARE(samples[1].fields, (QStringList{"+1.1", "+2.1"}));
    // A skipped line must not move the day count: had the reader used the time 25:00:45, the next
    // sample at 10:01 would look like the following day.
    QCOMPARE(samples[1].when, QDateTime(QDate(2026, 1, 5), QTime(10, 1)));
}

void TestRecordFile::unfinishedBlockHasNoDate()
{
    // A run cut off by closing the window: no stop lines, then a later run in the same file.
    QStringList lines{"", headingLine({{"01", "KVQ21", "1", "kPa"}}),
                      sampleLine("23:59:59", {{"+1.0"}}), sampleLine("00:00:01", {{"+1.1"}})};
    lines += "stray text";
    lines += block({{"02", "KVQ21", "1", "kPa"}}, {sampleLine("09:00:00", {{"+3.0"}})},
                   QDateTime(QDate(2026, 1, 7), QTime(9, 0, 5)));
    RecordReader reader;
    QVERIFY(reader.parse(encode(lines), "GBK", Chinese));
    QCOMPARE(reader.blocks().size(), 2);
    const RecordBlock &cut = reader.blocks()[0];
    QVERIFY(!cut.closed);
    // With no stop line there is nothing to take a date from. The time of the first sample and the
    // number of midnights passed, here one between 23:59:59 and 00:00:01, are still known.
    QVERIFY(!cut.firstDate.isValid());
    QCOMPARE(cut.firstTime, QTime(23, 59, 59));
    QCOMPARE(cut.days, 1);
    QList<ReadSample> samples = samplesOf(reader, 0);
    QCOMPARE(samples.size(), 2);
    QVERIFY(!samples[0].when.isValid());
    QStringList kinds;
    for (const RecordProblem &p : reader.problems())
        kinds << QString::number(p.line) + ':' + QString::number(int(p.kind));
    QCOMPARE(kinds,
             (QStringList{"5:" + QString::number(int(RecordProblem::Kind::Unexpected)),
                          "2:" + QString::number(int(RecordProblem::Kind::UnfinishedBlock))}));
    QCOMPARE(reader.blocks()[1].firstSampleAt(), QDateTime(QDate(2026, 1, 7), QTime(9, 0)));
}

void TestRecordFile::everyTruncationReads()
{
    // A file cut anywhere (a full disk, a copy broken off) reads without a crash, and never
    // yields a sample the whole file does not hold.
    QStringList lines = block(TwoTransmitters,
                              {sampleLine("23:59:30", {{"+0012.3"}, {"+1.5", "+23.5", "", "-4.0"}}),
                               sampleLine("00:00:00", {{""}, {"+1.6", "+23.4", "+0.2", "+0.0"}})},
                              QDateTime(QDate(2026, 1, 6), QTime(0, 0, 10)));
    lines += block({{"07", "KVQ21", "1", "kPa"}}, {sampleLine("11:00:01", {{"+1"}})},
                   QDateTime(QDate(2026, 1, 6), QTime(11, 0, 2)));
    const QByteArray whole = encode(lines);
    // The fields of all samples in the whole file, joined with '|', as the measure for each
    // shortened file.
    QSet<QString> known;
    RecordReader full;
    QVERIFY(full.parse(whole, "GBK", Chinese));
    for (int b = 0; b < full.blocks().size(); ++b)
        for (const ReadSample &s : samplesOf(full, b))
            known.insert(s.fields.join('|'));
    // All three samples must differ, or the set would hold fewer and the comparison below would be
    // weaker.
    QCOMPARE(known.size(), 3);
    // Runs from an empty file up to and including the whole one, a byte at a time, so cuts also
    // fall between the two bytes of a GBK character and between CR and LF.
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        RecordReader reader;
        QVERIFY(reader.parse(whole.left(cut), "GBK", Chinese));
        for (int b = 0; b < reader.blocks().size(); ++b) {
            for (const ReadSample &s : samplesOf(reader, b)) {
                const QString fields = s.fields.join('|');
                // A cut inside the last field shortens that field: allowed only as a prefix.
                bool ok = known.contains(fields);
                // The '|' is part of the comparison, so a shortened sample must also divide its
                // fields in the same places as the full one.
                for (const QString &k : known)
                    ok = ok || k.startsWith(fields);
                QVERIFY2(ok, qPrintable(QString("cut %1: %2").arg(cut).arg(fields)));
            }
        }
    }
}

void TestRecordFile::otherCodePages_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("GB18030") << "GB18030";
    QTest::newRow("UTF-8") << "UTF-8";
    // In UTF-16LE a line ending takes four bytes, and a byte equal to LF can be half of another
    // character, so lines cannot be found by scanning the raw bytes.
    QTest::newRow("UTF-16LE, read through UTF-8") << "UTF-16LE";
}

void TestRecordFile::otherCodePages()
{
    QFETCH(QString, encoding);
    const QStringList lines = block(
        TwoTransmitters, {sampleLine("10:00:30", {{"+0012.3"}, {"+1.5", "+23.5", "", "-4.0"}})},
        QDateTime(QDate(2026, 1, 5), QTime(10, 1, 10)));
    QTemporaryDir dir;
    const QString path = dir.filePath("r.txt");
    TextFileWriter writer;
    QVERIFY(writer.open(path, TextFileWriter::Mode::Replace, encoding));
    for (const QString &line : lines)
        QCOMPARE(writer.writeLine(line), TextFileWriter::Result::Written);
    writer.close();
    RecordReader reader;
    QVERIFY(reader.open(path, encoding, Chinese));
    QVERIFY(reader.problems().isEmpty());
    // value() gives an empty default instead of stopping the program when a block or channel is
    // missing, so a failure is reported as a plain mismatch. The heading holds a character beyond
    // ASCII, which would show a wrong decoding.
    QCOMPARE(reader.blocks().value(0).channels.value(2).heading, QString("05(T1)℃"));
    QCOMPARE(samplesOf(reader, 0).value(0).fields,
             (QStringList{"+0012.3", "+1.5", "+23.5", "", "-4.0"}));
    QCOMPARE(reader.blocks().value(0).stoppedAt, QDateTime(QDate(2026, 1, 5), QTime(10, 1, 10)));
}

void TestRecordFile::values_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value"); // NaN: no number
    const double none = qQNaN();
    QTest::newRow("pressure as sent") << "+0012.3" << 12.3;
    QTest::newRow("negative") << "-4.0" << -4.0;
    QTest::newRow("zero") << "+0.0" << 0.0;
    QTest::newRow("no integer digit") << ".5" << 0.5;
    QTest::newRow("empty: no reading") << "" << none;
    QTest::newRow("overrange text") << "+@OVER" << none;
    QTest::newRow("sign alone") << "-" << none;
    QTest::newRow("two points") << "1.2.3" << none;
    QTest::newRow("exponent is not recorded form") << "1e5" << none;
    QTest::newRow("infinity is not a reading") << "inf" << none;
}

void TestRecordFile::values()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    const std::optional<double> read = recordValue(field);
    // NaN is not equal to itself, so the rows without a number need this test instead of a
    // comparison.
    if (qIsNaN(value)) {
        QVERIFY(!read.has_value());
    } else {
        QVERIFY(read.has_value());
        QCOMPARE(*read, value);
    }
}

void TestRecordFile::readFailures()
{
    QTemporaryDir dir;
    RecordReader reader;
    QVERIFY(!reader.open(dir.filePath("missing.txt")));
    QVERIFY(!reader.errorText().isEmpty());
    // An unknown code page fails before the data matters, and the message names it.
    QVERIFY(!reader.parse("x", "NoSuchCodePage"));
    QVERIFY(reader.errorText().contains("NoSuchCodePage"));
    // The reader is used again after two failures. Empty input is a valid file with no blocks, not
    // an error.
    QVERIFY(reader.parse(QByteArray()));
    QVERIFY(reader.blocks().isEmpty() && reader.problems().isEmpty());
}

namespace
{
// What a stream tells, one line per event, to compare with what open() and forEachSample give.
class EventLog : public RecordVisitor
{
public:
    void start(const QStringList &headings) override { events << "headings " + headings.join('|'); }
    void blockStarted(const RecordBlock &block) override { events << started(block); }
    // The stream hands over the fields as UTF-8 bytes whatever the file's encoding, and they are
    // copied into strings here. The row carries a day count instead of a date, because the date is
    // known only once the stop lines are read.
    void row(const RecordRow &row) override
    {
        QStringList fields;
        for (QByteArrayView f : row.fields)
            fields << QString::fromUtf8(f);
        events << QStringLiteral("row %1 %2 %3 %4")
                      .arg(row.line)
                      .arg(row.seconds)
                      .arg(row.day)
                      .arg(fields.join('|'));
    }
    void blockFinished(const RecordBlock &block) override { events << finished(block); }

    // Static, so that the expected log can be built from whole-file blocks with the same text. It
    // uses the heading alone: sample count, dates and stop time are not known yet when a stream
    // starts a block.
    static QString started(const RecordBlock &block)
    {
        QStringList headings;
        for (const RecordChannel &c : block.channels)
            headings << c.heading;
        return QStringLiteral("block %1 %2").arg(block.headingLine).arg(headings.join('|'));
    }
    // Holds what is known once the block is over. For an unfinished block the dates are invalid
    // and give empty text.
    static QString finished(const RecordBlock &block)
    {
        return QStringLiteral("end %1 samples %2 first %3 %4 days %5 closed %6 stop %7 %8 %9")
            .arg(block.headingLine)
            .arg(block.sampleCount)
            .arg(block.firstDate.toString(Qt::ISODate), block.firstTime.toString(Qt::ISODate))
            .arg(block.days)
            .arg(block.closed)
            .arg(block.stoppedAt.toString(Qt::ISODate), block.intervalText, block.recordPath);
    }

    QStringList events;
};

// The text is included, so two readers agree only if they blame the same content as well as the
// same line and kind.
QStringList problemsOf(const RecordReader &reader)
{
    QStringList out;
    for (const RecordProblem &p : reader.problems())
        out << QStringLiteral("%1:%2:%3").arg(p.line).arg(int(p.kind)).arg(p.text);
    return out;
}
} // namespace

void TestRecordFile::streamReadsWhatTheWholeFileReads_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("GBK") << "GBK";
    QTest::newRow("UTF-16LE, read through UTF-8") << "UTF-16LE";
}

void TestRecordFile::streamReadsWhatTheWholeFileReads()
{
    QFETCH(QString, encoding);
    // Blocks over midnight, damaged lines, a block without stop lines, text beyond ASCII among
    // the readings, a comma and a quote in fields, and every kind of line ending: LF and CR
    // alone, an empty line, and a last line without its ending.
    QStringList lines = block(TwoTransmitters,
                              {sampleLine("23:59:30", {{"+0012.3"}, {"+1.5", "+23.5", "", "-4.0"}}),
                               "10:0a:45\t+1\t",
                               sampleLine("00:00:00", {{"断线"}, {"+1,6", "\"x", "+0.2", "+0.0"}}),
                               "hello", sampleLine("00:00:30", {{"+1"}, {"+2", "+3", "+4", "+5"}})},
                              QDateTime(QDate(2026, 1, 6), QTime(0, 0, 40)));
    // A block of heading and one sample; the next block follows without stop lines, which leaves
    // this one unfinished.
    lines += QStringList{"", headingLine({{"07", "KVQ21", "2", "bar"}}),
                         sampleLine("11:00:01", {{"+1.0", ""}})};
    lines += block(
        {{"01", "KVQ21", "1", "kPa"}, {"09", "KVQ21", "1", "kPa"}},
        {sampleLine("12:00:00", {{"+7"}, {"+8"}}), sampleLine("12:00:30", {{"+7.5"}, {"+8.5"}})},
        QDateTime(QDate(2026, 1, 8), QTime(12, 0, 31)));
    QStringEncoder encoder(encoding.toLatin1().constData());
    // Used in turn, one after each line. The last entry adds an empty line of its own, so every
    // sixth line is followed by one and later line numbers shift.
    const QByteArray endings[] = {"\r\n", "\n", "\r\n", "\r", "\r\n", "\r\n\r\n"};
    QByteArray bytes;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        bytes += encoder.encode(lines[i]);
        // The endings go through the encoder too, because in UTF-16LE CR and LF take two bytes
        // each.
        if (i + 1 < lines.size())
            bytes += encoder.encode(QString::fromLatin1(endings[i % std::size(endings)]));
    }
    // An undecodable line is put in front of "hello". This is done for GBK alone, as the two bytes
    // would shift everything after them in UTF-16.
    if (encoding == "GBK") bytes.insert(bytes.indexOf("hello"), "\x81\x20\r\n");

    RecordReader whole;
    QVERIFY(whole.parse(bytes, encoding, Chinese));
    EventLog expected;
    // The headings of all blocks without repeats, in order of first appearance: five from the
    // first block, two from the second, and one new one from the third, whose 01(P1)kPa is already
    // there. A stream has to announce them before the first block.
    QStringList headings;
    for (const RecordBlock &b : whole.blocks())
        for (const RecordChannel &c : b.channels)
            if (!headings.contains(c.heading)) headings << c.heading;
    expected.start(headings);
    for (int b = 0; b < whole.blocks().size(); ++b) {
        const RecordBlock &block = whole.blocks()[b];
        expected.events << EventLog::started(block);
        whole.forEachSample(b, [&](const RecordSample &s) {
            QStringList fields;
            for (QStringView f : s.fields)
                fields << f.toString();
            // Must keep the same layout as EventLog::row, or the logs differ although the readers
            // agree.
            expected.events << QStringLiteral("row %1 %2 %3 %4")
                                   .arg(s.line)
                                   .arg(s.time.msecsSinceStartOfDay() / 1000)
                                   .arg(s.day)
                                   .arg(fields.join('|'));
        });
        expected.events << EventLog::finished(block);
    }
    // The file is as rich as meant: three blocks, one unfinished, and damaged lines.
    QCOMPARE(whole.blocks().size(), 3);
    QVERIFY(!whole.blocks()[1].closed);
    // The bad time, "hello" and the unfinished block make three; GBK adds the undecodable line.
    QCOMPARE(whole.problems().size(), encoding == "GBK" ? 4 : 3);
    QVERIFY(expected.events.contains("row 5 0 1 断线|+1,6|\"x|+0.2|+0.0"));

    QTemporaryDir dir;
    const QString path = dir.filePath("r.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Pieces so small that lines, characters and CR LF pairs are cut at every place.
    for (const qsizetype piece : {1, 2, 3, 5, 8, 13, 64, 1 << 20}) {
        // Reader and log are new for each piece size, since the log would otherwise keep the
        // events of the round before. The sizes run from a single byte to 1 << 20, which takes the
        // whole file in one piece.
        RecordReader reader;
        EventLog log;
        QVERIFY(reader.stream(path, log, encoding, Chinese, piece));
        QCOMPARE(log.events, expected.events);
        QCOMPARE(problemsOf(reader), problemsOf(whole));
        QCOMPARE(reader.blocks().size(), whole.blocks().size());
        // The third block has a date of its own, although the block before it has none.
        QCOMPARE(reader.blocks()[2].firstSampleAt(), whole.blocks()[2].firstSampleAt());
    }
}

void TestRecordFile::streamFailures()
{
    QTemporaryDir dir;
    RecordReader reader;
    EventLog log;
    QVERIFY(!reader.stream(dir.filePath("missing.txt"), log));
    QVERIFY(!reader.errorText().isEmpty());
    QFile empty(dir.filePath("empty.txt"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // The file exists and is empty, so the failure can only come from the code page name, which is
    // checked even with nothing to decode.
    QVERIFY(!reader.stream(empty.fileName(), log, "NoSuchCodePage"));
    QVERIFY(reader.errorText().contains("NoSuchCodePage"));
    // Neither failure may have reached the visitor, not even with start().
    QVERIFY(log.events.isEmpty());
    QVERIFY(reader.stream(empty.fileName(), log));
    // An empty file still calls start() once, with no headings; the text therefore ends in the
    // space.
    QCOMPARE(log.events, QStringList{"headings "});
    QVERIFY(reader.blocks().isEmpty() && reader.problems().isEmpty());
}

QTEST_GUILESS_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
