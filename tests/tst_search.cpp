/*
 * Clicks the search button of a MainWindow and compares what reached the simulator with an exact
 * list of expected requests. Frames run from the window through HookedPort and SerialPortAdapter
 * to the simulator's pty, and Bus::wire reads them back. The click on cmsearch returns when the
 * scan is over, so results are checked right behind it, and a user's action in mid-scan has to
 * come from a port hook, posted as a zero timer. Faults and box answers must be set before that
 * click. The case of a port that fails to open uses a ScriptedPort instead.
 */
#include "bussearch.h"
#include "bussimulator.h"
#include "commandset.h"
#include "frame.h"
#include "mainwindow.h"
#include "serialportadapter.h"
#include "testdoubles.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

// The bus search against the simulated bus on a pty: what goes on the wire at which rate,
// the address list, the messages, and which controls are usable afterwards. A fast search
// of the whole bus takes about nine seconds at the real time-outs, so each case runs one.
class TestSearch : public QObject
{
    Q_OBJECT
private slots:
    void passesAndListOrder();
    void twoTransmittersFastSearch();
    void repeatedAddressEnds();
    void stopInSecondPass();
    void fastSearchMissesSlowTransmitterThenHoldOffAndFullSearch();
    void overloadedTypeWordEndsProgram();
    void ignoredRangeAndDecimals();
    void closingTheWindowAbandonsTheScan();
    void portThatCannotBeOpenedEndsCleanly();
    void addressPanelIsPaintedWhileItsProbeWaits();
};

namespace
{
// Lets a test act when a given frame goes out (a user's click during a probe).
class HookedPort : public SerialLink
{
public:
    explicit HookedPort(SerialLink &inner) : in(inner) {}
    std::function<void(const QByteArray &frame, const QString &settings)> onOutput;
    std::function<void()> onWait;

    void setCommPort(int number) override { in.setCommPort(number); }
    int commPort() const override { return in.commPort(); }
    PortStatus setLine(const LineSettings &line) override { return in.setLine(line); }
    LineSettings line() const override { return in.line(); }
    PortStatus open() override { return in.open(); }
    void close() override { in.close(); }
    bool isOpen() const override { return in.isOpen(); }
    bool discardBuffers() override { return in.discardBuffers(); }
    bool output(const QByteArray &bytes) override
    {
        // The hook runs first, so a timer it posts is already queued when the request leaves and
        // can fire during the wait for that request's reply.
        if (onOutput) onOutput(bytes, in.line().text());
        return in.output(bytes);
    }
    std::optional<QByteArray> input() override { return in.input(); }
    WaitResult waitForInput(int ms) override
    {
        if (onWait) onWait();
        return in.waitForInput(ms);
    }

private:
    SerialLink &in;
};

// The text a label had each time it was painted.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QLabel *label) : m_label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the label handles it, so the text logged is the one
        // about to be drawn; returning false lets the painting go ahead.
        if (watched == m_label && event->type() == QEvent::Paint) texts << m_label->text();
        return false;
    }
    QStringList texts;

private:
    QLabel *m_label;
};

TransmitterConfig transmitter(int address, int baud, const QString &typeWord = "Q21_0100")
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = typeWord;
    t.identity = QStringLiteral("ID%1").arg(address, 4, 10, QLatin1Char('0'));
    return t;
}

// The order of the members matters: later ones hold references to earlier ones, so they are built
// top down and the window, declared last, is destroyed first.
struct Bus {
    BusSimulator sim;
    AppSettings settings = AppSettings::defaults();
    // Looks the path up in settings at call time, which is why the constructor can still fill in
    // portPaths after the adapter exists. The captured this ties the fixture to its place in
    // memory.
    SerialPortAdapter adapter{[this](int n) { return settings.devicePathFor(n); }};
    HookedPort port{adapter};
    RecordingBoxes boxes;
    RecordingExit exit;
    std::unique_ptr<MainWindow> window;

    explicit Bus(const QList<TransmitterConfig> &transmitters)
    {
        QString error;
        // qFatal rather than a QVERIFY, which would only return from this constructor and let the
        // test go on without a bus.
        if (!sim.start(&error)) qFatal("simulator: %s", qPrintable(error));
        settings.portPaths[0] = sim.devicePath();
        for (const TransmitterConfig &t : transmitters)
            sim.addTransmitter(t);
        window = std::make_unique<MainWindow>(port, boxes, exit, settings);
        window->load();
        // Drops whatever loading the window sent or showed, so logs and box counts start with the
        // test's own actions.
        sim.clearLog();
        boxes.clear();
    }
    MainForm &ui() { return window->ui(); }
    QString panel(const char *key) { return window->panel(QString::fromLatin1(key))->text(); }
    // Clicks the stop button, as a user would, while the given frame is being probed.
    void stopAt(const QByteArray &request, const QString &baud)
    {
        // The comma completes the rate in settings such as "9600,n,8,1", so the same request in
        // another pass does not trigger the click: "$40AD" meant for 9600 is let through at 19200.
        // The zero timer runs once the search processes events; the current probe is still sent
        // and the next address is not.
        port.onOutput = [this, request, baud](const QByteArray &frame, const QString &s) {
            if (frame == buildFrame(request) && s.startsWith(baud + ","))
                QTimer::singleShot(0, ui().cmdstop, &QPushButton::click);
        };
    }
    // Requests as "19200 $03AD".
    QStringList wire() const
    {
        const QStringList requests = sim.requestsSent();
        const QList<int> bauds = sim.requestBauds();
        QStringList out;
        for (int i = 0; i < requests.size(); ++i)
            out << QString::number(bauds[i]) + " " + requests[i];
        return out;
    }
};

// The address probes of one pass, both ends included: 19200 from 1 to 3 gives "19200 $01AD",
// "19200 $02AD" and "19200 $03AD".
QStringList probes(int baud, int from, int to)
{
    QStringList out;
    for (int a = from; a <= to; ++a)
        out << QStringLiteral("%1 $%2AD").arg(baud).arg(twoDigits(a));
    return out;
}

// The six requests that follow a successful probe. Their order counts, because whole lists are
// compared.
QStringList details(int baud, const QString &address)
{
    QStringList out;
    for (const char *code : {"TY", "ID", "DH", "UT", "VR", "DP"})
        out << QStringLiteral("%1 $%2%3").arg(baud).arg(address, QLatin1String(code));
    return out;
}
} // namespace

void TestSearch::passesAndListOrder()
{
    const QList<SearchPass> all = searchPasses(false);
    QCOMPARE(all.size(), 5);
    // Rate, line settings and reply time-out in milliseconds; the slower the rate, the longer the
    // wait. The first two passes over 99 silent addresses take 99 * 40 + 99 * 50 = 8910 ms, the
    // nine seconds named above.
    const QList<std::tuple<int, QString, int>> expected{{19200, "19200,n,8,1", 40},
                                                        {9600, "9600,n,8,1", 50},
                                                        {4800, "4800,n,8,1", 80},
                                                        {2400, "2400,n,8,1", 140},
                                                        {1200, "1200,n,8,1", 250}};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(all[i].baud, std::get<0>(expected[i]));
        QCOMPARE(all[i].line.text(), std::get<1>(expected[i]));
        QCOMPARE(all[i].waitTime, std::get<2>(expected[i]));
    }
    QCOMPARE(searchPasses(true).size(), 2);
    QCOMPARE(searchPasses(true).last().baud, 9600);

    // Added as 12, 3, 40, 5, which exercises insertion at the front, at the end and in the middle.
    // The outcome is 03, 05, 12, 40, and the address stored as item data moves with its text.
    QComboBox list;
    addAddressListEntry(&list, "12  b", 12);
    addAddressListEntry(&list, "03  a", 3);
    addAddressListEntry(&list, "40  c", 40);
    addAddressListEntry(&list, "05  d", 5);
    QCOMPARE(list.itemText(0), QString("03  a"));
    QCOMPARE(list.itemText(1), QString("05  d"));
    QCOMPARE(list.itemText(3), QString("40  c"));
    QCOMPARE(list.itemData(1).toInt(), 5);
}

// Address 12 answers at 9600 and address 3 at 19200, so each is found in a different pass although
// 12 was added first.
void TestSearch::twoTransmittersFastSearch()
{
    Bus bus({transmitter(12, 9600, "T5800510"), transmitter(3, 19200)});
    MainForm &ui = bus.ui();
    QVERIFY(ui.wgkssearch->isChecked());
    ui.cmsearch->click();
    QVERIFY(!bus.exit.ended());
    QCOMPARE(bus.boxes.count(), 0);

    QCOMPARE(ui.Comboad->count(), 2);
    QCOMPARE(ui.Comboad->itemText(0),
             QString("03  ID0003  KVQ21  表压  19200bps  1.6MPa  4-20mADC  Ver2.01"));
    QCOMPARE(ui.Comboad->itemData(0).toInt(), 3);
    QCOMPARE(ui.Comboad->itemText(1),
             QString("12  ID0012  KVT580  表压  9600bps  1.6MPa  1-5VDC  Ver2.01"));
    QCOMPARE(ui.Comboad->itemData(1).toInt(), 12);
    QCOMPARE(ui.Comboad->currentIndex(), 0);
    QCOMPARE(bus.window->SelectedAddress(), QString("03"));
    const TransTable &t = bus.window->state().TransTable;
    QCOMPARE(t.cell(Decimals, 3), QString("3"));
    QCOMPARE(t.cell(NumLayout, 3), QString("0.000"));
    QCOMPARE(t.cell(Channels, 12), QString("2"));
    QCOMPARE(t.cell(Baud, 12), QString("9600"));

    // Wire: both passes address by address, the details of each find in order, then the
    // read-back of the first line at its own rate.
    QStringList expected = probes(19200, 1, 3) + details(19200, "03") + probes(19200, 4, 99) +
                           probes(9600, 1, 12) + details(9600, "12") + probes(9600, 13, 99);
    for (const char *code :
         {"AD", "BD", "OL", "OH", "L1", "L2", "L3", "L4", "L5", "DS", "CV", "LC"})
        expected << QStringLiteral("19200 $03") + QLatin1String(code);
    // The expected list holds 99 + 6 requests for each pass and 12 for the read-back, 222 in all.
    // Only that many are compared, so requests sent after them do not disturb the test.
    QVERIFY(bus.sim.waitForRequests(expected.size(), 2000));
    QCOMPARE(bus.wire().mid(0, expected.size()), expected);

    QCOMPARE(bus.panel("wizard"), QString("搜索已完成！找到2个变送器！"));
    QCOMPARE(bus.panel("num"), QString("在线变送器：2"));
    QCOMPARE(bus.panel("bps"), QString("波特率：19200"));
    QCOMPARE(bus.panel("address"), QString("地址：03"));
    // Selecting the first line set the time-out of its own rate, 40 for 19200, in place of the 50
    // of the last pass.
    QCOMPARE(bus.window->state().WaitTime, 40);
    QCOMPARE(bus.window->state().OnlineCount, qint16(2));
    QVERIFY(ui.Timer1->isActive() && ui.Timer2->isActive() && ui.Timer4->isActive());
    QVERIFY(bus.window->state().ActionBusy);
    // isHidden instead of isVisible: the window is not shown here, and a child of an unshown
    // window does not count as visible.
    QVERIFY(!ui.cmsearch->isHidden() && !ui.cmd_zero->isHidden());
    QVERIFY(!ui.wgselectcom->menuAction()->isEnabled());
    for (QAction *a : {ui.wgwrdefault, ui.wgsavefile, ui.wgkssearch, ui.facwrite, ui.wgprintall})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!ui.wgprint->isEnabled());
    QVERIFY(ui.Comboad->isEnabled());
    for (QGroupBox *f :
         {ui.Frmadbd, ui.frmcaiyang, ui.Frmanalog, ui.frmspa, ui.frm_dis1, ui.frmcontr})
        QVERIFY2(!f->isHidden(), qPrintable(f->objectName()));

    // The hold-off ends the busy state; the port menu stays disabled for good.
    QTRY_VERIFY_WITH_TIMEOUT(!bus.window->state().ActionBusy, 2000);
    QVERIFY(!ui.wgselectcom->menuAction()->isEnabled());
    QVERIFY(!bus.exit.ended());
}

// Two transmitters share address 5 at different rates, so each answers alone in its own pass and
// the clash appears only in the second.
void TestSearch::repeatedAddressEnds()
{
    Bus bus({transmitter(5, 19200), transmitter(5, 9600), transmitter(30, 9600)});
    bus.ui().cmsearch->click();
    QCOMPARE(bus.boxes.count(), 1);
    QCOMPARE(bus.boxes.last().text, QString("地址重复"));
    QCOMPARE(bus.boxes.last().title, QString("错误信息"));
    QCOMPARE(bus.boxes.last().icon, BoxIcon::Critical);
    QCOMPARE(bus.boxes.last().buttons, int(Ok));
    // The first find keeps its row; the repeated one is counted among the 2 found but gets no list
    // line and no detail requests.
    QCOMPARE(bus.ui().Comboad->count(), 1);
    QCOMPARE(bus.window->state().TransTable.cell(Baud, 5), QString("19200"));
    QCOMPARE(bus.panel("num"), QString("在线变送器：2"));
    QCOMPARE(bus.panel("wizard"), QString("搜索已完成！找到2个变送器！"));
    const QStringList wire = bus.wire();
    QVERIFY(wire.contains("9600 $05AD"));
    QVERIFY(!wire.contains("9600 $05TY"));
    QVERIFY(!wire.contains("9600 $06AD")); // the scan ended at the repeated address
    QVERIFY(!bus.exit.ended());
}

// One transmitter lies in the first pass, one before the stop at address 40 and one behind it, so
// two must be listed and address 60 not probed at 9600.
void TestSearch::stopInSecondPass()
{
    Bus bus({transmitter(3, 19200), transmitter(20, 9600), transmitter(60, 9600)});
    bus.stopAt("$40AD", "9600");
    bus.ui().cmsearch->click();
    const QStringList wire = bus.wire();
    QVERIFY(wire.contains("9600 $40AD"));
    QVERIFY(!wire.contains("9600 $41AD"));
    QVERIFY(!wire.contains("9600 $60AD"));
    MainForm &ui = bus.ui();
    QCOMPARE(ui.Comboad->count(), 2);
    QVERIFY(ui.Comboad->itemText(0).startsWith("03  "));
    QVERIFY(ui.Comboad->itemText(1).startsWith("20  "));
    QVERIFY(!ui.cmsearch->isHidden());
    QVERIFY(!bus.window->state().StopSearch);
    QCOMPARE(bus.panel("wizard"), QString("搜索已完成！找到2个变送器！"));
    QVERIFY(!ui.frm_dis1->isHidden()); // the first line was selected
    QCOMPARE(bus.boxes.count(), 0);
}

void TestSearch::fastSearchMissesSlowTransmitterThenHoldOffAndFullSearch()
{
    Bus bus({transmitter(7, 4800)});
    MainForm &ui = bus.ui();
    ui.cmsearch->click();
    QCOMPARE(ui.Comboad->count(), 0);
    QVERIFY(!ui.Comboad->isEnabled());
    QCOMPARE(bus.panel("wizard"), QString("没有找到任何变送器！"));
    QVERIFY(ui.Timer2->isActive()); // blinking
    QCOMPARE(bus.panel("bps"), QString("波特率："));
    QCOMPARE(bus.panel("address"), QString("地址："));
    QCOMPARE(bus.panel("num"), QString("在线变送器：0"));
    QVERIFY(!ui.cmsearch->isHidden());
    QVERIFY(ui.wgkssearch->isEnabled());
    QVERIFY(ui.wgselectcom->menuAction()->isEnabled());
    QVERIFY(!ui.Timer1->isActive());
    QVERIFY(ui.frm_dis1->isHidden());
    QVERIFY(!bus.sim.requestBauds().contains(4800));
    // Nothing answered, so the log holds bare probes: 99 addresses in two passes, 198 requests.
    QCOMPARE(bus.sim.requestsSent().size(), 2 * 99);

    // A second click within the hold-off does nothing; after it, the search runs.
    ui.wgkssearch->trigger();
    QVERIFY(!ui.wgkssearch->isChecked());
    // Still inside the hold-off, about 300 ms after the search. The log is cleared so that the
    // count of 0 speaks for the ignored click alone.
    QTest::qWait(300);
    bus.sim.clearLog();
    ui.cmsearch->click();
    QCOMPARE(bus.sim.requestsSent().size(), 0);
    QCOMPARE(bus.panel("wizard"), QString("没有找到任何变送器！"));
    // About 600 ms after the search the hold-off is over. It is longer than 300 ms, so this wait
    // would not be enough if the ignored click had started it anew.
    QTest::qWait(300);
    bus.stopAt("$08AD", "4800");
    ui.cmsearch->click();
    QCOMPARE(ui.Comboad->count(), 1);
    QVERIFY(ui.Comboad->itemText(0).contains("  4800bps  "));
    QVERIFY(bus.wire().contains("4800 $07TY"));
    QVERIFY(!bus.wire().contains("4800 $09AD"));
    QCOMPARE(bus.window->state().WaitTime, 80);
    QCOMPARE(bus.port.line().text(), QString("4800,n,8,1"));
}

// An unreadable type word is fatal even when the user ignores the prompt. The queued Ignore
// answers that prompt; the second box is the program's own message as it ends.
void TestSearch::overloadedTypeWordEndsProgram()
{
    Bus bus({transmitter(1, 19200)});
    bus.sim.setFault(1, "TY", {Fault::Over});
    bus.boxes.answer(Ignore); // at the transaction prompt
    bus.ui().cmsearch->click();
    QVERIFY(bus.exit.ended());
    QCOMPARE(bus.boxes.count(), 2);
    QVERIFY(bus.boxes.shown[0].text.contains("error4"));
    QCOMPARE(bus.boxes.last().text, QString("变送器有一关键信息不正确，无法进行下一步的操作！"));
    QCOMPARE(bus.boxes.last().icon, BoxIcon::Information);
    QCOMPARE(bus.boxes.last().title, QString("错误信息"));
    QCOMPARE(bus.boxes.last().buttons, int(Ok));
    QCOMPARE(bus.wire(), QStringList({"19200 $01AD", "19200 $01TY", "19200 $01TY", "19200 $01TY",
                                      "19200 $01TY"}));
    QVERIFY(!bus.port.isOpen());
}

// Unlike the type word, range and decimals may stay unread: the search leaves their cells empty
// and carries on. Each silent request raises one prompt, hence the two queued answers.
void TestSearch::ignoredRangeAndDecimals()
{
    Bus bus({transmitter(2, 19200)});
    bus.sim.setFault(2, "DH", {Fault::Silence});
    bus.sim.setFault(2, "DP", {Fault::Silence});
    bus.boxes.answer(Ignore);
    bus.boxes.answer(Ignore);
    bus.ui().cmsearch->click();
    QVERIFY(!bus.exit.ended());
    QCOMPARE(bus.boxes.count(), 2);
    const TransTable &t = bus.window->state().TransTable;
    QCOMPARE(t.cell(Range, 2), QString());
    QCOMPARE(t.cell(Decimals, 2), QString());
    QCOMPARE(t.cell(NumLayout, 2), QString("0000"));
    QCOMPARE(bus.ui().Comboad->itemText(0),
             QString("02  ID0002  KVQ21  表压  19200bps  MPa  4-20mADC  Ver2.01"));
    QCOMPARE(bus.panel("wizard"), QString("搜索已完成！找到1个变送器！"));
    QVERIFY(bus.wire().contains("9600 $99AD")); // the search went on to the end
}

// The close is posted while address 10 is probed, so that request must be the last. The window
// object stays alive in bus.window after closing, which lets the checks still read its controls.
void TestSearch::closingTheWindowAbandonsTheScan()
{
    Bus bus({transmitter(3, 19200)});
    bus.port.onOutput = [&](const QByteArray &frame, const QString &) {
        if (frame == buildFrame("$10AD")) QTimer::singleShot(0, bus.window.get(), &QWidget::close);
    };
    bus.ui().cmsearch->click();
    const QStringList wire = bus.wire();
    QCOMPARE(wire.last(), QString("19200 $10AD"));
    QVERIFY(!bus.port.isOpen());
    QVERIFY(!bus.ui().Timer1->isActive());
    QVERIFY(bus.ui().frm_dis1->isHidden()); // nothing was selected
    QCOMPARE(bus.boxes.count(), 0);
}

void TestSearch::portThatCannotBeOpenedEndsCleanly()
{
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, AppSettings::defaults()};
    window.load();
    MainForm &ui = window.ui();
    // Set only after load, so the failure meets the open made by the search click.
    port.openFails = true;
    ui.cmsearch->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QString("端口Com1无效或正在使用，请更换一个可用端口!"));
    QVERIFY(port.written.isEmpty());
    QVERIFY(!ui.cmsearch->isHidden());
    QVERIFY(ui.wgkssearch->isEnabled());
    // The bus was never asked: nothing is said about transmitters missing.
    QCOMPARE(window.panel("wizard")->text(), QString("请铵搜索键查找在线的变送器！"));
    QVERIFY(window.state().ActionBusy);
    QTRY_VERIFY_WITH_TIMEOUT(!window.state().ActionBusy, 2000);
    QVERIFY(!exit.ended());
}

// While a probe waits for its reply the address panel already shows that probe's address on
// screen: it is painted inside the probe's time-out rather than before the next probe goes out.
void TestSearch::addressPanelIsPaintedWhileItsProbeWaits()
{
    Bus bus({});
    // Must be on screen, since Qt sends no paint events to a window that is not shown.
    bus.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(bus.window.get()));
    PaintLog painted(bus.window->panel("address"));
    QByteArray probe;
    QStringList onScreen; // "05 地址：05": the probe, and the panel as last painted while it waits
    bus.port.onOutput = [&](const QByteArray &frame, const QString &) {
        probe = frame;
        if (frame == buildFrame("$05AD"))
            QTimer::singleShot(0, bus.ui().cmdstop, &QPushButton::click);
    };
    bus.port.onWait = [&] {
        // Characters 1 and 2 of the frame are the address digits behind the dollar sign. value()
        // yields an empty string while nothing has been painted.
        const QString line = QString::fromLatin1(probe.mid(1, 2)) + " " +
                             painted.texts.value(painted.texts.size() - 1);
        // Keeps only the first wait of each probe: a panel still showing the previous address then
        // gives "05 地址：04" and fails the comparison, even if a later wait would see it corrected.
        if (onScreen.isEmpty() || !onScreen.last().startsWith(line.left(3))) onScreen << line;
    };
    bus.ui().cmsearch->click();
    QVERIFY(bus.sim.waitForRequests(5, 1000));
    QCOMPARE(onScreen, (QStringList{"01 地址：01", "02 地址：02", "03 地址：03", "04 地址：04",
                                    "05 地址：05"}));
    QCOMPARE(bus.wire(), probes(19200, 1, 5));
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
