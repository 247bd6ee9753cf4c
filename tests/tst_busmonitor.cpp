#include "busmonitorwindow.h"
#include "coredoubles.h"
#include "frame.h"
#include "linksession.h"
#include "mainwindow.h"
#include "testdoubles.h"
#include "toolsmenu.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// dialtrace's bus monitor, driven as a user does: opened from its menu, filters typed,
// buttons clicked, closed; its table read back cell by cell.
class TestBusMonitor : public QObject
{
    Q_OBJECT
private slots:
    void dialtraceMonitorShowsTheTransactionsFrames();
};

namespace
{

QStringList rowTexts(const BusMonitorModel &model, int row)
{
    QStringList cells;
    for (int c = BusMonitorModel::SinceRequest; c < BusMonitorModel::ColumnCount; ++c)
        cells << model.cell(row, c);
    return cells;
}

void clickOn(QWidget *control, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(control, button, {}, control->rect().center());
}

// Into a filter box as a user does: click, select what is there, type over it.
void typeInto(QLineEdit *box, const QString &text)
{
    clickOn(box);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// The capture as tshark reads it with the package's dissector: one line per packet.
QStringList tsharkRows(const QString &file)
{
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {"-2", "-X", "lua_script:" DT_DISSECTOR, "-r", file, "-T", "fields", "-E",
                  "separator=/t", "-e", "dialtrace.request", "-e", "dialtrace.address", "-e",
                  "dialtrace.command", "-e", "dialtrace.checksum_ok"});
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) return {"tshark failed"};
    return QString::fromUtf8(tshark.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

void TestBusMonitor::dialtraceMonitorShowsTheTransactionsFrames()
{
    VirtualPacer pacer;
    FakeBus bus(pacer);
    bus.answer = [&pacer](const QByteArray &address, const QByteArray &request,
                          const QString &) -> std::optional<QByteArray> {
        if (address != "05") return std::nullopt;
        pacer.now += 7ms;
        return request == "TY" ? QByteArray("Q21_0110") : QByteArray("+0.812");
    };
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(bus, boxes, exit, AppSettings::defaults(), pacer);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Transaction &transaction = window.session().transaction();
    QVERIFY(!transaction.tap()); // nothing listens until the monitor opens

    // 工具 → 通讯监视...
    auto *tools = window.findChild<QMenu *>(QStringLiteral("wgtools"));
    auto *item = window.findChild<QAction *>(QStringLiteral("wgmonitor"));
    QVERIFY(tools && item);
    QCOMPARE(item->text(), QStringLiteral("通讯监视..."));
    QMenuBar *bar = window.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(tools->menuAction()).center());
    QTRY_VERIFY(tools->isVisible());
    QTest::mouseClick(tools, Qt::LeftButton, {}, tools->actionGeometry(item).center());
    auto *toolsMenu = window.findChild<ToolsMenu *>(QStringLiteral("toolsMenu"));
    QTRY_VERIFY(toolsMenu->busMonitor() && toolsMenu->busMonitor()->isVisible());
    BusMonitorWindow *monitor = toolsMenu->busMonitor();
    QCOMPARE(monitor->windowTitle(), QStringLiteral("通讯监视"));
    QVERIFY(transaction.tap());
    BusMonitorModel &model = monitor->model();

    bus.open();
    boxes.answer(Ignore); // the prompt after 07's four silent attempts
    const auto address = [](int n) { return *BusAddress::fromNumber(n); };
    QVERIFY(window.session().ask(address(5), QStringLiteral("RP0"), {}, 100ms).answered());
    QVERIFY(window.session().ask(address(5), QStringLiteral("TY"), {}, 100ms).answered());
    QVERIFY(!window.session().ask(address(7), QStringLiteral("RP0"), {}, 100ms).answered());
    QCOMPARE(model.rowCount(), 8);
    QCOMPARE(rowTexts(model, 0), (QStringList{"", "发送", "05", "RP", "0", "正确", "1", "应答"}));
    QCOMPARE(rowTexts(model, 1),
             (QStringList{"7.000", "接收", "05", "RP", "+0.812", "正确", "1", "应答"}));
    QCOMPARE(rowTexts(model, 3),
             (QStringList{"7.000", "接收", "05", "TY", "Q21_0110", "正确", "1", "应答"}));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rowTexts(model, 4 + i), (QStringList{"", "发送", "07", "RP", "0", "正确",
                                                      QString::number(i + 1), "超时 error1"}));
    // The time column is the wall clock's, to the microsecond.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{6}$"))
                 .match(model.cell(0, BusMonitorModel::Time))
                 .hasMatch(),
             qPrintable(model.cell(0, BusMonitorModel::Time)));

    // Filters: address typed as one digit, command in lower case; a reply goes with its command.
    auto *addressBox = monitor->findChild<QLineEdit *>(QStringLiteral("wgmonaddress"));
    auto *commandBox = monitor->findChild<QLineEdit *>(QStringLiteral("wgmoncommand"));
    typeInto(addressBox, QStringLiteral("5"));
    QCOMPARE(model.rowCount(), 4);
    typeInto(commandBox, QStringLiteral("ty"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.cell(1, BusMonitorModel::Data), QStringLiteral("Q21_0110"));
    typeInto(addressBox, QString());
    typeInto(commandBox, QString());
    QCOMPARE(model.rowCount(), 8);
    auto *table = monitor->findChild<QTableView *>(QStringLiteral("wgmontable"));
    QCOMPARE(table->model()->rowCount(), 8);

    // Pause holds the table; the frames heard meanwhile come with the resume.
    auto *pause = monitor->findChild<QPushButton *>(QStringLiteral("wgmonpause"));
    clickOn(pause);
    QVERIFY(pause->isChecked());
    QVERIFY(window.session().ask(address(5), QStringLiteral("RP0"), {}, 100ms).answered());
    QCOMPARE(model.rowCount(), 8);
    clickOn(pause);
    QCOMPARE(model.rowCount(), 10);

    // Exports of what the table shows.
    QTemporaryDir dir;
    QString chosen;
    monitor->setSavePath([&chosen](QWidget *, const QString &, const QString &) { return chosen; });
    typeInto(addressBox, QStringLiteral("05"));
    chosen = dir.filePath(QStringLiteral("frames.csv"));
    clickOn(monitor->findChild<QPushButton *>(QStringLiteral("wgmoncsv")));
    QFile csv(chosen);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 1 + 6 + 1); // heading, six frames of 05, the last line's end
    QVERIFY(lines[0].startsWith("\xEF\xBB\xBF时间,距请求(ms),方向,地址,命令,数据,校验,尝试,结果"));
    QVERIFY(lines[2].endsWith(",7.000,接收,05,RP,+0.812,正确,1,应答\r"));
    chosen = dir.filePath(QStringLiteral("frames.pcapng"));
    clickOn(monitor->findChild<QPushButton *>(QStringLiteral("wgmonpcapng")));
    const QStringList packets = tsharkRows(chosen);
    QCOMPARE(packets.size(), 6);
    QCOMPARE(packets[0], QStringLiteral("1\t05\tRP\t1"));
    QCOMPARE(packets[1], QStringLiteral("0\t05\t\t1"));
    QCOMPARE(packets[2], QStringLiteral("1\t05\tTY\t1"));
    QCOMPARE(boxes.count(), 1); // the prompt only: both exports went well

    // An export that cannot be written says so in a box and leaves nothing behind.
    chosen = dir.filePath(QStringLiteral("gone/frames.csv"));
    clickOn(monitor->findChild<QPushButton *>(QStringLiteral("wgmoncsv")));
    QCOMPARE(boxes.count(), 2);
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("无法写入文件 ") + chosen));

    clickOn(monitor->findChild<QPushButton *>(QStringLiteral("wgmonclear")));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.framesKept(), 0);

    // Closed, the monitor is gone and the transaction has no tap again.
    QPointer<BusMonitorWindow> closing = monitor;
    QVERIFY(monitor->close());
    QTRY_VERIFY(!closing);
    QVERIFY(!transaction.tap());
    QVERIFY(window.session().ask(address(5), QStringLiteral("RP0"), {}, 100ms).answered());
}

QTEST_MAIN(TestBusMonitor)
#include "tst_busmonitor.moc"
