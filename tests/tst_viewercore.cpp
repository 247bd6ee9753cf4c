/*
 * Checks the widget-free code that turns readings into curves and CSV, with fixed inputs and exact
 * expected results. The decimation tests pass hand-made or generated series through decimateMinMax
 * and DecimationIndex and compare the points drawn. The trend tests feed ReadingSet values to a
 * TrendBuffer one after another, so there the order of the add calls is part of what is tested.
 * The CSV tests compare whole rows or whole files byte for byte, with files kept in a temporary
 * folder. Each test builds its own data and shares nothing with the others but the helpers.
 */
#include "csvtable.h"
#include "plotdecimation.h"
#include "recordfile.h"
#include "recordtable.h"
#include "trendbuffer.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

// The widget-free parts of the tool windows: decimation, the trend's memory and the CSV bytes.
class TestViewerCore : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test of its own, in the order declared here.
    void decimationKeepsExtremesInOrder();
    void decimationBreaksAtGaps();
    void decimationBoundsPoints();
    void decimationWindow();
    void indexDrawsWhatTheSamplesDraw();
    void csvBytes();
    void csvFileStaysWholeWhenWritingFails();
    void trendStartsAgainForAnotherTransmitter();
    void trendKeepsTheNewestHour();
    void trendCsvRows();
    void blockCsvBytes();
    void recordCsvBytes();
};

namespace
{
const double NaN = std::numeric_limits<double>::quiet_NaN();

QList<QPointF> points(std::initializer_list<std::pair<double, double>> list)
{
    QList<QPointF> out;
    for (auto [x, y] : list)
        out.append(QPointF(x, y));
    return out;
}

// Builds one poll's result, second seconds after 10:00:00. The address must be valid, because the
// parsed result is dereferenced unchecked. Readings keep the order of values, and a name that
// matches none of the four channels is dropped without a word. MPa is handed over for T1 and T2 as
// well, yet the trend heads T1 with ℃.
ReadingSet readings(const QString &address, int second,
                    const QList<std::pair<QString, QString>> &values)
{
    ReadingSet set{*BusAddress::fromText(address), ModelFamily::Temperature, {}, {}, {}};
    set.time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0)).addMSecs(second * 1000LL);
    for (const auto &[name, text] : values)
        for (const Channel c : {Channel::P1, Channel::T1, Channel::P2, Channel::T2})
            if (channelName(c) == name)
                set.readings.append(channelReading(c, text, QStringLiteral("MPa")));
    return set;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with bytes that are not empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

void TestViewerCore::decimationKeepsExtremesInOrder()
{
    // Ten points in one column: the high and the low in the order they came.
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<double> v{5, 6, 9, 4, 1, 5, 5, 7, 2, 3};
    auto segments = decimateMinMax(t, v, 0, 10, 1);
    // QCOMPARE leaves the test on a mismatch, so segments[0] is read only when it exists.
    QCOMPARE(segments.size(), 1);
    QCOMPARE(segments[0], points({{2, 9}, {4, 1}}));
    // Low before high stays so.
    const std::vector<double> rising{3, 0, 4, 8, 5};
    // The times are cut to five to match the five values.
    segments = decimateMinMax(std::span(t).first(5), rising, 0, 10, 1);
    QCOMPARE(segments.size(), 1);
    QCOMPARE(segments[0], points({{1, 0}, {3, 8}}));
    // One point per column when there are more columns than points: nothing is lost.
    segments = decimateMinMax(t, v, 0, 10, 10);
    QCOMPARE(segments.size(), 1);
    QCOMPARE(segments[0].size(), 10);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(segments[0][i], QPointF(t[i], v[i]));
}

void TestViewerCore::decimationBreaksAtGaps()
{
    // An empty reading is a gap, never a zero, even inside one pixel column.
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6};
    const std::vector<double> v{1, 2, NaN, 3, NaN, NaN, 4};
    // With one column all seven samples fall together, so the three segments can come only from
    // the NaN values and not from column edges. With 100 columns the result has to be the same.
    for (int columns : {1, 100}) {
        const auto segments = decimateMinMax(t, v, 0, 6, columns);
        QCOMPARE(segments.size(), 3);
        QCOMPARE(segments[0], points({{0, 1}, {1, 2}}));
        QCOMPARE(segments[1], points({{3, 3}}));
        QCOMPARE(segments[2], points({{6, 4}}));
        for (const auto &s : segments)
            for (const QPointF &p : s)
                QVERIFY(p.y() != 0);
    }
    // A series with no number at all gives no segments, rather than one empty segment.
    const std::vector<double> allEmpty{NaN, NaN, NaN, NaN, NaN, NaN, NaN};
    QVERIFY(decimateMinMax(t, allEmpty, 0, 6, 10).isEmpty());
}

void TestViewerCore::decimationBoundsPoints()
{
    // A million samples of a noisy curve with one spike become at most two points a column,
    // and the spike and the lowest point survive.
    const int n = 1'000'000;
    std::vector<double> t(n), v(n);
    for (int i = 0; i < n; ++i) {
        t[i] = i;
        // The sine plus 0 to 0.12 stays between -1 and 1.12, so 50 and -50 are the only extremes
        // of their columns. The product reaches about 7.9 billion, which overflows a 32-bit int;
        // hence the qint64.
        v[i] = std::sin(i / 5000.0) + ((qint64(i) * 7919) % 13) / 100.0;
    }
    v[654321] = 50;
    v[123456] = -50;
    const auto segments = decimateMinMax(t, v, 0, n - 1, 800);
    QCOMPARE(segments.size(), 1);
    QVERIFY(segments[0].size() <= 2 * 800);
    // Each of the 800 columns covers about 1250 samples and none is empty, so each must give at
    // least one point.
    QVERIFY(segments[0].size() >= 800);
    QVERIFY(segments[0].contains(QPointF(654321, 50)));
    QVERIFY(segments[0].contains(QPointF(123456, -50)));
    // Strictly rising times show that no sample is drawn twice, even where a column's high and low
    // could be the same sample.
    for (qsizetype i = 1; i < segments[0].size(); ++i)
        QVERIFY(segments[0][i].x() > segments[0][i - 1].x());
}

void TestViewerCore::decimationWindow()
{
    const std::vector<double> t{0, 10, 20, 30, 40};
    const std::vector<double> v{1, 2, 3, 4, 5};
    // Both ends of the window count: the samples at 10 and 30 are drawn, those at 0 and 40 are
    // not.
    const auto segments = decimateMinMax(t, v, 10, 30, 100);
    QCOMPARE(segments.size(), 1);
    QCOMPARE(segments[0], points({{10, 2}, {20, 3}, {30, 4}}));
    // A window past the last sample at 40, and a series without samples, both give an empty list.
    QVERIFY(decimateMinMax(t, v, 50, 60, 100).isEmpty());
    QVERIFY(decimateMinMax({}, {}, 0, 1, 100).isEmpty());
}

void TestViewerCore::indexDrawsWhatTheSamplesDraw()
{
    // A long series with scattered empty readings, an outage and two spikes: the summaries
    // break the curve at the same gaps and keep the extremes.
    const int n = 300'000;
    std::vector<double> t(n), v(n);
    // The fixed seed gives the same series on every run; unsigned arithmetic wraps around by
    // definition, so the overflow is well defined.
    unsigned noise = 7;
    for (int i = 0; i < n; ++i) {
        noise = noise * 1103515245u + 12345u;
        t[i] = i * 1000.0;
        // About one sample in 5000 becomes empty, some 60 in the whole series.
        v[i] = (noise >> 4) % 5000 == 0 ? NaN : std::sin(i / 3000.0) + (noise >> 20) % 7 / 50.0;
    }
    for (int i = 100'000; i < 100'500; ++i)
        v[i] = NaN;
    // Set after the random gaps, so neither spike can be replaced by an empty reading; both also
    // lie outside the outage.
    v[200'001] = 30;
    v[250'017] = -30;
    const DecimationIndex index(t, v);
    // The first window covers everything. The second starts and ends between samples: from
    // 1,234,001 to 289,999,999 ms, so samples 1235 to 289,999 lie inside it.
    for (auto [from, to] : {std::pair{0.0, t.back()}, std::pair{t[1234] + 1, t[290'000] - 1}}) {
        const auto exact = decimateMinMax(t, v, from, to, 500);
        const auto quick = index.decimate(t, v, from, to, 500);
        QCOMPARE(quick.size(), exact.size());
        for (qsizetype s = 0; s < exact.size(); ++s) {
            QCOMPARE(quick[s].first(), exact[s].first());
            QCOMPARE(quick[s].last(), exact[s].last());
            // The index need not pick the same points as the exact pass, but it may add no more
            // than eight to a segment.
            QVERIFY(quick[s].size() <= exact[s].size() + 8);
        }
        QVERIFY(quick.last().first().x() <= to);
    }
    // Joined over all segments, so the order check below also covers the step from one segment to
    // the next.
    QList<QPointF> all;
    for (const auto &segment : index.decimate(t, v, 0, t.back(), 500))
        all += segment;
    QVERIFY(all.contains(QPointF(t[200'001], 30)));
    QVERIFY(all.contains(QPointF(t[250'017], -30)));
    for (qsizetype i = 1; i < all.size(); ++i)
        QVERIFY(all[i].x() > all[i - 1].x());
}

void TestViewerCore::csvBytes()
{
    CsvBuilder csv;
    csv.addRow({QStringLiteral("时间"), QStringLiteral("05(P1)MPa")});
    csv.addRow({QStringLiteral("a,b"), QStringLiteral("say \"hi\""), QString(), "+1.5"});
    // Rows end in CR LF. A field with a comma or a quote is put in quotes and its inner quotes are
    // doubled; a null string becomes an empty field, and +1.5 stays bare.
    QCOMPARE(csv.take(), QByteArray("\xEF\xBB\xBF") +
                             QStringLiteral("时间,05(P1)MPa\r\n").toUtf8() +
                             "\"a,b\",\"say \"\"hi\"\"\",,+1.5\r\n");
    // take() also empties the builder, so the second call returns this row alone.
    csv.addRow({"x"});
    QCOMPARE(csv.take(), QByteArray("x\r\n")); // the mark comes once
    // Milliseconds are written only when the second argument is true.
    QCOMPARE(csvTime(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 58, 250))),
             QStringLiteral("2026-01-05T23:59:58"));
    QCOMPARE(csvTime(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 58, 250)), true),
             QStringLiteral("2026-01-05T23:59:58.250"));
}

void TestViewerCore::csvFileStaysWholeWhenWritingFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QFile old(path);
    // The old file must hold its contents on disk before the save is tried, hence the close below.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    QString error;
    // The producer gives up halfway: the old file stays as it was.
    QVERIFY(!saveCsvFile(
        path,
        [](const CsvRowSink &sink) {
            // One row has already been handed over when the producer returns false, and it must
            // not reach the target file.
            sink({"half"});
            return false;
        },
        &error));
    QCOMPARE(fileBytes(path), QByteArray("old contents"));
    // A folder that does not exist: a reason, no crash.
    QVERIFY(!saveCsvFile(
        dir.filePath(QStringLiteral("gone/out.csv")),
        [](const CsvRowSink &sink) {
            // This producer succeeds, so the failure can come only from the path.
            sink({"x"});
            return true;
        },
        &error));
    QVERIFY(!error.isEmpty());
}

void TestViewerCore::trendStartsAgainForAnotherTransmitter()
{
    TrendBuffer trend;
    const QList<std::pair<QString, QString>> two{{"P1", "+1.000"}, {"T1", "+20.5"}};
    // add() returns true when the set starts a new trend and false when it extends the current
    // one.
    QVERIFY(trend.add(readings("05", 0, two)));
    QVERIFY(!trend.add(readings("05", 1, {{"P1", ""}, {"T1", "+20.6"}})));
    QCOMPARE(trend.size(), 2);
    QVERIFY(std::isnan(trend.values(0)[1])); // an empty reading is no number
    // Values are looked up by channel first, in the order of the readings, then by sample: channel
    // 1 is T1, sample 1 the second set.
    QCOMPARE(trend.values(1)[1], 20.6);
    QCOMPARE(trend.heading(0), QStringLiteral("05(P1)MPa"));
    QCOMPARE(trend.heading(1), QStringLiteral("05(T1)℃"));
    // Another transmitter, or the same one with other channels, is a new trend.
    QVERIFY(trend.add(readings("07", 2, two)));
    QCOMPARE(trend.size(), 1);
    QCOMPARE(trend.address(), QStringLiteral("07"));
    QVERIFY(trend.add(readings("07", 3, {{"P1", "+1.000"}})));
    QCOMPARE(trend.size(), 1);
    // A clock set back starts over rather than drawing backwards.
    trend.add(readings("07", 4, {{"P1", "+1.000"}}));
    // Second 1 comes after second 4, so the earlier samples go and only 2.0 is left.
    trend.add(readings("07", 1, {{"P1", "+2.000"}}));
    QCOMPARE(trend.size(), 1);
    QCOMPARE(trend.values(0)[0], 2.0);
    QCOMPARE(trend.heading(0), QStringLiteral("07(P1)MPa")); // the unit survives the restart
}

void TestViewerCore::trendKeepsTheNewestHour()
{
    TrendBuffer trend;
    // Two hours at four readings a second.
    const int seconds = 2 * 3600;
    for (int q = 0; q < seconds * 4; ++q) {
        // The helper counts whole seconds, so the quarter seconds are added to the time
        // afterwards. Each reading is its own running number, which shows below exactly which
        // samples were kept.
        ReadingSet set = readings("01", 0, {{"P1", QString::number(q)}});
        set.time = set.time.addMSecs(q * 250LL);
        trend.add(set);
    }
    const auto times = trend.times();
    QCOMPARE(times.back() - times.front(), 3600.0 * 1000);
    // The window includes both ends: 14,400 steps of 250 ms make one hour, and that takes 14,401
    // samples.
    QCOMPARE(trend.size(), 3600 * 4 + 1);
    // The newest sample is 28,799, so the oldest one kept is 28,799 - 14,400 = 14,399.
    QCOMPARE(trend.text(0, 0), QString::number(seconds * 4 - 3600 * 4 - 1));
    QCOMPARE(trend.values(0).back(), seconds * 4 - 1.0);
}

void TestViewerCore::trendCsvRows()
{
    TrendBuffer trend;
    for (int s = 0; s < 5; ++s)
        trend.add(readings("05", s, {{"P1", QStringLiteral("+1.%1").arg(s)}, {"T1", ""}}));
    QCOMPARE(trend.csvHeader(), QStringList({"时间", "05(P1)MPa", "05(T1)℃"}));
    const QDateTime start(QDate(2026, 1, 5), QTime(10, 0, 1));
    // Both limits are included: 10:00:01 to 10:00:03 gives the samples s = 1, 2 and 3.
    const auto rows = trend.csvRows(start, start.addSecs(2));
    QCOMPARE(rows.size(), 3);
    // Rows carry the reading's text as it came, so an empty T1 stays an empty field and does not
    // turn into a number.
    QCOMPARE(rows[0], QStringList({"2026-01-05T10:00:01.000", "+1.1", ""}));
    QCOMPARE(rows[2], QStringList({"2026-01-05T10:00:03.000", "+1.3", ""}));
}

void TestViewerCore::blockCsvBytes()
{
    RecordTable table;
    table.headings = {QStringLiteral("01(P1)kPa"), QStringLiteral("05(T1)℃")};
    const QDateTime t0(QDate(2026, 1, 5), QTime(23, 59, 59));
    // Times are milliseconds since the epoch. One second separates the rows, but the second falls
    // on the next day, so each row needs its own date.
    table.times = {double(t0.toMSecsSinceEpoch()), double(t0.addSecs(1).toMSecsSinceEpoch())};
    table.values = {{1.5, NaN}, {NaN, 20.0}};
    // The file gets these texts, not the numbers: 1.5 appears as +1.500, and a NaN goes with an
    // empty text.
    table.texts = {{"+1.500", ""}, {"", "+20.0"}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("block.csv"));
    QString error;
    QVERIFY2(saveBlockCsv(table, path, &error), qPrintable(error));
    QCOMPARE(fileBytes(path),
             QByteArray("\xEF\xBB\xBF") + QStringLiteral("时间,01(P1)kPa,05(T1)℃\r\n"
                                                         "2026-01-05T23:59:59,+1.500,\r\n"
                                                         "2026-01-06T00:00:00,,+20.0\r\n")
                                              .toUtf8());
}

void TestViewerCore::recordCsvBytes()
{
    // The whole file: a block over midnight with a damaged line, a block cut off without its
    // stop lines (its times without dates), a block with fewer channels; a comma, a quote and
    // text beyond ASCII among the readings.
    auto stop = [](const QDateTime &when) {
        // The stop time passed here is the only source of dates in the record; the reading lines
        // hold just a time of day.
        return stopLines(QStringLiteral("0小时0分1秒"), QStringLiteral("www.example.cn"), when,
                         QLocale::c(), QStringLiteral("/data/record.txt"));
    };
    // Split at tabs, the headings stand in fields 2 and 3 but the readings in fields 1 and 3, so
    // the two cannot be matched by equal position.
    QStringList lines{"",
                      "时间\t\t01(P1)kPa\t05(P1)MPa",
                      "23:59:59\t+1.0\t\t+2.0\t",
                      "00:00:00\t\t\t+2,5\t",
                      "00:00:0x\t+9\t\t+9\t",
                      "00:00:01\t断线\t\tsay \"hi\"\t"};
    // Dates are counted back from this stop at 00:00:05 on 1 March: 00:00:01 and 00:00:00 belong
    // to that day, and 23:59:59 before them to 28 February.
    lines << stop(QDateTime(QDate(2026, 3, 1), QTime(0, 0, 5)));
    lines << ""
          << "时间\t\t07(P1)bar"
          << "12:00:00\t+1.5\t";
    lines << ""
          << "时间\t\t05(P1)MPa"
          << "08:00:00\t+3.0\t";
    lines << stop(QDateTime(QDate(2026, 3, 2), QTime(8, 0, 5)));
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.txt"));
    QFile file(record);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The record is written in GBK and its encoding is named again in the call below; the CSV
    // comes out as UTF-8.
    file.write(QStringEncoder("GBK").encode(lines.join(QStringLiteral("\r\n")) + "\r\n"));
    file.close();

    const QString csv = dir.filePath(QStringLiteral("record.csv"));
    QString error;
    QVERIFY2(saveRecordCsv(record, QStringLiteral("GBK"), csv, &error), qPrintable(error));
    // Columns are the headings of all blocks in order of first appearance, and each row is filled
    // up to all three. The third block's 05(P1)MPa therefore returns to the second column. The
    // line with 00:00:0x gives no row, and the block without stop lines keeps a bare 12:00:00.
    QCOMPARE(fileBytes(csv), QByteArray("\xEF\xBB\xBF") +
                                 QStringLiteral("时间,01(P1)kPa,05(P1)MPa,07(P1)bar\r\n"
                                                "2026-02-28T23:59:59,+1.0,+2.0,\r\n"
                                                "2026-03-01T00:00:00,,\"+2,5\",\r\n"
                                                "2026-03-01T00:00:01,断线,\"say \"\"hi\"\"\",\r\n"
                                                "12:00:00,,,+1.5\r\n"
                                                "2026-03-02T08:00:00,,+3.0,\r\n")
                                     .toUtf8());

    // A record that cannot be read leaves no CSV behind.
    QVERIFY(!saveRecordCsv(dir.filePath(QStringLiteral("none.txt")), QStringLiteral("GBK"),
                           dir.filePath(QStringLiteral("none.csv")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.csv"))));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The .moc file
// is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestViewerCore)
#include "tst_viewercore.moc"
