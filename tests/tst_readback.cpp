/*
 * Drives a MainWindow over a scripted port and checks both the request frames it writes and what
 * its widgets show afterwards. The window tests build a Fixture, put one transmitter into the
 * window's table and address list, prepare the port's answers or its failure, and then select
 * entry 0; two of them go on to click cmdreload. The port must be prepared before the selection,
 * because the exchange has finished by the time selectEntry returns and the checks follow at once.
 * The last two tests call rangeText, selectedWaitTime and signalEndsFor directly, without a
 * window.
 */
#include "bussearch.h"
#include "commandset.h"
#include "frame.h"
#include "mainwindow.h"
#include "readback.h"
#include "testdoubles.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

// Reading a selected transmitter's settings into the settings frames, on selection and by the
// refresh button: the requests on the wire and what the boxes, lists and labels show.
class TestReadBack : public QObject
{
    Q_OBJECT
private slots:
    void pressureModel();
    void temperatureModelStopsAfterRange();
    void refreshClicksListsAgainAndEmptyReplySelectsNothing();
    void repliesOutsideTheLists();
    void silentTransmitter();
    void portThatCannotBeOpened();
    // Qt Test pairs this slot with rangeLayout by its _data suffix: it fills the table and is not
    // run as a test itself.
    void rangeLayout_data();
    void rangeLayout();
    void waitTimeAndSignalTables();
};

namespace
{
// Builds one answer as the transmitter sends it. The checksum covers the address and data but not
// the leading "*", so reply("07", "3") is "*073", the checksum text and a carriage return.
QByteArray reply(const QByteArray &address, const QByteArray &data)
{
    const QByteArray body = address + data;
    return "*" + body + checksumText(body) + "\r";
}

// Builds the expected requests, one per code and in the given order, for comparison with
// everything the port recorded. For address 07 and code AD, buildFrame receives "$07AD".
QList<QByteArray> frames(const QByteArray &address, const QList<QByteArray> &codes)
{
    QList<QByteArray> out;
    for (const QByteArray &c : codes)
        out << buildFrame("$" + address + c);
    return out;
}

// One transmitter as the tests describe it. The address is a plain number because it serves both
// as the table index and, in two digits, as the text; model and channel count come out of
// typeWord.
struct Row {
    int address;
    QString baud, typeWord, unit, signal, decimals, layout;
};

// Member order matters: the window works on port, boxes and exit, so they are declared before it
// and outlive it, and ui refers into the window.
struct Fixture {
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, AppSettings::defaults()};
    MainForm &ui = window.ui();

    Fixture()
    {
        // Loading may already use the port and show messages, so the records are reset afterwards
        // and the counts in a test cover only its own steps.
        window.load();
        port.written.clear();
        port.opens = 0;
        boxes.clear();
    }
    // What the search would have left for one transmitter.
    void list(const Row &r)
    {
        TransTable &t = window.state().TransTable;
        const TypeWord type = decodeTypeWord(r.typeWord);
        t.cell(Addr, r.address) = twoDigits(r.address);
        t.cell(Baud, r.address) = r.baud;
        t.cell(Unit, r.address) = r.unit;
        t.cell(Model, r.address) = type.model;
        t.cell(Signal, r.address) = r.signal;
        t.cell(Decimals, r.address) = r.decimals;
        t.cell(NumLayout, r.address) = r.layout;
        t.cell(Channels, r.address) = QString::number(type.channels);
        // The list line is made from the table, so the cells above must be filled first.
        addAddressListEntry(ui.Comboad, searchListLine(t, r.address), r.address);
    }
    // Queues one answer per item. Answers are matched to requests by position alone, so the data
    // must stand in the order of the codes.
    void script(const QByteArray &address, const QList<QByteArray> &data)
    {
        for (const QByteArray &d : data)
            port.reply(reply(address, d));
    }
    QString panel(const char *key) { return window.panel(QString::fromLatin1(key))->text(); }
};

// The full request order for the pressure models used here. A position in this list is also the
// position of its answer: index 9 is DS, index 11 is LC.
const QList<QByteArray> pressureCodes{"AD", "BD", "OL", "OH", "L1", "L2",
                                      "L3", "L4", "L5", "DS", "CV", "LC"};
} // namespace

void TestReadBack::pressureModel()
{
    Fixture f;
    f.list({7, "9600", "Q21_0100", "kPa", "4-20mADC", "1", "000.0"});
    // The second answer, "3", is the code for 9600 baud, and the third and fourth are the range
    // ends, which the layout 000.0 turns into +000.0 and +100.0.
    f.script("07", {"07", "3", "0", "100", "+090.0", "+080.0", "+070.0", "+020.0", "+010.0", "2",
                    "+001.0", "3"});
    QSignalSpy clicks(&f.window, &MainWindow::listClicked);
    f.window.selectEntry(0);

    QCOMPARE(f.port.written, frames("07", pressureCodes));
    QCOMPARE(f.port.opens, 2); // AD … OH in one opening, the limits in a second
    QVERIFY(!f.port.isOpen());
    QCOMPARE(f.port.settings(), QString("9600,n,8,1"));
    QCOMPARE(f.window.state().WaitTime, 50);
    QCOMPARE(f.window.state().DecPlaces, qint16(1));
    QCOMPARE(f.panel("bps"), QString("波特率：9600"));
    QCOMPARE(f.panel("address"), QString("地址：07"));
    QCOMPARE(f.ui.txtad->text(), QString("07"));
    QCOMPARE(f.ui.setadco->currentText(), QString("07"));
    QCOMPARE(f.ui.txtbd->text(), QString("9600"));
    QCOMPARE(f.ui.setbdco->currentText(), QString("9600"));
    QCOMPARE(f.ui.txtpl[0]->text(), QString("+000.0"));
    QCOMPARE(f.ui.txtpl[1]->text(), QString("+100.0"));
    QCOMPARE(f.ui.Label16->text(), QString("4.000"));
    QCOMPARE(f.ui.Label17->text(), QString("20.000"));
    QCOMPARE(f.ui.Label18->text(), QString("mA"));
    QCOMPARE(f.ui.Label19->text(), QString("mA"));
    for (QLabel *unit : f.ui.lbl_unit)
        QCOMPARE(unit->text(), QString("kPa"));
    const QStringList limits{"+090.0", "+080.0", "+070.0", "+020.0", "+010.0"};
    // limitval is used from index 1 and the expected texts from 0, so limitval[1] holds the answer
    // to L1.
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(f.ui.limitval[i]->text(), limits[i - 1]);
    QCOMPARE(f.ui.pubval->text(), QString("+001.0"));
    QCOMPARE(f.ui.Cmboxs->currentIndex(), 2);
    QCOMPARE(f.ui.Cmbolc->currentIndex(), 3);
    // One click for each list whose position was read, in request order: DS sets Cmboxs before LC
    // sets Cmbolc.
    QCOMPARE(clicks.size(), 2);
    QCOMPARE(clicks[0][0].value<QComboBox *>(), f.ui.Cmboxs);
    QCOMPARE(clicks[1][0].value<QComboBox *>(), f.ui.Cmbolc);
    QVERIFY(!f.ui.frmcontr->isHidden());
    QVERIFY(f.ui.Timer1->isActive());
    QCOMPARE(f.boxes.count(), 0);
}

void TestReadBack::temperatureModelStopsAfterRange()
{
    Fixture f;
    f.list({12, "2400", "T5500400", "MPa", "0-5VDC", "2", "00.00"});
    // Marker text, so that a write to the limit boxes would show even if it only emptied them.
    for (int i = 1; i <= 5; ++i)
        f.ui.limitval[i]->setText("untouched");
    // Four answers are enough, since this model is asked for nothing after OH.
    f.script("12", {"12", "1", "-5.5", "1600"});
    QSignalSpy clicks(&f.window, &MainWindow::listClicked);
    f.window.selectEntry(0);

    QCOMPARE(f.port.written, frames("12", {"AD", "BD", "OL", "OH"}));
    QCOMPARE(f.port.opens, 1);
    QCOMPARE(f.window.state().WaitTime, 150); // not the search's 140
    QCOMPARE(f.port.settings(), QString("2400,n,8,1"));
    QCOMPARE(f.ui.txtbd->text(), QString("2400"));
    QCOMPARE(f.ui.txtpl[0]->text(), QString("-05.50"));
    QCOMPARE(f.ui.txtpl[1]->text(), QString("+1600.00"));
    QCOMPARE(f.ui.Label16->text(), QString("0.000"));
    QCOMPARE(f.ui.Label17->text(), QString("5.000"));
    QCOMPARE(f.ui.Label18->text(), QString("V"));
    QCOMPARE(f.ui.lbl_unit[3]->text(), QString("MPa"));
    QCOMPARE(f.ui.limitval[3]->text(), QString("untouched"));
    QVERIFY(f.ui.frmcontr->isHidden());
    QCOMPARE(clicks.size(), 0);
    QVERIFY(f.ui.Timer1->isActive());
}

void TestReadBack::refreshClicksListsAgainAndEmptyReplySelectsNothing()
{
    Fixture f;
    f.list({3, "19200", "Q35E0110", "bar", "1-5VDC", "3", "0.000"});
    const QList<QByteArray> answers{"03", "4", "0", "1.6", "1", "1", "1", "1", "1", "2", "0", "3"};
    f.script("03", answers);
    f.window.selectEntry(0);
    QCOMPARE(f.ui.Cmbolc->currentIndex(), 3);

    // The same replies again: the lists do not move, but each read position is a click.
    f.port.written.clear();
    QSignalSpy clicks(&f.window, &MainWindow::listClicked);
    QList<QByteArray> again = answers;
    again[9] = ""; // "DS" answered with no data
    f.script("03", again);
    // Stopped by hand, because the selection had started it; only then does the active timer at
    // the end show that a successful refresh starts it again.
    f.ui.Timer1->stop();
    f.ui.cmdreload->click();
    QCOMPARE(f.port.written, frames("03", pressureCodes));
    QCOMPARE(f.ui.Cmboxs->currentIndex(), -1);
    QCOMPARE(f.ui.Cmbolc->currentIndex(), 3);
    // The empty DS answer clears the selection without a click, while LC reports one although its
    // list already stood at 3.
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks[0][0].value<QComboBox *>(), f.ui.Cmbolc);
    QCOMPARE(f.ui.txtpl[1]->text(), QString("+1.600"));
    QCOMPARE(f.ui.Label16->text(), QString("1.000"));
    QVERIFY(f.ui.Timer1->isActive());
}

void TestReadBack::repliesOutsideTheLists()
{
    Fixture f;
    f.list({5, "9600", "Q21_0010", "kPa", "", "0", "0000"});
    f.ui.Label16->setText("4.000"); // a previous transmitter's output ends stay
    // Baud code 9, the range start "x" and the list positions 8 and -1 have no match, while 12 is
    // valid and becomes +0012 in the layout 0000.
    f.script("05", {"05", "9", "x", "12", "1", "2", "3", "4", "5", "8", "0", "-1"});
    QSignalSpy clicks(&f.window, &MainWindow::listClicked);
    f.window.selectEntry(0);

    QCOMPARE(f.port.written.size(), pressureCodes.size()); // the read-back went on to the end
    QCOMPARE(f.ui.txtbd->text(), QString());
    QCOMPARE(f.ui.setbdco->currentIndex(), -1);
    QCOMPARE(f.ui.txtpl[0]->text(), QString()); // no number: no made-up value
    QCOMPARE(f.ui.txtpl[1]->text(), QString("+0012"));
    QCOMPARE(f.ui.Cmboxs->currentIndex(), -1);
    QCOMPARE(f.ui.Cmbolc->currentIndex(), -1);
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(f.ui.Label16->text(), QString("4.000"));
    QVERIFY(f.ui.Timer1->isActive());
    QCOMPARE(f.boxes.count(), 0);
}

void TestReadBack::silentTransmitter()
{
    Fixture f;
    f.list({7, "19200", "Q21_0100", "kPa", "4-20mADC", "1", "000.0"});
    f.port.silence();
    f.window.selectEntry(0);
    // The first unanswered request ends the read-back: no further code is sent and one message
    // appears.
    QCOMPARE(f.port.written, frames("07", {"AD"}));
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().text, QString("通讯中断，请检查线路或变送器是否正常工作。"));
    QCOMPARE(f.boxes.last().title, QString("错误信息"));
    QCOMPARE(f.boxes.last().icon, BoxIcon::None);
    QCOMPARE(f.boxes.last().buttons, int(Ok));
    QVERIFY(!f.port.isOpen());
    QVERIFY(f.ui.Timer1->isActive()); // the selection starts it itself

    // A refresh of a transmitter that stays silent leaves the live reading stopped.
    f.port.written.clear();
    f.port.silence();
    f.ui.cmdreload->click();
    QCOMPARE(f.port.written, frames("07", {"AD"}));
    QVERIFY(!f.ui.Timer1->isActive());
    QVERIFY(!f.exit.ended());
}

void TestReadBack::portThatCannotBeOpened()
{
    Fixture f;
    f.list({7, "19200", "Q21_0100", "kPa", "4-20mADC", "1", "000.0"});
    // Set after the Fixture has loaded the window, so the failure meets only the selection. Unlike
    // silence on an open port, it leaves Timer1 stopped.
    f.port.openFails = true;
    f.window.selectEntry(0);
    QVERIFY(f.port.written.isEmpty());
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains("无效或正在使用"));
    QVERIFY(!f.ui.Timer1->isActive());
    QVERIFY(!f.exit.ended());
}

void TestReadBack::rangeLayout_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << "0"
                          << "000.0"
                          << "+000.0";
    QTest::newRow("25") << "25"
                        << "000.0"
                        << "+025.0";
    // The layout sets a minimum width: four digits before the point are kept, although 000.0 has
    // room for three.
    QTest::newRow("more digits") << "1600"
                                 << "000.0"
                                 << "+1600.0";
    // The sign does not count towards the width, so three digits still follow it.
    QTest::newRow("negative") << "-5.5"
                              << "000.0"
                              << "-005.5";
    // A tie at the last kept place rounds up. 1.2345 has no exact binary form, so formatting the
    // double directly could give 1.234 instead.
    QTest::newRow("rounded") << "1.2345"
                             << "0.000"
                             << "+1.235";
    QTest::newRow("no decimals") << "+0100"
                                 << "0000"
                                 << "+0100";
    QTest::newRow("empty") << ""
                           << "000.0"
                           << "";
    QTest::newRow("not a number") << "1.2.3"
                                  << "000.0"
                                  << "";
}

void TestReadBack::rangeLayout()
{
    // The fetched names must match the column names above. Inside this function the local reply
    // hides the helper of the same name.
    QFETCH(QString, reply);
    QFETCH(QString, layout);
    QFETCH(QString, shown);
    QCOMPARE(rangeText(reply, layout), shown);
}

void TestReadBack::waitTimeAndSignalTables()
{
    const QList<std::pair<QString, int>> waits{
        {"19200", 40}, {"9600", 50}, {"4800", 80}, {"2400", 150}, {"1200", 250}};
    // The wait grows as the baud rate falls; a rate outside the table gives an empty optional, not
    // a default.
    for (const auto &[baud, ms] : waits)
        QCOMPARE(selectedWaitTime(baud), std::optional<int>(ms));
    QVERIFY(!selectedWaitTime("38400"));
    QVERIFY(!selectedWaitTime(""));

    QCOMPARE(signalEndsFor("0-10mADC")->high, QString("10.000"));
    QCOMPARE(signalEndsFor("0-20mADC")->low, QString("0.000"));
    QCOMPARE(signalEndsFor("0-20mADC")->high, QString("20.000"));
    QCOMPARE(signalEndsFor("1-5VDC")->unit, QString("V"));
    // A signal text without a table entry yields no value, which is why repliesOutsideTheLists
    // finds the old Label16 text still in place.
    QVERIFY(!signalEndsFor("???"));
    QVERIFY(!signalEndsFor(""));
}

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included here, after
// the class.
QTEST_MAIN(TestReadBack)
#include "tst_readback.moc"
