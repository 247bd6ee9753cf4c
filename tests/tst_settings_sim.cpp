/*
 * Drives the main window against a simulated bus of transmitters and checks three things: the
 * requests that reached the bus, the transmitter's state afterwards, and what the window shows. A
 * test describes a transmitter as a TransmitterConfig, puts it on the bus, and mirrors it through
 * seedFor into the window's table and address list, so both sides start out agreeing. It then
 * works the widgets and compares. The bus has to be running before the window sends anything, so
 * the tests verify started first.
 */
#include "bussimulator.h"
#include "serialportadapter.h"
#include "tst_settings_fixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>

// The settings frames on the real window against the bus simulator: the requests as the
// transmitter receives them, at the line's rate, and the transmitter's state afterwards.
class TestSettingsSim : public QObject
{
    Q_OBJECT
private slots:
    void limitsWriteThenClosingAsks();
    void readBackChoicesAreWritten();
    void untouchedValuesGoOutAsReadBack();
    void unknownDecimalsRefuseTheWrite_data();
    void unknownDecimalsRefuseTheWrite();
    void storeThenClosingAsksNothing();
    void trimPressureAndTemperature();
    void addressChange_data();
    void addressChange();
    void baudChange();
    void factoryRestore();
};

namespace
{

// The baseline the tests vary. The identity is built as WindowUnderTest::add builds its Ident
// cell, so bus and table agree on it: address 5 gives "000005" on both sides. The value texts are
// laid out for one decimal, so a test that changes decimals replaces them too.
TransmitterConfig transmitter(int address, int baud = 9600, const QString &typeWord = "Q21_0110")
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = typeWord;
    t.identity = QStringLiteral("00000") + QString::number(address);
    t.range = QStringLiteral("100");
    t.unit = QStringLiteral("0");
    t.decimals = 1;
    t.outLow = QStringLiteral("+000.0");
    t.outHigh = QStringLiteral("+100.0");
    t.limits = {"+090.0", "+070.0", "+050.0", "+030.0", "+010.0"};
    t.hysteresis = QStringLiteral("+001.0");
    return t;
}

// Fills Seed by position, so the order here must follow its fields. The model is not derived from
// the type word: a caller with another type word passes the matching model itself.
Seed seedFor(const TransmitterConfig &t, const QString &model = QStringLiteral("KVQ21"))
{
    return {t.address, model, t.range, t.decimals, QString::number(t.baud)};
}

// A base class so that bus and port are constructed before WindowUnderTest, which takes the port
// by reference and loads the window in its constructor, and are destroyed after it. Within it the
// member order matters as well: the port's lambda reads bus, and it asks for the device path when
// called, not when the port is built.
struct SimHolder {
    BusSimulator bus;
    SerialPortAdapter port{[this](int) { return bus.devicePath(); }};
    bool started = bus.start();
};

struct SimWindow : SimHolder, WindowUnderTest {
    // Zero makes select() take the time-out from the baud rate, for example 50 at 9600, instead of
    // the 5 meant for scripted replies.
    SimWindow() : WindowUnderTest(port) { waitTime = 0; }
    QStringList sent() const { return bus.requestsSent(); }
};

} // namespace

void TestSettingsSim::limitsWriteThenClosingAsks()
{
    SimWindow f;
    QVERIFY(f.started);
    const TransmitterConfig t = transmitter(1);
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    const QStringList limits{"+080.0", "+060.0", "+060.0", "+020.0"};
    // limitval is indexed from 1 and the list from 0; the fifth limit is left out for the typed
    // entry below.
    for (int i = 1; i <= 4; ++i)
        ui.limitval[i]->setText(limits[i - 1]);
    ui.pubval->setText("+002.5");
    ui.Cmbolc->setCurrentIndex(3);
    ui.Cmboxs->setCurrentIndex(2);
    // The last limit is typed and left by the click on the button: checked, then written.
    ui.limitval[5]->clear();
    // The box must hold the focus before the click, or the click would not make it lose focus. The
    // bare "5" is then laid out with one decimal as "+005.0" before it is sent.
    f.focus(ui.limitval[5]);
    QTest::keyClicks(ui.limitval[5], "5");
    f.click(ui.Command5);

    QCOMPARE(f.boxes.count(), 0);
    QCOMPARE(f.sent(), QStringList({"$01LC3", "$01L1+080.0", "$01L2+060.0", "$01L3+060.0",
                                    "$01L4+020.0", "$01L5+005.0", "$01CV+002.5", "$01DS2"}));
    const TransmitterState s = f.bus.state(1);
    QCOMPARE(s.pattern, 3);
    QCOMPARE(s.subDisplay, 2);
    QCOMPARE(s.limits[4], QString("+005.0"));
    QCOMPARE(s.hysteresis, QString("+002.5"));
    QCOMPARE(ui.limitval[5]->text(), QString("+005.0"));
    QVERIFY(!f.port.isOpen());

    // Queued beforehand because the question comes up inside close(). It is asked since the values
    // were written but no store request, "WU", was sent.
    f.boxes.answer(Yes);
    f.window.close();
    QCOMPARE(f.boxTexts(), QStringList({"您还没有保存您做过的修改，您确定要退出吗？"}));
    QCOMPARE(f.boxes.last().icon, BoxIcon::Information);
    QVERIFY(!f.window.isVisible());
}

void TestSettingsSim::readBackChoicesAreWritten()
{
    SimWindow f;
    QVERIFY(f.started);
    TransmitterConfig t = transmitter(6);
    t.pattern = 2;
    t.subDisplay = 4;
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    MainForm &ui = f.ui();
    ui.Cmbolc->setCurrentIndex(5); // what the user picked before the refresh
    ui.cmdreload->click();
    QCOMPARE(ui.Cmbolc->currentIndex(), 2);
    QCOMPARE(ui.Cmboxs->currentIndex(), 4);
    QCOMPARE(ui.limitval[1]->text(), QString("+090.0"));
    // Drops the read-back's requests so that positions count from the write: 0 is "LC", 1 to 5 the
    // limits, 6 "CV" and 7 "DS".
    f.bus.clearLog();
    ui.Command5->click();
    QCOMPARE(f.sent().value(0), QString("$06LC2"));
    QCOMPARE(f.sent().value(7), QString("$06DS4"));
}

void TestSettingsSim::untouchedValuesGoOutAsReadBack()
{
    // The transmitter answers without sign or decimals: a box nobody touched sends what the
    // read-back put there, not a re-laid-out text.
    SimWindow f;
    QVERIFY(f.started);
    TransmitterConfig t = transmitter(7);
    t.limits = {"80", "60", "60", "20", "10"};
    t.hysteresis = QStringLiteral("1");
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    MainForm &ui = f.ui();
    ui.cmdreload->click();
    QCOMPARE(ui.limitval[1]->text(), QString("80"));
    f.bus.clearLog();
    ui.Command5->click();
    QCOMPARE(f.boxes.count(), 0);
    // Skips the leading "LC" request and compares the five limits and the hysteresis.
    QCOMPARE(f.sent().mid(1, 6),
             QStringList({"$07L180", "$07L260", "$07L360", "$07L420", "$07L510", "$07CV1"}));
    QCOMPARE(f.bus.state(7).limits[0], QString("80"));
}

// Each row holds the object name of a write button, which the test looks up with findChild; the
// test body runs once per row.
void TestSettingsSim::unknownDecimalsRefuseTheWrite_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("limits") << "Command5";
    QTest::newRow("output range") << "Command4";
}

void TestSettingsSim::unknownDecimalsRefuseTheWrite()
{
    // The search's "DP" went unanswered (the user chose Ignore): the values cannot be laid
    // out, and "+1.400" must not go out as "+0001".
    QFETCH(QString, button);
    SimWindow f;
    QVERIFY(f.started);
    TransmitterConfig t = transmitter(3);
    t.decimals = 3;
    t.range = QStringLiteral("1.6");
    t.outLow = QStringLiteral("+0.000");
    t.outHigh = QStringLiteral("+1.600");
    t.limits = {"+1.400", "+1.200", "+0.800", "+0.400", "+0.200"};
    t.hysteresis = QStringLiteral("+0.010");
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    // Has to follow seedOne, which fills this cell with "3". Only the table cell is emptied here;
    // the DecPlaces that select() set is left alone.
    f.state().TransTable.cell(Decimals, 3).clear();
    MainForm &ui = f.ui();
    ui.cmdreload->click();
    QCOMPARE(ui.limitval[1]->text(), QString("+1.400"));
    QCOMPARE(f.boxes.count(), 0);
    f.bus.clearLog();
    f.window.findChild<QPushButton *>(button)->click();
    QCOMPARE(f.boxTexts(), QStringList({"未能读出当前变送器的小数点位数，请重新搜索后再写入！"}));
    QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QCOMPARE(f.sent(), QStringList());
    QCOMPARE(f.bus.state(3).limits[0], QString("+1.400"));
    QCOMPARE(ui.limitval[1]->text(), QString("+1.400"));
    QVERIFY(!f.state().ActionBusy);
}

void TestSettingsSim::storeThenClosingAsksNothing()
{
    SimWindow f;
    QVERIFY(f.started);
    const TransmitterConfig t = transmitter(2);
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    ui.txtpl[0]->setText("+010.0");
    ui.txtpl[1]->setText("+090.0");
    ui.Command4->click();
    QCOMPARE(f.bus.state(2).outLow, QString("+010.0"));
    QVERIFY(!f.state().SettingsSaved);
    // Runs the event loop until the write has finished, since ActionBusy can still be set when the
    // click returns; the store is started only after that.
    QTRY_VERIFY(!f.state().ActionBusy);
    f.boxes.answer(Ok);
    ui.Cmdft->click();
    QCOMPARE(f.sent(), QStringList({"$02OL+010.0", "$02OH+090.0", "$02WU"}));
    QCOMPARE(f.boxTexts(),
             QStringList({"您确认要将现已设定的参数保存到变送器吗？", "已成功写入！"}));
    // Forgets the two boxes of the store, so the count below covers closing alone.
    f.boxes.clear();
    f.window.close();
    QCOMPARE(f.boxes.count(), 0);
    QVERIFY(!f.window.isVisible());
}

void TestSettingsSim::trimPressureAndTemperature()
{
    SimWindow f;
    QVERIFY(f.started);
    TransmitterConfig pressure = transmitter(1);
    pressure.zeroTrim = 5;
    TransmitterConfig temperature = transmitter(2, 9600, "T5500110");
    temperature.zeroTrim = 5;
    f.bus.addTransmitter(pressure);
    f.bus.addTransmitter(temperature);
    // Both transmitters are in the table from the start; select() then switches between them and
    // sets TrimNeedsRead, which is why each first click reads "ZF" and "FF" before it writes.
    f.add(seedFor(pressure));
    f.add(seedFor(temperature, "KVT550"));
    MainForm &ui = f.ui();

    f.select(seedFor(pressure));
    int ticks = 0; // the window handles its events during the pauses
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    QElapsedTimer clock;
    clock.start();
    ui.cmdwt[0]->click(); // three 1.5 s pauses: after each read, then after the step
    QVERIFY(clock.elapsed() >= 3 * 1500);
    // A 100 ms timer could fire about 45 times in 4.5 s; asking for 30 leaves room for delays yet
    // would fail if the pauses blocked the event loop.
    QVERIFY(ticks >= 30);
    ticker.stop();
    QCOMPARE(f.sent(), QStringList({"$01ZF", "$01FF", "$01ZF+0006"}));
    QCOMPARE(f.bus.state(1).zeroTrim, 6);
    QTRY_VERIFY(!f.state().ActionBusy);

    f.bus.clearLog();
    f.select(seedFor(temperature, "KVT550"));
    ui.cmdwt[0]->click();
    // The step depends on the transmitter: the pressure one went from 5 to 6, this one goes from 5
    // to 7, and the other button takes it back to 5.
    QCOMPARE(f.sent(), QStringList({"$02ZF", "$02FF", "$02ZF+0007"}));
    QCOMPARE(f.bus.state(2).zeroTrim, 7);
    QTRY_VERIFY(!f.state().ActionBusy);
    ui.cmdwt[1]->click();
    QCOMPARE(f.sent().last(), QString("$02ZF+0005"));
    // The pressure transmitter keeps its 6, so the later trims reached only the selected address.
    QCOMPARE(f.bus.state(1).zeroTrim, 6);
}

void TestSettingsSim::addressChange_data()
{
    QTest::addColumn<int>("to");
    QTest::newRow("free") << 12;
    QTest::newRow("occupied") << 1;
}

void TestSettingsSim::addressChange()
{
    QFETCH(int, to);
    SimWindow f;
    QVERIFY(f.started);
    const TransmitterConfig other = transmitter(1, 9600);
    const TransmitterConfig moved = transmitter(5, 9600);
    f.bus.addTransmitter(other);
    f.bus.addTransmitter(moved);
    f.add(seedFor(other));
    f.add(seedFor(moved));
    f.select(seedFor(moved));
    MainForm &ui = f.ui();
    // Index 0 stands for address 1, hence the minus one.
    ui.setadco->setCurrentIndex(to - 1);
    ui.Command2->click();

    QCOMPARE(f.sent().value(0), "$05AD" + twoDigits(to));
    QCOMPARE(f.sent().value(1), "$" + twoDigits(to) + "AD"); // re-selected: read back anew
    QCOMPARE(ui.txtad->text(), twoDigits(to));
    QVERIFY(!f.bus.state(5).present);
    // Searched by identity because in the "occupied" row two transmitters end up at address 1,
    // where the address alone would not tell them apart.
    int movedTo = 0;
    for (const TransmitterState &s : f.bus.transmitters())
        if (s.identity == "000005") movedTo = s.address;
    QCOMPARE(movedTo, to);
    const TransTable &table = f.state().TransTable;
    QVERIFY(!table.occupied(5));
    // The table has one entry per address, so in the "occupied" row the moved transmitter replaces
    // the other one there, while the address list still shows two lines.
    QCOMPARE(table.cell(Ident, to), QString("000005"));
    QCOMPARE(ui.Comboad->count(), 2);
    QCOMPARE(ui.Comboad->currentData().toInt(), to);
    QCOMPARE(ui.Comboad->currentText(),
             twoDigits(to) + "  000005  KVQ21  表压  9600  100kPa  4-20mADC  Ver2.01");
    QCOMPARE(ui.Comboad->currentIndex(), 1); // "12 …" after "01 …"; a new "01 …" line after the old
    QVERIFY(!f.state().SettingsSaved);
}

void TestSettingsSim::baudChange()
{
    SimWindow f;
    QVERIFY(f.started);
    const TransmitterConfig t = transmitter(3, 9600);
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    MainForm &ui = f.ui();
    ui.setbdco->setCurrentIndex(4);
    ui.Command3->click();
    QVERIFY(!f.exit.ended());
    QCOMPARE(f.sent().mid(0, 2), QStringList({"$03BD4", "$03BD"}));
    // The change itself goes out at the old rate and the read that confirms it at the new one.
    QCOMPARE(f.bus.requestBauds().mid(0, 2), QList<int>({9600, 19200}));
    QCOMPARE(f.sent().value(2), QString("$03AD")); // re-selected: read back at the new rate
    QCOMPARE(f.bus.requestBauds().value(2), 19200);
    QCOMPARE(f.bus.state(3).baud, 19200);
    QCOMPARE(ui.txtbd->text(), QString("19200"));
    QCOMPARE(f.port.line().text(), QString("19200,n,8,1"));
    QCOMPARE(f.state().WaitTime, 40);
    QCOMPARE(ui.Comboad->currentText(),
             QString("03  000003  KVQ21  表压  19200  100kPa  4-20mADC  Ver2.01"));
    QCOMPARE(f.boxes.count(), 0);
}

void TestSettingsSim::factoryRestore()
{
    SimWindow f;
    QVERIFY(f.started);
    TransmitterConfig t = transmitter(4);
    f.bus.addTransmitter(t);
    f.seedOne(seedFor(t));
    MainForm &ui = f.ui();
    const QStringList limits{"+095.0", "+070.0", "+050.0", "+030.0", "+010.0"};
    for (int i = 1; i <= 5; ++i)
        ui.limitval[i]->setText(limits[i - 1]);
    ui.pubval->setText("+001.0");
    ui.Command5->click(); // no pattern or sub-display shown: those stay
    QCOMPARE(f.bus.state(4).limits[0], QString("+095.0"));
    QTRY_VERIFY(!f.state().ActionBusy);
    f.bus.clearLog();
    // One answer for the question before the restore, one for the notice after it that leads to
    // the new search.
    f.boxes.answer(Ok);
    f.boxes.answer(Ok);
    // The new search is stopped after its first probe, which shows it started.
    std::atomic<bool> probed = false;
    // The command letters sit at positions 3 and 4, after "$" and two address digits. The exchange
    // lets only the first "AD" queue a click, and the queued call runs it in the button's own
    // thread, whichever thread the observer is called from.
    f.bus.setWireObserver([&](const WireEntry &entry) {
        if (entry.request.mid(3, 2) == "AD" && !probed.exchange(true))
            QMetaObject::invokeMethod(ui.cmdstop, &QPushButton::click, Qt::QueuedConnection);
    });
    ui.Cmdld->click();
    QCOMPARE(f.sent().value(0), QString("$04LD"));
    // The observer refers to probed, a local declared after f and so destroyed before the bus; it
    // is removed before that can matter.
    f.bus.setWireObserver({});
    QCOMPARE(f.sent().value(1), QString("$01AD"));
    // The search was stopped at address 1, where no transmitter sits, so the list stays empty even
    // though one is present at 4.
    QCOMPARE(ui.Comboad->count(), 0);
    // Back from "+095.0" to the value the transmitter was put on the bus with.
    QCOMPARE(f.bus.state(4).limits[0], QString("+090.0"));
    QCOMPARE(f.boxTexts().mid(0, 2), QStringList({"您确认要将变送器恢复到出厂时的状态吗？",
                                                  "已经成功恢复工厂参数！确认后将重新进行搜索。"}));
}

QTEST_MAIN(TestSettingsSim)
#include "tst_settings_sim.moc"
