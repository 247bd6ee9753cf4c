#include "bussearch.h"
#include "frame.h"
#include "mainwindow.h"
#include "plotview.h"
#include "recordfile.h"
#include "recordviewer.h"
#include "selection.h"
#include "testdoubles.h"
#include "toolsmenu.h"
#include "trendwindow.h"
#include "tst_patrol_doubles.h"

#include <QComboBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

// The Tools menu and its windows, opened offscreen and driven with real events.
class TestViewer : public QObject
{
    Q_OBJECT
private slots:
    void menuSitsBetweenConfigAndHelp();
    void menuOpensTheWindows();
    void trendFollowsTheLiveReading();
    void trendPlotsTheChannels();
    void trendLimitsAreDashedLabelledLines();
    void trendSpanPauseAndNewSelection();
    void trendSavesCsvAndPng();
    void trendReportsAFileItCannotWrite();
    void viewerListsBlocksAndShowsTheChosenOne();
    void viewerExportsCsvAndPng();
    void viewerReportsAFileItCannotRead();
};

namespace
{

// Member order matters: port, boxes and exit are handed to the window's constructor and so must be
// built before it, and tools is looked up among the window's children, so it must come after.
struct Fixture {
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, AppSettings::defaults()};
    ScriptedFileDialogs dialogs;
    ToolsMenu *tools = window.findChild<ToolsMenu *>();
    Fixture()
    {
        // Set before a test opens any window, so a save or open button takes its path from
        // dialogs.nextPath instead of waiting on a real dialog.
        tools->setFileDialogs(&dialogs);
        window.show();
    }
};

// Fixed local start time. Reading times are given as offsets from it, so axis ranges and CSV
// stamps can be compared exactly.
const QDateTime T0(QDate(2026, 1, 5), QTime(10, 0, 0));

// Builds one pressure reading with the difference worked out from the two texts: "+1.250" and
// "+0.250" give "1", without sign or padding. An empty text converts to 0, so "" and "2.5" would
// give "-2.5"; a test that wants a real gap has to clear the difference itself. The address must
// be one that fromText accepts, since the result is dereferenced unchecked.
ReadingSet pressureSet(const QString &address, qint64 ms, const QString &p1, const QString &p2)
{
    ReadingSet set{*BusAddress::fromText(address), ModelFamily::Pressure, {}, {}, {}};
    set.time = T0.addMSecs(ms);
    set.readings = {channelReading(Channel::P1, p1, "kPa"), channelReading(Channel::P2, p2, "kPa")};
    set.difference = QString::number(p1.toDouble() - p2.toDouble());
    return set;
}

// Opens a menu of the bar and triggers one of its items with the mouse.
void clickMenuItem(QMenuBar *bar, QMenu *menu, QAction *item)
{
    // The menu's title has no widget of its own, so the click is aimed at the centre of the
    // rectangle the bar reserves for its action.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    // Showing and hiding may take a few turns of the event loop, hence the retrying check. If it
    // fails, it returns from this helper while the calling test runs on, already marked as failed.
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QTRY_VERIFY(!menu->isVisible());
}

// A gap splits a channel into several series, so a channel's points have to be summed over its
// segments.
int pointCount(const QList<QLineSeries *> &segments)
{
    int n = 0;
    for (QLineSeries *s : segments)
        n += s->count();
    return n;
}

// Opened without text mode, so line ends come back as written and \r\n can be checked. A file that
// won't open gives an empty array, which then fails the caller's comparison.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lets the trend's gathered redraw happen.
void settle(TrendWindow *trend)
{
    // qWait keeps processing events, which a plain sleep would not, so timer-driven work started
    // by addReadings can run before the plot is inspected.
    QTest::qWait(600);
    trend->plot()->redraw();
}

// A record file as the patrol writes it: two runs, the first over midnight with an ignored
// failure, the second with a damaged line.
QString writeRecord(const QString &folder)
{
    const QString path = folder + "/record.txt";
    TextFileWriter file;
    // An empty path tells the caller that the file could not be created.
    if (!file.open(path, TextFileWriter::Mode::Replace, "GBK")) return {};
    auto lines = [&](const QStringList &list) {
        for (const QString &line : list)
            file.writeLine(line);
    };
    // Two seconds before midnight, so the four samples fall at 23:59:58, 23:59:59, 00:00:00 and
    // 00:00:01, two on each side of the date change.
    const QDateTime first(QDate(2026, 1, 5), QTime(23, 59, 58));
    // The empty string puts a blank line ahead of the heading. Transmitter 01 brings one value
    // column and 05 brings four, a pressure and a temperature for each of its two channels, which
    // makes six columns with the time.
    lines({"", headingLine({{"01", "KVQ21", "1", "kPa"}, {"05", "KVT500", "2", "MPa"}})});
    // The empty second entry is the ignored failure at 23:59:59. It must keep its place in the
    // list, or the later values would move to the wrong second.
    const QStringList p01{"+101.3", "", "+101.5", "+101.4"};
    // One line per second: the time, one field for 01, then four for 05. For s = 3 these are
    // "+101.4", "+0.503", 23 as temperature text, "+0.400" and "+19.0".
    for (int s = 0; s < 4; ++s)
        lines({sampleTimeText(first.addSecs(s)) + sampleFields({p01[s]}) +
               sampleFields({QString("+0.50%1").arg(s), temperatureText(QString::number(20 + s)),
                             "+0.400", "+19.0"})});
    lines(stopLines(intervalText("0", "0", "1"), "www.example.cn", first.addSecs(4), QLocale(),
                    path));
    // A different day, transmitter and interval, so mixing up the two blocks would show in the
    // dates, the headings or the interval column.
    const QDateTime second(QDate(2026, 1, 6), QTime(8, 0, 0));
    lines({"", headingLine({{"07", "KVQ35E", "2", "kPa"}})});
    lines({sampleTimeText(second) + sampleFields({"+1.000", "+2.000"})});
    // Placed between two good samples to show that reading goes on after it. A viewer test expects
    // this line's number, so adding or removing lines above it changes that expectation.
    lines({"08:00:3\t+1.500\t\t+2.500\t"}); // damaged: no such time
    lines({sampleTimeText(second.addSecs(30)) + sampleFields({"+1.100", "+2.100"})});
    lines(stopLines(intervalText("0", "0", "30"), "www.example.cn", second.addSecs(40), QLocale(),
                    path));
    // Closed before the path is returned, because the tests open the file for reading straight
    // away.
    file.close();
    return path;
}

QString cell(QTableView *table, int row, int column)
{
    // Reads the model's display text rather than painted cells. An invalid index also gives an
    // empty string, so check the row and column counts before relying on an empty cell.
    return table->model()->index(row, column).data().toString();
}

} // namespace

void TestViewer::menuSitsBetweenConfigAndHelp()
{
    Fixture f;
    QStringList titles;
    // Hidden entries are left out, so the comparison covers what the user sees, in order.
    for (QAction *a : f.window.menuBar()->actions())
        if (a->isVisible()) titles.append(a->text());
    QCOMPARE(titles, QStringList({"文件(&File)", "配置(&Config)", "工具(&Tools)", "帮助(&Help)"}));
    QStringList items;
    for (QAction *a : f.tools->menu()->actions())
        items.append(a->text());
    QCOMPARE(items, QStringList({"实时趋势...", "记录查看...", "修改记录...", "巡检输出...",
                                 "通讯监视...", "标准器...", "校验..."}));
}

void TestViewer::menuOpensTheWindows()
{
    Fixture f;
    QMenuBar *bar = f.window.menuBar();
    QMenu *menu = f.tools->menu();
    // The clicks below pick items by position; checking the object names first ties positions 0
    // and 1 to the trend and the viewer.
    QCOMPARE(menu->actions().value(0)->objectName(), QString("wgtrend"));
    QCOMPARE(menu->actions().value(1)->objectName(), QString("wgviewer"));
    clickMenuItem(bar, menu, menu->actions().value(0));
    QVERIFY(f.tools->trendWindow());
    QTRY_VERIFY(f.tools->trendWindow()->isVisible());
    QCOMPARE(f.tools->trendWindow()->windowTitle(), QString("实时趋势"));
    clickMenuItem(bar, menu, menu->actions().value(1));
    QVERIFY(f.tools->recordViewer());
    QTRY_VERIFY(f.tools->recordViewer()->isVisible());
    QCOMPARE(f.tools->recordViewer()->windowTitle(), QString("记录查看"));
    // Closing the trend drops it: readings cost nothing while it is closed.
    QVERIFY(f.tools->trendWindow()->close());
    // The window goes away some time after close() returns, so the pointer is polled until it is
    // null.
    QTRY_VERIFY(!f.tools->trendWindow());
    // With no trend open, this call must simply return; getting past it is the check.
    f.tools->addReadings(pressureSet("01", 0, "1", "2"));
}

void TestViewer::trendFollowsTheLiveReading()
{
    Fixture f;
    // Frames a reply as "*", the address 01 with the data, a checksum over those two, and a
    // carriage return. The asterisk is not part of the checksum.
    auto reply = [](const QByteArray &data) {
        const QByteArray body = "01" + data;
        return "*" + body + checksumText(body) + "\r";
    };
    // A two-channel pressure transmitter at 01 as the search lists it, selected with its
    // read-back: limits 50 … 10, pattern 2.
    TransTable &t = f.window.state().TransTable;
    // Row 1 of the table stands for the first transmitter found; the address list entry below is
    // made from the same row.
    t.cell(Addr, 1) = "01";
    t.cell(Baud, 1) = "19200";
    t.cell(Unit, 1) = "kPa";
    t.cell(Model, 1) = "KVQ35E";
    t.cell(Decimals, 1) = "2";
    t.cell(NumLayout, 1) = "00.00";
    t.cell(Channels, 1) = "2";
    addAddressListEntry(f.window.ui().Comboad, searchListLine(t, 1), 1);
    // The replies are queued before the selection that consumes them, and their order is the order
    // of the reads: the fifth to ninth are the limits 50, 40, 30, 20 and 10, the last is the
    // pattern. The timer is stopped afterwards so that polling happens when the test calls for it
    // and not in between, where it would disturb the scripted exchange.
    auto selectWithReadBack = [&] {
        for (const char *d : {"01", "4", "0", "100", "50", "40", "30", "20", "10", "0", "0", "2"})
            f.port.reply(reply(d));
        f.window.selectEntry(0);
        f.window.ui().Timer1->stop();
    };
    selectWithReadBack();
    f.tools->openTrend();
    TrendWindow *trend = f.tools->trendWindow();
    // Drops the frames sent by the selection, so the comparison below sees the poll alone.
    f.port.written.clear();
    f.port.reply(reply("12.50"));
    f.port.reply(reply("2.25"));
    f.window.selection().pollTick();
    // The trend takes what the live reading read: no frame of its own on the wire.
    QCOMPARE(f.port.written, QList<QByteArray>({buildFrame("$01RP0"), buildFrame("$01RP1")}));
    QCOMPARE(trend->buffer().size(), 1);
    QCOMPARE(trend->buffer().channels(), QStringList({"P1", "P2", "P1-P2"}));
    QCOMPARE(trend->buffer().text(0, 0), QString("12.50"));
    // The third channel is calculated, not read: 12.50 - 2.25 = 10.25.
    QCOMPARE(trend->buffer().text(0, 2), QString("10.25"));
    QCOMPARE(trend->buffer().heading(1), QString("01(P2)kPa"));
    // The limits come from the read-back, before the trend was opened.
    QCOMPARE(trend->limitLabels(), QStringList({"L1 上限 50kPa", "L2 上限 40kPa", "L3 下限 30kPa",
                                                "L4 下限 20kPa", "L5 下限 10kPa"}));
    // Selecting again starts a new trend.
    selectWithReadBack();
    // The same entry was chosen again, so the buffer is emptied even when the address does not
    // change.
    QCOMPARE(trend->buffer().size(), 0);
}

void TestViewer::trendPlotsTheChannels()
{
    Fixture f;
    f.tools->openTrend();
    TrendWindow *trend = f.tools->trendWindow();
    // One minute: every quarter-second reading has a pixel column of its own.
    trend->findChild<QComboBox *>("spanBox")->setCurrentIndex(0);
    // P1 climbs from 10 by one per reading and never touches zero, so a gap drawn as zero would
    // stand out.
    for (int i = 0; i < 20; ++i)
        f.tools->addReadings(pressureSet("05", i * 250, QString::number(10 + i), "2.5"));
    // An ignored failure leaves an empty reading: a gap, never a zero.
    ReadingSet gap = pressureSet("05", 20 * 250, "", "2.5");
    // pressureSet has worked out "-2.5" here from the empty P1; without clearing it the difference
    // curve would have a point where it should break.
    gap.difference = QString();
    f.tools->addReadings(gap);
    for (int i = 21; i < 30; ++i)
        f.tools->addReadings(pressureSet("05", i * 250, QString::number(10 + i), "2.5"));
    settle(trend);
    PlotView *plot = trend->plot();
    // Thirty readings with number 20 empty: P1 has 20 points before the gap and 9 after it, 29 in
    // two segments. P2 has no gap and keeps all 30 in one.
    QCOMPARE(plot->segmentsOf("P1").size(), 2);
    QCOMPARE(pointCount(plot->segmentsOf("P1")), 29);
    QCOMPARE(plot->segmentsOf("P2").size(), 1);
    QCOMPARE(pointCount(plot->segmentsOf("P2")), 30);
    QCOMPARE(plot->segmentsOf("P1-P2").size(), 2);
    QCOMPARE(plot->segmentsOf("P1").first()->at(0), QPointF(T0.toMSecsSinceEpoch(), 10));
    for (QLineSeries *s : plot->segmentsOf("P1"))
        for (const QPointF &p : s->points())
            QVERIFY(p.y() >= 10);
    QCOMPARE(plot->leftAxis()->titleText(), QString("kPa"));
    QVERIFY(!plot->rightAxis()->isVisible());
    // The span ends at the newest reading.
    QCOMPARE(plot->timeAxis()->max(), T0.addMSecs(29 * 250));
    // The newest reading is at 29 * 250 = 7250 ms, so the axis runs from 09:59:07.250 to
    // 10:00:07.250, starting before the first reading.
    QCOMPARE(plot->timeAxis()->min(), T0.addMSecs(29 * 250).addSecs(-60));

    // A temperature model: T1 on its own axis in ℃.
    ReadingSet t{*BusAddress::fromText(u"07"), ModelFamily::Temperature, {}, {}, {}};
    // A one-minute span ending at 100 s starts at 40 s, well after the last pressure reading at
    // 7.25 s.
    t.time = T0.addSecs(100);
    t.readings = {channelReading(Channel::P1, "+0.500", "MPa"),
                  channelReading(Channel::T1, "+21.5", "MPa")};
    f.tools->addReadings(t);
    settle(trend);
    QVERIFY(plot->segmentsOf("P2").isEmpty());
    QCOMPARE(pointCount(plot->segmentsOf("T1")), 1);
    QVERIFY(plot->rightAxis()->isVisible());
    // The T1 reading was built with MPa like its neighbour, yet its axis must show ℃, since the
    // transmitter's unit applies to pressure.
    QCOMPARE(plot->rightAxis()->titleText(), QString("℃"));
    QCOMPARE(plot->leftAxis()->titleText(), QString("MPa"));
}

void TestViewer::trendLimitsAreDashedLabelledLines()
{
    Fixture f;
    // Given before the trend exists, so the menu has to keep the limits and pass them on when the
    // window opens. L2 and L3 are equal on purpose, which makes their labels compete for the same
    // spot.
    f.tools->setLimits({"05", {"80.00", "60.00", "60.00", "20.00", "10.00"}, 2, "kPa"});
    f.tools->openTrend();
    TrendWindow *trend = f.tools->trendWindow();
    f.tools->addReadings(pressureSet("05", 0, "50", "2.5"));
    f.tools->addReadings(pressureSet("05", 1000, "55", "2.5"));
    settle(trend);
    const QList<QLineSeries *> lines = trend->plot()->markerLines();
    QCOMPARE(lines.size(), 5);
    const QStringList expected{"L1 上限 80.00kPa", "L2 上限 60.00kPa", "L3 下限 60.00kPa",
                               "L4 下限 20.00kPa", "L5 下限 10.00kPa"};
    const double values[] = {80, 60, 60, 20, 10};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(lines[i]->name(), expected[i]);
        QCOMPARE(lines[i]->pen().style(), Qt::DashLine);
        // Two points with the same y make a horizontal line.
        QCOMPARE(lines[i]->count(), 2);
        QCOMPARE(lines[i]->at(0).y(), values[i]);
        QCOMPARE(lines[i]->at(1).y(), values[i]);
    }
    // The axis takes in the limits, not only the readings.
    QVERIFY(trend->plot()->leftAxis()->max() >= 80);
    QVERIFY(trend->plot()->leftAxis()->min() <= 10);

    // The labels stand inside the plot at its right edge, clear of the value axis's numbers
    // and title (outside the plot area) and of each other, though L2 and L3 share a value.
    trend->resize(640, 420);
    trend->show();
    // Label positions depend on the final layout, so the window must be on screen at its new size
    // before they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(trend));
    settle(trend);
    const QRectF area = trend->plot()->chart()->plotArea();
    const QList<QGraphicsSimpleTextItem *> labels = trend->plot()->markerLabels();
    QCOMPARE(labels.size(), 5);
    QList<QRectF> boxes;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(labels[i]->text(), expected[i]);
        QVERIFY(labels[i]->isVisible());
        // Moved into the chart's coordinates, the ones that plotArea and mapToPosition also use;
        // without this the comparisons below would mix two systems.
        const QRectF box = labels[i]->mapRectToParent(labels[i]->boundingRect()); // chart's
        QVERIFY2(area.contains(box), qPrintable(expected[i]));
        QVERIFY(box.right() > area.center().x()); // at the right edge, away from the axis
        // Beside its own dashed line, never across it.
        const qreal lineY =
            trend->plot()->chart()->mapToPosition(QPointF(0, values[i]), lines[i]).y();
        // y grows downwards, so the box lies wholly above the line if its bottom is at or before
        // lineY, and wholly below if its top is at or after it.
        QVERIFY2(box.bottom() <= lineY || box.top() >= lineY, qPrintable(expected[i]));
        // The list holds the labels already visited, so each pair is compared once.
        for (const QRectF &other : std::as_const(boxes))
            QVERIFY2(!box.intersects(other), qPrintable(expected[i]));
        boxes << box;
    }
    // Each sits by its own line: the highest limit's label highest.
    QVERIFY(boxes[0].bottom() <= boxes[3].top());
    // Neighbouring labels may touch, so one pixel is allowed for rounding.
    QVERIFY(boxes[3].bottom() <= boxes[4].top() + 1);
    // Limits of another transmitter are not drawn on this one's trend.
    f.tools->addReadings(pressureSet("06", 2000, "50", "2.5"));
    settle(trend);
    QVERIFY(trend->plot()->markerLines().isEmpty());
}

void TestViewer::trendSpanPauseAndNewSelection()
{
    Fixture f;
    f.tools->openTrend();
    TrendWindow *trend = f.tools->trendWindow();
    auto *span = trend->findChild<QComboBox *>("spanBox");
    auto *pause = trend->findChild<QPushButton *>("pauseButton");
    QCOMPARE(span->count(), 3);
    QCOMPARE(span->currentText(), QString("10 分钟"));
    // Twenty minutes of readings, one a second.
    for (int s = 0; s <= 1200; ++s)
        f.tools->addReadings(pressureSet("05", s * 1000, QString::number(s), "0"));
    settle(trend);
    auto firstTime = [&] { return trend->plot()->segmentsOf("P1").first()->at(0).x(); };
    QCOMPARE(firstTime(), double(T0.addSecs(600).toMSecsSinceEpoch()));
    // One minute, chosen with the keyboard.
    span->setFocus();
    // One step up from ten minutes is one minute, which starts at 1200 - 60 = 1140 s. There is no
    // settle() here: a change of span must redraw at once.
    QTest::keyClick(span, Qt::Key_Up);
    QCOMPARE(trend->spanMinutes(), 1);
    QCOMPARE(firstTime(), double(T0.addSecs(1140).toMSecsSinceEpoch()));
    // Two steps down reach sixty minutes. That is longer than the twenty recorded, so the first
    // point is the very first reading.
    QTest::keyClick(span, Qt::Key_Down);
    QTest::keyClick(span, Qt::Key_Down);
    QCOMPARE(trend->spanMinutes(), 60);
    QCOMPARE(firstTime(), double(T0.toMSecsSinceEpoch()));

    // Paused, the plot holds still while readings go on; resumed, it catches up.
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(trend->paused());
    QCOMPARE(pause->text(), QString("继续"));
    for (int s = 1201; s <= 1260; ++s)
        f.tools->addReadings(pressureSet("05", s * 1000, QString::number(s), "0"));
    // Waits as settle() does but leaves out its explicit redraw, because the point is that the
    // paused plot is left alone. Its end must stay at 1200 s although readings up to 1260 s have
    // arrived.
    QTest::qWait(600);
    QCOMPARE(trend->plot()->timeAxis()->max(), T0.addSecs(1200));
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!trend->paused());
    QCOMPARE(pause->text(), QString("暂停"));
    // Checked without waiting: resuming has to bring the plot up to date immediately.
    QCOMPARE(trend->plot()->timeAxis()->max(), T0.addSecs(1260));

    // A new selection starts a new trend.
    f.tools->newSelection();
    QCOMPARE(trend->buffer().size(), 0);
    f.tools->addReadings(pressureSet("05", 1261 * 1000, "7", "0"));
    settle(trend);
    // One point, though the span would have room for many of the earlier readings: they are gone,
    // not just scrolled out.
    QCOMPARE(pointCount(trend->plot()->segmentsOf("P1")), 1);
}

void TestViewer::trendSavesCsvAndPng()
{
    Fixture f;
    QTemporaryDir dir;
    f.tools->openTrend();
    TrendWindow *trend = f.tools->trendWindow();
    f.tools->addReadings(pressureSet("05", 0, "+1.250", "+0.250"));
    ReadingSet gap = pressureSet("05", 250, "", "+0.250");
    gap.difference = QString();
    f.tools->addReadings(gap);
    settle(trend);
    f.dialogs.nextPath = dir.filePath("trend.csv");
    QTest::mouseClick(trend->findChild<QPushButton *>("saveCsvButton"), Qt::LeftButton);
    // The file starts with a UTF-8 byte order mark and ends its lines with \r\n. Readings keep
    // their text as received, "+1.250", while the difference is the "1" from pressureSet.
    // Milliseconds are written because readings can be a quarter of a second apart, and a gap
    // becomes an empty field.
    QCOMPARE(fileBytes(f.dialogs.nextPath),
             QByteArray("\xEF\xBB\xBF") + QString("时间,05(P1)kPa,05(P2)kPa,05(P1-P2)kPa\r\n"
                                                  "2026-01-05T10:00:00.000,+1.250,+0.250,1\r\n"
                                                  "2026-01-05T10:00:00.250,,+0.250,\r\n")
                                              .toUtf8());
    f.dialogs.nextPath = dir.filePath("trend.png");
    QTest::mouseClick(trend->findChild<QPushButton *>("savePngButton"), Qt::LeftButton);
    QImage png(f.dialogs.nextPath, "PNG");
    QVERIFY(!png.isNull());
    // The picture has the size of the plot as displayed, so it is compared with a fresh grab.
    QCOMPARE(png.size(), trend->plot()->grab().size());
    QCOMPARE(f.boxes.count(), 0);
    // Cancelling the dialog writes nothing.
    f.dialogs.nextPath.clear();
    QTest::mouseClick(trend->findChild<QPushButton *>("saveCsvButton"), Qt::LeftButton);
    QCOMPARE(f.boxes.count(), 0);
}

void TestViewer::trendReportsAFileItCannotWrite()
{
    Fixture f;
    QTemporaryDir dir;
    f.tools->openTrend();
    TrendWindow *trend = f.tools->trendWindow();
    f.tools->addReadings(pressureSet("05", 0, "+1.250", "+0.250"));
    // The parent folders do not exist, so the file cannot be created whatever the permissions.
    f.dialogs.nextPath = dir.filePath("no/such/folder/trend.csv");
    QTest::mouseClick(trend->findChild<QPushButton *>("saveCsvButton"), Qt::LeftButton);
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains(f.dialogs.nextPath));
    f.dialogs.nextPath = dir.filePath("no/such/folder/trend.png");
    QTest::mouseClick(trend->findChild<QPushButton *>("savePngButton"), Qt::LeftButton);
    // The count is cumulative: one box from the CSV attempt and one from the picture.
    QCOMPARE(f.boxes.count(), 2);
    QVERIFY(trend->isVisible());
}

void TestViewer::viewerListsBlocksAndShowsTheChosenOne()
{
    Fixture f;
    QTemporaryDir dir;
    f.dialogs.nextPath = writeRecord(dir.path());
    QVERIFY(!f.dialogs.nextPath.isEmpty());
    f.tools->openRecordViewer();
    RecordViewer *viewer = f.tools->recordViewer();
    QTest::mouseClick(viewer->findChild<QPushButton *>("openButton"), Qt::LeftButton);
    // A damaged line does not raise a box; it is reported in the label checked below.
    QCOMPARE(f.boxes.count(), 0);

    auto *blocks = viewer->findChild<QTableWidget *>("blockList");
    QCOMPARE(blocks->rowCount(), 2);
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < blocks->columnCount(); ++c)
            cells.append(blocks->item(r, c)->text());
        return cells;
    };
    // Start, interval, addresses and number of samples. The second block counts 2, because its
    // damaged line is not a sample.
    QCOMPARE(row(0), QStringList({"2026-01-05 23:59:58", "0小时0分1秒", "01, 05", "4"}));
    QCOMPARE(row(1), QStringList({"2026-01-06 08:00:00", "0小时0分30秒", "07", "2"}));
    auto *problems = viewer->findChild<QLabel *>("problemLabel");
    QVERIFY(problems->isVisible());
    QVERIFY2(problems->text().contains("第17行"), qPrintable(problems->text()));

    // The first block: over midnight the dates follow, the ignored failure is an empty cell.
    auto *table = viewer->findChild<QTableView *>("sampleTable");
    // The time and five values: one from 01 and four from 05. The channel box further down lists
    // the five without the time.
    QCOMPARE(table->model()->columnCount(), 6);
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QString("01(P1)kPa"));
    QCOMPARE(table->model()->headerData(3, Qt::Horizontal).toString(), QString("05(T1)℃"));
    QCOMPARE(table->model()->rowCount(), 4);
    QCOMPARE(cell(table, 0, 0), QString("2026-01-05 23:59:58"));
    QCOMPARE(cell(table, 2, 0), QString("2026-01-06 00:00:00"));
    QCOMPARE(cell(table, 1, 1), QString());
    QCOMPARE(cell(table, 3, 3), QString("+23.0"));
    // Its plot: the chosen channel with its unit, the gap a break in the curve.
    PlotView *plot = viewer->plot();
    QList<QLineSeries *> p1 = plot->segmentsOf("01(P1)kPa");
    // The empty second sample leaves one point before the break and two after it.
    QCOMPARE(p1.size(), 2);
    QCOMPARE(p1[0]->points(),
             QList<QPointF>(
                 {{double(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 58)).toMSecsSinceEpoch()),
                   101.3}}));
    QCOMPARE(p1[1]->count(), 2);
    QCOMPARE(plot->leftAxis()->titleText(), QString("kPa"));
    // Another channel, picked with the keyboard.
    auto *channel = viewer->findChild<QComboBox *>("channelBox");
    QCOMPARE(channel->count(), 5);
    channel->setFocus();
    QTest::keyClick(channel, Qt::Key_Down);
    QCOMPARE(channel->currentText(), QString("05(P1)MPa"));
    QVERIFY(plot->segmentsOf("01(P1)kPa").isEmpty());
    QCOMPARE(plot->segmentsOf("05(P1)MPa").size(), 1);
    QCOMPARE(plot->segmentsOf("05(P1)MPa")[0]->count(), 4);
    QCOMPARE(plot->leftAxis()->titleText(), QString("MPa"));

    // The second block, chosen with the mouse.
    const QRect second = blocks->visualItemRect(blocks->item(1, 0));
    // Item views take mouse events on their viewport, and visualItemRect is given in its
    // coordinates; clicking the table itself would miss the row by the height of the header.
    QTest::mouseClick(blocks->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(viewer->currentBlock(), 1);
    QCOMPARE(table->model()->columnCount(), 3);
    QCOMPARE(table->model()->rowCount(), 2);
    // Row 1 is the 08:00:30 sample, which shows that the damaged line between the two good ones
    // left no empty row.
    QCOMPARE(cell(table, 1, 0), QString("2026-01-06 08:00:30"));
    QCOMPARE(cell(table, 1, 2), QString("+2.100"));
    QCOMPARE(channel->currentText(), QString("07(P1)kPa"));
    QCOMPARE(plot->segmentsOf("07(P1)kPa")[0]->count(), 2);
}

void TestViewer::viewerExportsCsvAndPng()
{
    Fixture f;
    QTemporaryDir dir;
    const QString record = writeRecord(dir.path());
    f.tools->openRecordViewer();
    RecordViewer *viewer = f.tools->recordViewer();
    QVERIFY(viewer->openFile(record));

    f.dialogs.nextPath = dir.filePath("block.csv");
    QTest::mouseClick(viewer->findChild<QPushButton *>("exportBlockButton"), Qt::LeftButton);
    // No block has been picked, so the export covers the first one, shown on opening. Times have
    // whole seconds, as in the record, and the date changes between the second and third samples.
    QCOMPARE(fileBytes(f.dialogs.nextPath),
             QByteArray("\xEF\xBB\xBF") +
                 QString("时间,01(P1)kPa,05(P1)MPa,05(T1)℃,05(P2)MPa,05(T2)℃\r\n"
                         "2026-01-05T23:59:58,+101.3,+0.500,+20.0,+0.400,+19.0\r\n"
                         "2026-01-05T23:59:59,,+0.501,+21.0,+0.400,+19.0\r\n"
                         "2026-01-06T00:00:00,+101.5,+0.502,+22.0,+0.400,+19.0\r\n"
                         "2026-01-06T00:00:01,+101.4,+0.503,+23.0,+0.400,+19.0\r\n")
                     .toUtf8());

    // The whole file: one table, a column per heading, empty where a block has none.
    f.dialogs.nextPath = dir.filePath("all.csv");
    QTest::mouseClick(viewer->findChild<QPushButton *>("exportFileButton"), Qt::LeftButton);
    // Cuts off the three bytes of the byte order mark; the empty part after the final line end is
    // skipped, so the count is of real lines.
    const QStringList all =
        QString::fromUtf8(fileBytes(f.dialogs.nextPath).mid(3)).split("\r\n", Qt::SkipEmptyParts);
    // One heading, four samples of the first block and two of the second.
    QCOMPARE(all.size(), 7);
    QCOMPARE(all[0], QString("时间,01(P1)kPa,05(P1)MPa,05(T1)℃,05(P2)MPa,05(T2)℃,07(P1)kPa,"
                             "07(P2)kPa"));
    // The second sample: the ignored failure leaves 01 empty, and the last two fields are the
    // columns of 07, which this block lacks.
    QCOMPARE(all[2], QString("2026-01-05T23:59:59,,+0.501,+21.0,+0.400,+19.0,,"));
    // The other way round: five empty fields for 01 and 05, then the two values of 07.
    QCOMPARE(all[5], QString("2026-01-06T08:00:00,,,,,,+1.000,+2.000"));
    QCOMPARE(all[6], QString("2026-01-06T08:00:30,,,,,,+1.100,+2.100"));

    f.dialogs.nextPath = dir.filePath("plot.png");
    QTest::mouseClick(viewer->findChild<QPushButton *>("savePlotButton"), Qt::LeftButton);
    QVERIFY(!QImage(f.dialogs.nextPath, "PNG").isNull());
    QCOMPARE(f.boxes.count(), 0);

    // A folder that is gone: a box, and the viewer stays as it was.
    f.dialogs.nextPath = dir.filePath("gone/all.csv");
    QTest::mouseClick(viewer->findChild<QPushButton *>("exportFileButton"), Qt::LeftButton);
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains(f.dialogs.nextPath));
    QCOMPARE(viewer->blockCount(), 2);
}

void TestViewer::viewerReportsAFileItCannotRead()
{
    Fixture f;
    QTemporaryDir dir;
    f.tools->openRecordViewer();
    RecordViewer *viewer = f.tools->recordViewer();
    // A good file is loaded first, so that the failed opening has something it could wrongly
    // clear.
    QVERIFY(viewer->openFile(writeRecord(dir.path())));
    f.dialogs.nextPath = dir.filePath("missing.txt");
    QTest::mouseClick(viewer->findChild<QPushButton *>("openButton"), Qt::LeftButton);
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains("missing.txt"));
    // What was shown stays.
    QCOMPARE(viewer->blockCount(), 2);
    QVERIFY(viewer->currentTable());
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc output is included below because the Q_OBJECT class is declared in a source file,
// not in a header.
QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
