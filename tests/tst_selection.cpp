/*
 * Drives the main window against a scripted port, with recorded message boxes and exits, and
 * checks which frames go out and what the labels, timer and button show afterwards. A test that
 * needs the window builds a Fixture and calls its select(), which fills one table row, queues the
 * read-back replies, picks the entry and then empties the port's log of written frames. From there
 * the test queues replies or silences, triggers a poll, a selection or a click, and compares the
 * log with buildFrame() output. Replies have to be queued before the call that reads them. Timer1
 * can also start a poll whenever events are handled, so a test calls pollTick() directly or waits
 * on purpose.
 */
#include "bussearch.h"
#include "commandset.h"
#include "frame.h"
#include "mainwindow.h"
#include "selection.h"
#include "testdoubles.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Picking a transmitter: the live display's layout by model family and channel count, the
// polling cycle on the wire, the collect button, and the guards that keep a second
// transaction off the port.
class TestSelection : public QObject
{
    Q_OBJECT
private slots:
    void layoutAndPolling_data();
    void layoutAndPolling();
    void difference_data();
    void difference();
    void timerDrivesPolling();
    void ignoredReadingKeepsPolling();
    void tickDuringOpenPromptStartsNothing();
    void pickingTheSameEntryAgainSelectsAgain();
    void selectionWaitsForPortHeldByAction();
    void collectButton();
    void pollingPortThatCannotBeOpened();
};

namespace
{
// Builds a healthy answer: the checksum covers address and data, but not the leading "*" or the
// closing carriage return.
QByteArray reply(const QByteArray &address, const QByteArray &data)
{
    const QByteArray body = address + data;
    return "*" + body + checksumText(body) + "\r";
}

// The log expected for a list of codes, in the order given: address 01 with RP0 becomes
// buildFrame("$01RP0").
QList<QByteArray> frames(const QByteArray &address, const QStringList &codes)
{
    QList<QByteArray> out;
    for (const QString &c : codes)
        out << buildFrame("$" + address + c.toLatin1());
    return out;
}

// Members are built in this order and destroyed in reverse, so port, boxes and exit outlive the
// window that was handed them; ui refers into the window and has to stay after it.
struct Fixture {
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, AppSettings::defaults()};
    MainForm &ui = window.ui();

    Fixture() { window.load(); }

    // Lists a transmitter at 01 (19200 baud) as the search would, and selects it with a
    // healthy read-back.
    void select(const QString &model, const QString &channels)
    {
        TransTable &t = window.state().TransTable;
        t.cell(Addr, 1) = "01";
        t.cell(Baud, 1) = "19200";
        t.cell(Unit, 1) = "kPa";
        t.cell(Model, 1) = model;
        t.cell(Signal, 1) = "4-20mADC";
        t.cell(Decimals, 1) = "2";
        t.cell(NumLayout, 1) = "00.00";
        t.cell(Channels, 1) = channels;
        addAddressListEntry(ui.Comboad, searchListLine(t, 1), 1);
        scriptReadBack(model);
        window.selectEntry(0);
        // On failure QVERIFY returns from select() alone; a caller that must not go on has to ask
        // QTest::currentTestFailed().
        QVERIFY(!exit.ended());
        // Drops the read-back frames, so later comparisons see just the traffic of the step under
        // test.
        port.written.clear();
    }
    // Queues the replies of one selection in the order the requests go out: four for AD, BD, OL
    // and OH, then eight more for the pressure family, 12 in all. Needed before each selection
    // that is to succeed.
    void scriptReadBack(const QString &model)
    {
        for (const char *d : {"01", "4", "0", "100"})
            port.reply(reply("01", d));
        if (familyOf(model) == ModelFamily::Pressure)
            for (const char *d : {"1", "2", "3", "4", "5", "0", "0", "0"})
                port.reply(reply("01", d));
    }
};

// isHidden() looks at the label's own state; isVisible() would also depend on its parents being on
// screen.
bool shown(QLabel *l)
{
    return !l->isHidden();
}
} // namespace

// Requests run channel by channel, pressure before temperature, as the KVT500 row shows. The flag
// p2 covers the second pressure and the difference together. In the last row two channels are
// listed, yet RP0 alone is asked for.
void TestSelection::layoutAndPolling_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("p2");
    QTest::addColumn<bool>("t1");
    QTest::addColumn<bool>("t2");
    QTest::addColumn<bool>("contr");
    QTest::newRow("KVQ21 one channel")
        << "KVQ21"
        << "1" << QStringList{"RP0"} << false << false << false << true;
    QTest::newRow("KVQ35SL two channels")
        << "KVQ35SL"
        << "2" << QStringList{"RP0", "RP1"} << true << false << false << true;
    QTest::newRow("KVT550 one channel")
        << "KVT550"
        << "1" << QStringList{"RP0", "RT0"} << false << true << false << false;
    QTest::newRow("KVT500 two channels")
        << "KVT500"
        << "2" << QStringList{"RP0", "RT0", "RP1", "RT1"} << true << true << true << false;
    QTest::newRow("other model, two channels")
        << "Z123"
        << "2" << QStringList{"RP0"} << false << false << false << false;
}

void TestSelection::layoutAndPolling()
{
    QFETCH(QString, model);
    QFETCH(QString, channels);
    QFETCH(QStringList, requests);
    QFETCH(bool, p2);
    QFETCH(bool, t1);
    QFETCH(bool, t2);
    QFETCH(bool, contr);

    Fixture f;
    MainForm &ui = f.ui;
    // Stale state of an earlier selection must not survive the new layout.
    ui.frmcontr->show();
    for (QLabel *l : {ui.lbl_press[1], ui.lbl_temp[1], ui.lbl_tempunit[0]})
        l->show();
    f.select(model, channels);
    if (QTest::currentTestFailed()) return;

    QVERIFY(!ui.frm_dis1->isHidden());
    QCOMPARE(f.window.state().CurModel, model);
    QCOMPARE(f.window.SelectedAddress(), QString("01"));
    QVERIFY(f.window.state().TrimNeedsRead);
    QVERIFY(shown(ui.lbl_style[0]) && shown(ui.lbl_press[0]) && shown(ui.lbl_unit[0]));
    // Index 1 is the second pressure and index 2 the difference, which makes no sense without it,
    // so both appear or vanish together.
    for (int i : {1, 2}) {
        QCOMPARE(shown(ui.lbl_style[i]), p2);
        QCOMPARE(shown(ui.lbl_press[i]), p2);
        QCOMPARE(shown(ui.lbl_unit[i]), p2);
    }
    // The && and || checks together demand that the three labels agree: with t1 false, || catches
    // a single label left showing; with t1 true, && catches a single one missing.
    QCOMPARE(shown(ui.lblt[0]) && shown(ui.lbl_temp[0]) && shown(ui.lbl_tempunit[0]), t1);
    QCOMPARE(shown(ui.lblt[0]) || shown(ui.lbl_temp[0]) || shown(ui.lbl_tempunit[0]), t1);
    QCOMPARE(shown(ui.lblt[1]) && shown(ui.lbl_temp[1]) && shown(ui.lbl_tempunit[1]), t2);
    QCOMPARE(shown(ui.lblt[1]) || shown(ui.lbl_temp[1]) || shown(ui.lbl_tempunit[1]), t2);
    QCOMPARE(!ui.frmcontr->isHidden(), contr);

    const QMap<QString, QByteArray> readings{
        {"RP0", "12.50"}, {"RP1", "2.25"}, {"RT0", "+21.5"}, {"RT1", "-3.0"}};
    // Nothing in a reply names the code it answers, so the queue has to follow the request order
    // exactly.
    for (const QString &code : requests)
        f.port.reply(reply("01", readings[code]));
    f.window.selection().pollTick();
    QCOMPARE(f.port.written, frames("01", requests));
    QVERIFY(!f.port.isOpen());
    QCOMPARE(ui.lbl_press[0]->text(), QString("12.50"));
    if (requests.contains("RT0")) QCOMPARE(ui.lbl_temp[0]->text(), QString("+21.5"));
    if (requests.contains("RT1")) QCOMPARE(ui.lbl_temp[1]->text(), QString("-3.0"));
    if (requests.contains("RP1")) {
        QCOMPARE(ui.lbl_press[1]->text(), QString("2.25"));
        // No request fetches this value; it is worked out from the two readings, 12.50 - 2.25 =
        // 10.25.
        QCOMPARE(ui.lbl_press[2]->text(), QString("10.25"));
    }
}

void TestSelection::difference_data()
{
    QTest::addColumn<QString>("p1");
    QTest::addColumn<QString>("p2");
    QTest::addColumn<QString>("shown");
    QTest::newRow("example") << "12.50"
                             << "2.25"
                             << "10.25";
    // The result is formatted afresh: the sign and the trailing zeros of the inputs do not carry
    // over, giving "0" and not "+0.000".
    QTest::newRow("equal") << "+1.600"
                           << "+1.600"
                           << "0";
    QTest::newRow("negative") << "-1.5"
                              << "2"
                              << "-3.5";
    QTest::newRow("single precision") << "0.1"
                                      << "0.3"
                                      << "-0.2";
    // 1234.567 - 0.0001 is 1234.5669, which rounds back to 1234.567 at seven significant digits.
    QTest::newRow("seven digits") << "1234.567"
                                  << "0.0001"
                                  << "1234.567";
    // A side that is empty or not a number gives an empty text, never a difference against zero.
    QTest::newRow("first empty") << ""
                                 << "2.25"
                                 << "";
    QTest::newRow("second not a number") << "12.5"
                                         << "+@OVER"
                                         << "";
}

void TestSelection::difference()
{
    QFETCH(QString, p1);
    QFETCH(QString, p2);
    QFETCH(QString, shown);
    QCOMPARE(pressureDifference(p1, p2), shown);
}

void TestSelection::timerDrivesPolling()
{
    Fixture f;
    f.select("KVQ21", "1");
    QVERIFY(f.ui.Timer1->isActive());
    QCOMPARE(f.ui.Timer1->interval(), 250);
    f.port.reply(reply("01", "+0.512"));
    // The wait handles events, so a tick has to start the cycle by itself. Later ticks may have
    // written more frames by then, hence the check of the first one alone.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui.lbl_press[0]->text(), QString("+0.512"), 2000);
    QCOMPARE(f.port.written.first(), buildFrame("$01RP0"));
}

void TestSelection::ignoredReadingKeepsPolling()
{
    Fixture f;
    f.select("KVQ35E", "2");
    // Otherwise a due tick could use up replies meant for the direct pollTick() calls.
    f.ui.Timer1->stop();
    f.ui.lbl_press[1]->setText("old");
    f.port.reply(reply("01", "5.5"));
    // RP0 is answered; RP1 then stays silent for its four attempts, which brings up the prompt.
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    f.boxes.answer(Ignore);
    f.window.selection().pollTick();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.ui.lbl_press[0]->text(), QString("5.5"));
    // The ignored reading must replace "old" with nothing, and without a second pressure there is
    // no difference to show.
    QCOMPARE(f.ui.lbl_press[1]->text(), QString());
    QCOMPARE(f.ui.lbl_press[2]->text(), QString());
    QVERIFY(!f.port.isOpen());

    // The next cycle asks for both channels again, and 5.5 - 0.5 gives "5".
    f.port.written.clear();
    f.port.reply(reply("01", "5.5"));
    f.port.reply(reply("01", "0.5"));
    f.window.selection().pollTick();
    QCOMPARE(f.port.written, frames("01", {"RP0", "RP1"}));
    QCOMPARE(f.ui.lbl_press[2]->text(), QString("5"));
}

void TestSelection::tickDuringOpenPromptStartsNothing()
{
    Fixture f;
    f.select("KVQ21", "1");
    QVERIFY(f.ui.Timer1->isActive());
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    // Starting at -1 makes the comparison with 4 fail if the prompt never appears.
    qsizetype writtenAtPrompt = -1;
    qsizetype writtenAfterWait = -1;
    bool guardedActionRefused = false;
    // Runs while the box is open, in the middle of the transaction. qWait() handles events, so
    // Timer1 can really fire here; an unchanged count shows that such a tick sends nothing.
    f.boxes.onShow = [&](const BoxRequest &) {
        writtenAtPrompt = f.port.written.size();
        QTest::qWait(700); // Timer1 falls due twice while the prompt is open
        writtenAfterWait = f.port.written.size();
        guardedActionRefused = !f.window.beginGuardedAction();
    };
    f.boxes.answer(Ignore);
    f.window.selection().pollTick();
    QCOMPARE(writtenAtPrompt, 4);
    QCOMPARE(writtenAfterWait, writtenAtPrompt);
    QVERIFY(guardedActionRefused);
    // The refusal must end with the cycle: no busy flag left, the port closed and the timer still
    // running.
    QVERIFY(!f.window.state().ActionBusy);
    QVERIFY(!f.port.isOpen());
    QVERIFY(f.ui.Timer1->isActive());
}

void TestSelection::pickingTheSameEntryAgainSelectsAgain()
{
    Fixture f;
    f.select("KVT580", "1");
    // Cleared by hand, so finding it set again proves that the selection ran.
    f.window.state().TrimNeedsRead = false;
    f.scriptReadBack("KVT580");
    // activated is emitted even when the index stays the same, which currentIndexChanged is not.
    emit f.ui.Comboad->activated(0); // the user picks the entry already shown
    QCOMPARE(f.port.written, frames("01", {"AD", "BD", "OL", "OH"}));
    QVERIFY(f.window.state().TrimNeedsRead);
}

void TestSelection::selectionWaitsForPortHeldByAction()
{
    Fixture f;
    f.select("KVQ21", "1");
    f.ui.frm_dis1->hide();
    f.port.open(); // an action pauses between its transactions with the port open
    const int opens = f.port.opens;
    f.scriptReadBack("KVQ21");
    // While the port is held the selection is put off as a whole: no frame, no further open, and
    // the display stays hidden.
    f.window.selectEntry(0);
    QVERIFY(f.port.written.isEmpty());
    QCOMPARE(f.port.opens, opens);
    QVERIFY(f.ui.frm_dis1->isHidden());

    f.port.close(); // the action ends
    // Nothing calls selectEntry() again: the postponed selection runs by itself while the wait
    // handles events. The 12 frames are the four common requests plus eight for the pressure
    // family.
    QTRY_COMPARE_WITH_TIMEOUT(f.port.written.size(), 12, 2000);
    QCOMPARE(f.port.written.first(), buildFrame("$01AD"));
    QVERIFY(!f.ui.frm_dis1->isHidden());
}

void TestSelection::collectButton()
{
    Fixture f;
    f.select("KVQ21", "1");
    // The caption names what the next click does: 采集停止 offers to stop the polling, 采集开启 to start
    // it.
    QCOMPARE(f.ui.cmdCollect->text(), QString("采集停止"));
    f.ui.cmdCollect->click();
    QCOMPARE(f.ui.cmdCollect->text(), QString("采集开启"));
    QVERIFY(!f.ui.Timer1->isActive());
    f.ui.cmdCollect->click();
    QCOMPARE(f.ui.cmdCollect->text(), QString("采集停止"));
    QVERIFY(f.ui.Timer1->isActive());

    // Another action restarts the polling without touching the caption; the next click then
    // leaves the polling running.
    f.ui.cmdCollect->click();
    // The caption now offers a start although the timer already runs. A click that toggled the
    // timer would stop it; the button goes by its caption instead.
    f.ui.Timer1->start();
    f.ui.cmdCollect->click();
    QCOMPARE(f.ui.cmdCollect->text(), QString("采集停止"));
    QVERIFY(f.ui.Timer1->isActive());
}

void TestSelection::pollingPortThatCannotBeOpened()
{
    Fixture f;
    f.select("KVQ21", "1");
    f.port.openFails = true;
    f.window.selection().pollTick();
    // Long enough for two more ticks of 250 ms, had the failed open left the timer running.
    QTest::qWait(600);
    QCOMPARE(f.boxes.count(), 1); // reported once, not four times a second
    QVERIFY(f.port.written.isEmpty());
    QVERIFY(!f.ui.Timer1->isActive());
    // The caption has to follow the stopped timer, so that the next click starts the polling
    // again.
    QCOMPARE(f.ui.cmdCollect->text(), QString("采集开启"));
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
