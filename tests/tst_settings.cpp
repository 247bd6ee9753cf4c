/*
 * Checks the main window's write actions against a scripted transmitter. A test seeds the
 * transmitter table through SettingsWindow, queues the replies and the answers to message boxes,
 * clicks a control and compares the frames sent. The queueing has to come first, because the whole
 * exchange runs inside the click. Afterwards the tests look at what the action left behind: the
 * boxes and lists, SettingsSaved for changes not yet stored, and ActionBusy, which blocks further
 * writes for a short time after an action. Another write therefore has to wait until ActionBusy
 * clears.
 */
#include "addressbaud.h"
#include "analogoutput.h"
#include "controllimits.h"
#include "tst_settings_fixture.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

// The settings frames' write actions on the window, against a scripted transmitter: what goes
// on the wire, what the boxes and lists show afterwards, the messages and the flags.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void helpers();

    void limitsWriteSequenceAndEchoes();
    void limitsOrderRefused_data();
    void limitsOrderRefused();
    void limitsWithoutListSelection();
    void limitsIgnoredAndAborted();
    void secondClickWhileBusyDoesNothing();

    void rangeWrite();
    void trimTemperatureModelAndReselection();
    void trimReadFails();

    void addressChange_data();
    void addressChange();
    void baudChange();
    void baudChangeFails_data();
    void baudChangeFails();

    void store_data();
    void store();
    void storeCancelled();
    void zero();
    void factoryRestore_data();
    void factoryRestore();
    void reservedAreaWrite();

    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
};

// Covers the functions behind the buttons without a window, so a fault in a format or an order
// check shows here before the longer tests.
void TestSettings::helpers()
{
    // Equal neighbours are allowed: 60 after 60 still counts as descending, while 70 after 60 is
    // rising.
    QCOMPARE(checkLimitOrder({"+080.0", "+060.0", "+060.0", "+020.0", "+010.0"}),
             LimitOrder::Descending);
    QCOMPARE(checkLimitOrder({"+080.0", "+060.0", "+070.0", "+020.0", "+010.0"}),
             LimitOrder::Rising);
    // A box that is no number decides the result before the order is looked at.
    QCOMPARE(checkLimitOrder({"+080.0", "", "+070.0", "+020.0", "+010.0"}), LimitOrder::NotNumbers);
    // Trims travel as a sign and four digits, zero with a plus. trimValue() goes the other way and
    // drops the padding, so "-0001" becomes "-1".
    QCOMPARE(trimArgument(6), QString("+0006"));
    QCOMPARE(trimArgument(0), QString("+0000"));
    QCOMPARE(trimArgument(-1), QString("-0001"));
    QCOMPARE(trimArgument(-12), QString("-0012"));
    QCOMPARE(trimValue("+0006"), std::optional<QString>("6"));
    QCOMPARE(trimValue("-0001"), std::optional<QString>("-1"));
    // Replies that are no number give no value, so that a trim is never computed from them.
    QVERIFY(!trimValue(""));
    QVERIFY(!trimValue("OK"));
    // Step per click and pause depend on the model: 1 and 1500 ms for the KVQ35E, 2 and 50 ms for
    // the KVT580.
    QCOMPARE(trimPaceFor("KVQ35E").step, 1);
    QCOMPARE(trimPaceFor("KVQ35E").pauseMs, 1500);
    QCOMPARE(trimPaceFor("Z123").pauseMs, 1500);
    QCOMPARE(trimPaceFor("KVT580").step, 2);
    QCOMPARE(trimPaceFor("KVT580").pauseMs, 50);
    // The reply is compared as a number, so a leading zero does not matter.
    QVERIFY(baudConfirmed("4", 4));
    QVERIFY(baudConfirmed("04", 4));
    QVERIFY(!baudConfirmed("3", 4));
    QVERIFY(!baudConfirmed("", 0)); // an empty reply never confirms, not even 1200 baud
}

// Fills the five limit boxes and the hysteresis. limitval is numbered from 1 and the list from 0;
// a list that is too short leaves the remaining boxes empty.
static void fillLimits(MainForm &ui, const QStringList &values, const QString &hysteresis)
{
    for (int i = 1; i <= 5; ++i)
        ui.limitval[i]->setText(values.value(i - 1));
    ui.pubval->setText(hysteresis);
}

// One click sends eight frames in a fixed order: the alarm pattern, limits 1 to 5, the hysteresis
// and the sub-display. The list positions go into the frames as they are, so index 3 gives LC3 and
// index 0 gives DS0.
void TestSettings::limitsWriteSequenceAndEchoes()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    fillLimits(ui, {"+080.0", "+060.0", "+060.0", "+020.0", "+010.0"}, "+001.0");
    ui.Cmbolc->setCurrentIndex(3);
    ui.Cmboxs->setCurrentIndex(0);
    ui.Timer1->start();
    // One reply for each frame. The first two limits come back slightly different, 80.1 for 80.0
    // and 59.9 for 60.0, so the checks can tell the transmitter's value from the typed one.
    for (const char *echo : {"", "+080.1", "+059.9", "+060.0", "+020.0", "+010.0", "+001.0", ""})
        f.answer(echo);

    ui.Command5->click();
    QCOMPARE(f.sent(), QStringList({"$01LC3", "$01L1+080.0", "$01L2+060.0", "$01L3+060.0",
                                    "$01L4+020.0", "$01L5+010.0", "$01CV+001.0", "$01DS0"}));
    QCOMPARE(ui.limitval[1]->text(), QString("+080.1"));
    QCOMPARE(ui.limitval[2]->text(), QString("+059.9"));
    QCOMPARE(ui.pubval->text(), QString("+001.0"));
    QCOMPARE(f.port.opens, 2); // the start-up test, then one opening for all eight
    QVERIFY(!f.port.isOpen());
    QVERIFY(!f.state().SettingsSaved);
    QVERIFY(ui.Timer1->isActive());
    // The exchange is over but the flag is still set. It clears by itself a little later, which
    // the next line waits for.
    QVERIFY(f.state().ActionBusy);
    QTRY_VERIFY(!f.state().ActionBusy);
    QCOMPARE(f.boxes.count(), 0);

    // Closing after a write asks; No keeps the window.
    QVERIFY(f.showWindow());
    // The answer is queued before close(), as the question is asked and answered within that call.
    f.boxes.answer(No);
    f.window.close();
    QCOMPARE(f.boxTexts(), QStringList({"您还没有保存您做过的修改，您确定要退出吗？"}));
    QVERIFY(f.window.isVisible());
}

void TestSettings::limitsOrderRefused_data()
{
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<QString>("message");
    QTest::newRow("third above second")
        << QStringList{"+080.0", "+060.0", "+070.0", "+020.0", "+010.0"}
        << "限值不符合由大到小的原则，请重新输入！";
    QTest::newRow("empty box") << QStringList{"+080.0", "+060.0", "", "+020.0", "+010.0"}
                               << "您输入的数值不合规范或超出有效范围，请检查后重新输入！";
}

// The check comes before the port is touched: a refusal sends nothing, leaves the settings marked
// as saved and starts no hold-off.
void TestSettings::limitsOrderRefused()
{
    QFETCH(QStringList, limits);
    QFETCH(QString, message);
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    fillLimits(ui, limits, "+001.0");
    // Started by hand so that the check below can see the refused action leave it stopped. After a
    // completed write it is running again.
    ui.Timer1->start();
    ui.Command5->click();
    QCOMPARE(f.boxTexts(), QStringList({message}));
    QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QVERIFY(f.port.written.isEmpty());
    QVERIFY(!f.state().ActionBusy); // cleared at once: another write works right away
    QVERIFY(!ui.Timer1->isActive());
    QVERIFY(!ui.Timer4->isActive());
    QVERIFY(f.state().SettingsSaved);
    // Replies for the range write that follows, which goes through without waiting for ActionBusy.
    f.answer("");
    f.answer("");
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
    ui.Command4->click();
    QCOMPARE(f.port.written.size(), 2);
}

void TestSettings::limitsWithoutListSelection()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    fillLimits(ui, {"+080.0", "+060.0", "+060.0", "+020.0", "+010.0"}, "+001.0");
    // Chosen and then cleared, so the combo box passes through a real selection before it ends up
    // with none.
    ui.Cmbolc->setCurrentIndex(2);
    ui.Cmbolc->setCurrentIndex(-1); // a read-back that found no pattern
    ui.Cmboxs->setCurrentIndex(-1);
    // Six replies for six frames: the pattern and the sub-display drop out of the usual eight.
    for (int i = 0; i < 6; ++i)
        f.answer("+000.0");
    ui.Command5->click();
    // No pattern and no sub-display shown: those two settings are left as they are.
    QCOMPARE(f.sent(), QStringList({"$01L1+080.0", "$01L2+060.0", "$01L3+060.0", "$01L4+020.0",
                                    "$01L5+010.0", "$01CV+001.0"}));
}

// Two ways to go on when a limit is not answered. Ignore skips that one and continues with the
// next; Abort ends the program in the middle of the sequence.
void TestSettings::limitsIgnoredAndAborted()
{
    {
        SettingsWindow f;
        f.seedOne();
        MainForm &ui = f.ui();
        fillLimits(ui, {"+080.0", "+060.0", "+060.0", "+020.0", "+010.0"}, "+001.0");
        ui.Cmbolc->setCurrentIndex(0);
        ui.Cmboxs->setCurrentIndex(1);
        f.answer("");
        f.answer("+080.0");
        // A frame is sent up to four times before the user is asked, so four silences use up one
        // transaction.
        for (int i = 0; i < 4; ++i)
            f.port.silence(); // L2 goes unanswered; the user ignores it
        for (const char *echo : {"+060.0", "+020.0", "+010.0", "+001.0", ""})
            f.answer(echo);
        f.boxes.answer(Ignore);
        ui.Command5->click();
        // LC and L1 once, L2 four times, then L3, L4, L5, CV and DS make 2 + 4 + 5 = 11 frames.
        QCOMPARE(f.sent().size(), 11);
        QCOMPARE(f.sent().last(), QString("$01DS1"));
        // The ignored limit shows the empty reply, and the limit after it has its own echo, so the
        // replies have not slipped by one place.
        QCOMPARE(ui.limitval[2]->text(), QString());
        QCOMPARE(ui.limitval[3]->text(), QString("+060.0"));
    }
    {
        SettingsWindow f;
        f.seedOne();
        MainForm &ui = f.ui();
        fillLimits(ui, {"+080.0", "+060.0", "+060.0", "+020.0", "+010.0"}, "+001.0");
        ui.Cmbolc->setCurrentIndex(0);
        // The one reply is for LC0. L1 then finds none on any of its four attempts, which brings
        // up the box that Abort answers.
        f.answer("");
        f.boxes.answer(Abort);
        ui.Command5->click();
        QCOMPARE(f.exit.calls, 1);
        // L2 is not sent after the abort, and the box for L1 keeps what was typed, since no reply
        // came to replace it.
        QCOMPARE(f.sent(), QStringList({"$01LC0", "$01L1+080.0", "$01L1+080.0", "$01L1+080.0",
                                        "$01L1+080.0"}));
        QCOMPARE(ui.limitval[1]->text(), QString("+080.0"));
        QVERIFY(!ui.Timer4->isActive());
    }
}

// The first write leaves ActionBusy set. Until it clears, the other write controls must neither
// send a frame nor bring up a question.
void TestSettings::secondClickWhileBusyDoesNothing()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    f.answer("");
    f.answer("");
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
    ui.Command4->click();
    QCOMPARE(f.port.written.size(), 2);
    // Store is among them, so the check that no box appeared also covers its confirmation
    // question.
    for (QPushButton *b :
         {ui.Command4, ui.Command5, ui.Command2, ui.Command3, ui.cmdwt[0], ui.Cmdft, ui.cmd_zero})
        b->click();
    ui.writelimit->trigger();
    QCOMPARE(f.port.written.size(), 2);
    QCOMPARE(f.boxes.count(), 0);
    QTRY_VERIFY(!f.state().ActionBusy);
    f.answer("");
    f.answer("");
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
    ui.Command4->click();
    // Two frames from the first write and two from this one: the clicks in between were dropped,
    // not saved up for later.
    QCOMPARE(f.port.written.size(), 4);
}

// The lower end goes out before the upper. The empty replies must not overwrite the two boxes,
// unlike the limits, which take over their echoes.
void TestSettings::rangeWrite()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
    f.answer("");
    f.answer("");
    ui.Command4->click();
    QCOMPARE(f.sent(), QStringList({"$01OL+000.0", "$01OH+100.0"}));
    QCOMPARE(ui.txtpl[0]->text(), QString("+000.0")); // replies are not used
    // The change is in the transmitter but not stored yet, so leaving the program would have to
    // ask first.
    QVERIFY(!f.state().SettingsSaved);
    QVERIFY(ui.Timer1->isActive());
    QVERIFY(ui.Timer4->isActive());
}

// A trim button works from values kept in memory. The first click reads both trims, later clicks
// write straight away, and setting TrimNeedsRead brings the reading back.
void TestSettings::trimTemperatureModelAndReselection()
{
    SettingsWindow f;
    const Seed seed{7, QStringLiteral("KVT550"), QStringLiteral("100"), 1};
    f.seedOne(seed);
    MainForm &ui = f.ui();
    // Replies to the two reads and the write. The zero trim is 5 and this model steps by 2, so the
    // click sends 5 + 2 = 7.
    f.answer("+0005", 7);
    f.answer("-0002", 7);
    f.answer("+0009", 7); // the transmitter took another value than was sent
    ui.cmdwt[0]->click();
    QCOMPARE(f.sent(), QStringList({"$07ZF", "$07FF", "$07ZF+0007"}));
    QVERIFY(!f.state().TrimNeedsRead);
    // Unlike the limits and the range, a trim does not mark the settings as changed.
    QVERIFY(f.state().SettingsSaved);
    QVERIFY(!f.port.isOpen());
    QVERIFY(ui.Timer1->isActive());

    QTRY_VERIFY(!f.state().ActionBusy);
    // The transmitter answered 9 to the write of 7, so the next step goes to 9 + 2 = 11. No read
    // frame comes before it.
    f.answer("+0011", 7);
    ui.cmdwt[0]->click(); // from the transmitter's answer, not the computed value
    QCOMPARE(f.sent().last(), QString("$07ZF+0011"));
    QTRY_VERIFY(!f.state().ActionBusy);
    f.answer("-0004", 7);
    // Lowers the other trim: it was read as -2 by the first click, so -2 - 2 = -4 is sent.
    ui.cmdwt[3]->click();
    QCOMPARE(f.sent().last(), QString("$07FF-0004"));

    // Selecting the transmitter again makes the next click read both trims first.
    QTRY_VERIFY(!f.state().ActionBusy);
    // Sets the flag directly, as a stand for the new selection.
    f.state().TrimNeedsRead = true;
    f.port.written.clear();
    f.answer("+0010", 7);
    f.answer("+0001", 7);
    f.answer("+0008", 7);
    // This button lowers the zero trim: the fresh reading of 10 gives 10 - 2 = 8.
    ui.cmdwt[1]->click();
    QCOMPARE(f.sent(), QStringList({"$07ZF", "$07FF", "$07ZF+0008"}));
}

// One failed read is enough to stop the write, although the other trim is still read. The flag
// stays set, so the next click starts over with both reads.
void TestSettings::trimReadFails()
{
    SettingsWindow f;
    f.seedOne({1, QStringLiteral("KVT500"), QStringLiteral("100"), 1});
    MainForm &ui = f.ui();
    for (int i = 0; i < 4; ++i)
        f.port.silence();
    f.boxes.answer(Ignore);
    f.answer("+0003");
    ui.cmdwt[0]->click();
    // No zero trim to step from: nothing is written, the window goes on.
    QCOMPARE(f.sent(), QStringList({"$01ZF", "$01ZF", "$01ZF", "$01ZF", "$01FF"}));
    QVERIFY(f.state().TrimNeedsRead);
    QVERIFY(ui.Timer1->isActive());
    QTRY_VERIFY(!f.state().ActionBusy);
    f.port.written.clear();
    f.answer("+0004");
    f.answer("+0003");
    f.answer("+0006");
    // Now both reads succeed and the zero trim goes from 4 to 4 + 2 = 6.
    ui.cmdwt[0]->click();
    QCOMPARE(f.sent(), QStringList({"$01ZF", "$01FF", "$01ZF+0006"}));
}

// The moved transmitter sits at 5 and another one at 1. The silent row shows that the table is
// updated even when no reply confirms the new address.
void TestSettings::addressChange_data()
{
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("answers");
    QTest::newRow("free address") << 12 << true;
    QTest::newRow("free address, silent transmitter") << 12 << false;
    QTest::newRow("occupied address") << 1 << true;
    QTest::newRow("same address") << 5 << true;
}

void TestSettings::addressChange()
{
    QFETCH(int, to);
    QFETCH(bool, answers);
    SettingsWindow f;
    f.add({1, QStringLiteral("KVQ35E"), QStringLiteral("1.6"), 3, QStringLiteral("19200")});
    const Seed moved{5, QStringLiteral("KVQ21"), QStringLiteral("100"), 1, QStringLiteral("9600")};
    f.add(moved);
    f.select(moved);
    MainForm &ui = f.ui();
    const QString searchLine = ui.Comboad->currentText();
    // Taken from row 5 before the move, to be found again in the new row afterwards.
    const QString identity = f.state().TransTable.cell(Ident, 5);
    // The list starts at address 1, so address 12 is at index 11.
    ui.setadco->setCurrentIndex(to - 1);
    // The reply comes from the new address, because the transmitter has already changed when it
    // answers.
    if (answers) f.answer(twoDigits(to).toLatin1(), to);
    // The read-back that follows pauses with events handled: the change is marked by then.
    QList<bool> savedAtFrames;
    // Notes the flag as each frame goes out. The address frame itself still finds the settings
    // saved; the frames after it must find them marked as changed, so that closing the window
    // during the read-back asks first.
    f.port.onOutput = [&](const QByteArray &) { savedAtFrames << f.state().SettingsSaved; };
    ui.Command2->click();
    QCOMPARE(savedAtFrames.value(0), true);
    QVERIFY(savedAtFrames.size() > 1);
    QVERIFY(!savedAtFrames.mid(1).contains(true));

    QCOMPARE(f.sent().value(0), "$05AD" + twoDigits(to));
    const TransTable &t = f.state().TransTable;
    QCOMPARE(t.cell(Addr, to), twoDigits(to));
    QCOMPARE(t.cell(Ident, to), identity);
    // The old row is given up, except in the row where old and new address are the same.
    QCOMPARE(t.occupied(5), to == 5);
    // The line from the search writes the rate as 9600bps, while the line rebuilt after the change
    // has a plain 9600. Both forms are fixed here.
    QCOMPARE(searchLine, QString("05  000005  KVQ21  表压  9600bps  100kPa  4-20mADC  Ver2.01"));
    const QString line = twoDigits(to) + "  000005  KVQ21  表压  9600  100kPa  4-20mADC  Ver2.01";
    QCOMPARE(ui.Comboad->currentText(), line);
    QCOMPARE(ui.Comboad->currentData().toInt(), to);
    QCOMPARE(ui.Comboad->count(), 2); // an overwritten transmitter's line stays
    // The list stays sorted by its text. The two-digit addresses at the front make that the order
    // of the addresses too.
    for (int i = 1; i < ui.Comboad->count(); ++i)
        QVERIFY(ui.Comboad->itemText(i - 1) <= ui.Comboad->itemText(i));
    QVERIFY(!f.state().SettingsSaved);
    QVERIFY(ui.Timer4->isActive());
    QVERIFY(!f.exit.ended());
}

// The rate changes in two steps: the command goes out at the old rate, then the port is switched
// and a query at the new rate has to return the same code.
void TestSettings::baudChange()
{
    SettingsWindow f;
    f.seedOne({3, QStringLiteral("KVQ21"), QStringLiteral("100"), 1, QStringLiteral("9600")});
    MainForm &ui = f.ui();
    ui.setbdco->setCurrentIndex(4); // 19200
    // The first reply belongs to the command at 9600, the second to the query at 19200. Both have
    // to be code 4.
    f.answer("4", 3);
    f.answer("4", 3);
    QStringList conditions; // line settings and reply time-out as each frame goes out
    QList<bool> savedAtFrames;
    f.port.onOutput = [&](const QByteArray &) {
        conditions << f.port.settings() + " " + QString::number(f.state().WaitTime);
        savedAtFrames << f.state().SettingsSaved;
    };
    ui.Command3->click();
    QCOMPARE(f.sent().mid(0, 2), QStringList({"$03BD4", "$03BD"}));
    // Marked before the read-back that follows, as for the address.
    QVERIFY(savedAtFrames.size() > 2);
    // The first two frames are the command and the query. The rule about the flag applies to the
    // read-back after them.
    QVERIFY(!savedAtFrames.mid(2).contains(true));
    // The command is given 1000 ms for its reply. The query already waits by the new rate, 40 ms,
    // and this value stays in force afterwards.
    QCOMPARE(conditions.mid(0, 2), QStringList({"9600,n,8,1 1000", "19200,n,8,1 40"}));
    QCOMPARE(f.port.settings(), QString("19200,n,8,1"));
    QCOMPARE(ui.txtbd->text(), QString("19200"));
    QCOMPARE(f.state().TransTable.cell(Baud, 3), QString("19200"));
    QCOMPARE(f.state().WaitTime, 40);
    QCOMPARE(ui.Comboad->currentIndex(), 0);
    // The line is rebuilt in place and stays selected, so the user keeps the same transmitter.
    QCOMPARE(ui.Comboad->currentText(), changedListLine(f.state().TransTable, 3));
    QVERIFY(ui.Comboad->currentText().contains("  19200  "));
    QVERIFY(!f.state().SettingsSaved);
    QVERIFY(!f.exit.ended());
}

// Either the transmitter accepts the command but cannot be reached at the new rate, which gives
// one command and four queries, or it answers with another code and the query is not sent at all.
void TestSettings::baudChangeFails_data()
{
    QTest::addColumn<QByteArray>("first"); // reply to the change, at the old rate
    QTest::addColumn<bool>("silentAfter"); // the query at the new rate goes unanswered
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("takes BD, then silent")
        << QByteArray("4") << true << QStringList{"$03BD4", "$03BD", "$03BD", "$03BD", "$03BD"};
    QTest::newRow("answers another code") << QByteArray("3") << false << QStringList{"$03BD4"};
}

void TestSettings::baudChangeFails()
{
    QFETCH(QByteArray, first);
    QFETCH(bool, silentAfter);
    QFETCH(QStringList, sent);
    SettingsWindow f;
    f.seedOne({3, QStringLiteral("KVQ21"), QStringLiteral("100"), 1, QStringLiteral("9600")});
    MainForm &ui = f.ui();
    const QString line = ui.Comboad->currentText();
    ui.setbdco->setCurrentIndex(4);
    f.answer(first, 3);
    if (silentAfter)
        f.boxes.answer(Ignore); // the transaction's prompt; its empty reply is no confirmation
    ui.Command3->click();
    QCOMPARE(f.sent(), sent);
    if (silentAfter) { // the query's four attempts wait by the new rate: 40, 140, 340, 340
        QCOMPARE(f.port.waits.size(), 4);
        // The waits are measured, so they may fall a little below their nominal length; the limits
        // leave room for that.
        QVERIFY(f.port.waits[0] <= 40 && f.port.waits[3] > 300 && f.port.waits[3] <= 340);
    }
    // A rate in doubt ends the program after the message. Table, list line and rate box must still
    // show the old 9600, as nothing was confirmed.
    QCOMPARE(f.exit.calls, 1);
    QCOMPARE(f.boxes.last().text, QString("设定波特率发生错误！"));
    QCOMPARE(f.boxes.last().title, QString("dialtrace"));
    QCOMPARE(f.boxes.last().buttons, int(Ok));
    QCOMPARE(f.state().TransTable.cell(Baud, 3), QString("9600"));
    QCOMPARE(ui.Comboad->currentText(), line);
    QCOMPARE(ui.txtbd->text(), QString("9600"));
}

// Button and menu command have to behave alike, so both are run with an accepted and a refused
// store.
void TestSettings::store_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("button, OK") << false << QByteArray("OK");
    QTest::newRow("menu, OK") << true << QByteArray("OK");
    QTest::newRow("button, refused") << false << QByteArray("ER");
    QTest::newRow("menu, refused") << true << QByteArray("ER");
}

void TestSettings::store()
{
    QFETCH(bool, byMenu);
    QFETCH(QByteArray, reply);
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    QVERIFY(f.showWindow());
    f.answer("");
    f.answer("");
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
    // Without a change beforehand SettingsSaved would be true from the start, and the accepted
    // rows would prove nothing.
    ui.Command4->click(); // a write first
    QTRY_VERIFY(!f.state().ActionBusy);
    f.answer(reply);
    f.boxes.answer(Ok);
    byMenu ? ui.facwrite->trigger() : ui.Cmdft->click();
    QCOMPARE(f.sent().last(), QString("$01WU"));
    const bool ok = reply == "OK";
    // The question is the first box and the result the last, so both can be checked after the
    // click.
    QCOMPARE(f.boxes.shown.value(0).text, QString("您确认要将现已设定的参数保存到变送器吗？"));
    QCOMPARE(f.boxes.shown.value(0).icon, BoxIcon::Warning);
    QCOMPARE(f.boxes.shown.value(0).buttons, int(Ok | Cancel));
    QCOMPARE(f.boxes.last().text, ok ? QString("已成功写入！") : QString("写入发生错误，请重试！"));
    QCOMPARE(f.boxes.last().title, QString("dialtrace"));
    QCOMPARE(f.state().SettingsSaved, ok);
    QVERIFY(ui.Timer1->isActive());

    f.boxes.clear();
    f.boxes.answer(No);
    f.window.close();
    // After a successful store the window closes without a question. After a refusal the change is
    // still open: the question comes, and No keeps the window.
    QCOMPARE(f.boxes.count(), ok ? 0 : 1);
    QCOMPARE(f.window.isVisible(), !ok);
}

// Cancel ends the action at the question. Nothing is sent and ActionBusy is clear at once, so the
// restore command can put its own question without a wait.
void TestSettings::storeCancelled()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    ui.Timer1->start();
    f.boxes.answer(Cancel);
    ui.Cmdft->click();
    QVERIFY(f.port.written.isEmpty());
    QVERIFY(!f.state().ActionBusy);
    QVERIFY(!ui.Timer1->isActive());
    f.boxes.answer(Cancel);
    ui.wgwrdefault->trigger(); // right away: no hold-off
    QCOMPARE(f.boxes.count(), 2);
    QVERIFY(f.port.written.isEmpty());
}

// After the zero frame the action pauses with the port closed while events go on being handled, so
// the user can try to close the window in the middle of it. The change must be marked by then.
void TestSettings::zero()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    f.answer("");
    QVERIFY(f.showWindow());
    // Noted inside the timer and checked after the click, because a failed QVERIFY in the lambda
    // would leave just the lambda.
    bool busyDuringPause = false;
    bool stayedOpen = false;
    f.boxes.answer(No);
    // Fires during the click below, inside the pause that follows the frame.
    QTimer::singleShot(300, [&] {
        busyDuringPause = f.state().ActionBusy && !f.port.isOpen();
        // Closing while the transmitter settles: the zero is a change not yet stored.
        f.window.close();
        stayedOpen = f.window.isVisible();
    });
    ui.cmd_zero->click();
    QVERIFY(busyDuringPause);
    QCOMPARE(f.boxTexts(), QStringList({"您还没有保存您做过的修改，您确定要退出吗？"}));
    QVERIFY(stayedOpen);
    QCOMPARE(f.sent(), QStringList({"$01SZ"}));
    QVERIFY(!f.state().SettingsSaved);
    QVERIFY(ui.Timer1->isActive());
    QVERIFY(ui.Timer4->isActive());
}

void TestSettings::factoryRestore_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("button, OK") << false << QByteArray("OK");
    QTest::newRow("menu, other reply") << true << QByteArray("NO");
}

// A restore starts a new search whatever the transmitter replies. The reply decides only whether
// the success message is shown.
void TestSettings::factoryRestore()
{
    QFETCH(bool, byMenu);
    QFETCH(QByteArray, reply);
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    // Both are started by hand, so that the check at the first probe can see them stopped.
    ui.Timer2->start();
    ui.Timer3->start();
    f.answer(reply);
    f.boxes.answer(Ok);
    // The new search's first probe shows it started; stopping it there keeps the test short.
    bool probed = false;
    bool timersStoppedAtSearch = false;
    f.port.onOutput = [&](const QByteArray &frame) {
        // The command letters follow the "$" and the two address digits, so "$01AD" gives "AD".
        // The LD frame and the probes after the first are passed over.
        if (probed || frame.mid(3, 2) != "AD") return;
        probed = true;
        timersStoppedAtSearch = !ui.Timer2->isActive() && !ui.Timer3->isActive();
        // Queued and not called directly, as this hook runs while the port is still sending the
        // frame.
        QTimer::singleShot(0, ui.cmdstop, &QPushButton::click);
    };
    byMenu ? ui.wgwrdefault->trigger() : ui.Cmdld->click();
    QCOMPARE(f.sent().value(0), QString("$01LD"));
    QCOMPARE(f.sent().value(1), QString("$01AD")); // the search, which needs ActionBusy clear
    QVERIFY(timersStoppedAtSearch);
    QCOMPARE(ui.Comboad->count(), 0);
    QCOMPARE(f.boxes.shown.value(0).text, QString("您确认要将变送器恢复到出厂时的状态吗？"));
    QCOMPARE(f.boxes.shown.value(0).icon, BoxIcon::Warning);
    QCOMPARE(f.boxes.shown.value(0).buttons, int(Ok | Cancel));
    // The question, plus the success message when the reply was OK.
    QCOMPARE(f.boxes.count(), reply == "OK" ? 2 : 1);
    if (reply == "OK")
        QCOMPARE(f.boxes.shown.value(1).text,
                 QString("已经成功恢复工厂参数！确认后将重新进行搜索。"));
    QVERIFY(f.state().SettingsSaved);
}

// One command writes two areas, first WF and then WU, with a message for each that is confirmed.
void TestSettings::reservedAreaWrite()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    f.answer("OK");
    f.answer("OK");
    ui.writelimit->trigger();
    QCOMPARE(f.sent(), QStringList({"$01WF", "$01WU"}));
    QCOMPARE(f.boxTexts(), QStringList({"已经成功写入工厂区！", "已成功写入工作区！"}));
    QVERIFY(f.state().SettingsSaved);
    QVERIFY(f.state().ActionBusy);
    QTRY_VERIFY(!f.state().ActionBusy);

    f.boxes.clear();
    f.port.written.clear();
    // The first area is refused this time. It gets no message, but the second is still written and
    // reported.
    f.answer("NO");
    f.answer("OK");
    ui.writelimit->trigger();
    QCOMPARE(f.sent(), QStringList({"$01WF", "$01WU"}));
    QCOMPARE(f.boxTexts(), QStringList({"已成功写入工作区！"}));
}

// The rows carry names alone, since the controls exist only once the test has built its window.
// The names have to match the keys of the table in the test.
void TestSettings::portThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name : {"Command5", "Command4", "Command2", "Command3", "cmdwt0", "cmd_zero",
                             "Cmdft", "writelimit"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSettings::portThatCannotBeOpened()
{
    // Each write finds the port gone: one port box, nothing sent, nothing changed, and the
    // window goes on (the action ends as usual, the program does not).
    QFETCH(QString, control);
    SettingsWindow f;
    f.seedOne({3, QStringLiteral("KVQ21"), QStringLiteral("100"), 1, QStringLiteral("9600")});
    MainForm &ui = f.ui();
    fillLimits(ui, {"+080.0", "+060.0", "+060.0", "+020.0", "+010.0"}, "+001.0");
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
    // Index 6 is address 7 and index 4 is 19200, both unlike the seeded 3 and 9600, so a change
    // made in spite of the closed port would show in the table or the list.
    ui.setadco->setCurrentIndex(6);
    ui.setbdco->setCurrentIndex(4);
    const QString line = ui.Comboad->currentText();
    const int waitTime = f.state().WaitTime;
    // Set after the window is seeded, because the start-up test has to open the port successfully.
    f.port.openFails = true;
    if (control == "Cmdft") f.boxes.answer(Ok); // the question before the store
    const QHash<QString, std::function<void()>> press{{"Command5", [&] { ui.Command5->click(); }},
                                                      {"Command4", [&] { ui.Command4->click(); }},
                                                      {"Command2", [&] { ui.Command2->click(); }},
                                                      {"Command3", [&] { ui.Command3->click(); }},
                                                      {"cmdwt0", [&] { ui.cmdwt[0]->click(); }},
                                                      {"cmd_zero", [&] { ui.cmd_zero->click(); }},
                                                      {"Cmdft", [&] { ui.Cmdft->click(); }},
                                                      {"writelimit", [&] { ui.writelimit->trigger(); }}};
    // A name missing from the table would give an empty function, and calling that throws.
    press.value(control)();
    QVERIFY(f.port.written.isEmpty());
    QVERIFY(f.boxes.last().text.contains("无效或正在使用"));
    QCOMPARE(f.boxes.last().title, QString("提示信息"));
    // The store has its question in the list as well, so the port message is picked out by its
    // text and must occur once.
    QCOMPARE(f.boxTexts().filter("无效或正在使用").size(), 1);
    QVERIFY(!f.exit.ended());
    // The hold-off runs although nothing was sent, unlike the limits refused for their order,
    // where the next write may follow at once.
    QVERIFY(ui.Timer4->isActive());
    QVERIFY(f.state().SettingsSaved);
    // The baud change raises the time-out for its command, so the old value has to be back after
    // the failure.
    QCOMPARE(f.state().WaitTime, waitTime);
    QCOMPARE(f.state().TransTable.cell(Baud, 3), QString("9600"));
    QCOMPARE(ui.Comboad->currentText(), line);
    QTRY_VERIFY(!f.state().ActionBusy);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
