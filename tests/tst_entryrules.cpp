/*
 * Checks value-box entry at two levels. The first tests call the rule functions directly with data
 * tables and compare the verdict and the rewritten text. The later ones build a settings window on
 * a test fixture, type and click in it, then compare the message boxes raised, the requests sent,
 * the box's text and the focus. Window tests seed the fixture before showing the window, and queue
 * replies and message-box answers before the click that uses them. Each test has its own fixture,
 * so no window state passes from one to the next.
 */
#include "entryrules.h"
#include "leavevalidation.h"
#include "transtable.h"
#include "tst_settings_fixture.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

// The value boxes' rules: CheckEntry, the boxes' own checks, and leaving a box on the window.
class TestEntryRules : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the slot of the same name plus _data, and runs the test once for
    // each row the latter adds. Renaming one without the other breaks the pair.
    void checkEntry_data();
    void checkEntry();
    void hysteresis_data();
    void hysteresis();
    void rangeEnds_data();
    void rangeEnds();
    void fullScale();

    void refusedBoxKeepsFocusAndSwallowsClick();
    void acceptedBoxLetsClickAct();
    void releaseLostToMessageBoxEatsNoLaterClick();
    void nonValidatingButtonsLeaveWithoutCheck();
    void tabValidates();
    void menuCommandDoesNotValidate();
    void boxChecksOnWindow_data();
    void boxChecksOnWindow();
    void keyFilterAndSelection();
    void typedLimitGoesOutNormalised_data();
    void typedLimitGoesOutNormalised();
    void editedRangeEndPastNonValidatingButton_data();
    void editedRangeEndPastNonValidatingButton();
};

// Expected word for word in the message box whenever CheckEntry's own rules refuse a text,
// whichever box it was typed in. The hysteresis and range-order refusals have their own messages.
static const QString General =
    QStringLiteral("您输入的数值不合规范或超出有效范围，请检查后重新输入！");

// An accepted text comes back with a sign and four digits, the decimal count fixing where the
// point goes: +012.3 at one place, +1000 at none, +1.600 at three. The lowest value is -1999
// counted in units of the last place, so -199.9 at one place and -1.999 at three. A rejected text
// comes back empty.
void TestEntryRules::checkEntry_data()
{
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("fullScale"); // 0: none known
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QString>("text");

    QTest::newRow("1 dp rounds") << 1 << "12.34" << 1000.0 << false << "+012.3";
    // The double nearest to 12.35 lies slightly below it, so rounding its exact binary value would
    // give 12.3. The rule rounds the decimal half away from zero and gives 12.4.
    QTest::newRow("1 dp half away from zero") << 1 << "12.35" << 1000.0 << false << "+012.4";
    QTest::newRow("1 dp negative") << 1 << "-5" << 1000.0 << false << "-005.0";
    // 1234 is well under the full scale of 10000, but one decimal place leaves only three digits
    // before the point. The shape limits the entry independently of the full scale.
    QTest::newRow("1 dp five digits") << 1 << "1234" << 10000.0 << true << "";
    QTest::newRow("1 dp below lower bound") << 1 << "-200" << 1000.0 << true << "";
    QTest::newRow("1 dp at lower bound") << 1 << "-199.9" << 1000.0 << false << "-199.9";
    // The lower bound is compared after rounding: -199.94 is below -199.9 as typed but rounds onto
    // it and passes, while -199.95 in the next row rounds to -200.0 and is refused.
    QTest::newRow("1 dp rounds to lower bound") << 1 << "-199.94" << 1000.0 << false << "-199.9";
    QTest::newRow("1 dp rounds below lower bound") << 1 << "-199.95" << 1000.0 << true << "";
    QTest::newRow("1 dp plus sign kept") << 1 << "+7" << 1000.0 << false << "+007.0";
    QTest::newRow("1 dp leading point") << 1 << ".5" << 1000.0 << false << "+000.5";
    // The value rounds to zero but the minus stays in the text. A typed -0 at no decimal places,
    // further down, is refused instead.
    QTest::newRow("1 dp tiny negative keeps sign") << 1 << "-0.04" << 1000.0 << false << "-000.0";
    // 999.6 rounds to 1000, which equals the full scale, so the upper limit is inclusive.
    QTest::newRow("0 dp rounds up to full scale") << 0 << "999.6" << 1000.0 << false << "+1000";
    QTest::newRow("0 dp above full scale") << 0 << "1001" << 1000.0 << true << "";
    QTest::newRow("0 dp top of four digits") << 0 << "9999" << 0.0 << false << "+9999";
    // With no full scale known, the four-digit shape is still the ceiling: 9999.5 rounds to 10000,
    // which needs five digits.
    QTest::newRow("0 dp rounds into five digits") << 0 << "9999.5" << 0.0 << true << "";
    QTest::newRow("0 dp lower bound") << 0 << "-1999" << 1000.0 << false << "-1999";
    QTest::newRow("0 dp below") << 0 << "-2000" << 1000.0 << true << "";
    QTest::newRow("0 dp minus zero has no sign") << 0 << "-0" << 1000.0 << true << "";
    QTest::newRow("2 dp at full scale") << 2 << "99.99" << 99.99 << false << "+99.99";
    QTest::newRow("2 dp above full scale") << 2 << "99.99" << 99.98 << true << "";
    QTest::newRow("2 dp 100 breaks the shape") << 2 << "100" << 1000.0 << true << "";
    QTest::newRow("3 dp") << 3 << "1.6" << 1.6 << false << "+1.600";
    // The full scale is also compared after rounding: 1.6001 exceeds 1.6 as typed, but becomes
    // 1.600 and passes.
    QTest::newRow("3 dp above 1.6") << 3 << "1.6001" << 1.6 << false << "+1.600";
    QTest::newRow("3 dp lower bound") << 3 << "-1.9994" << 1.6 << false << "-1.999";
    QTest::newRow("empty") << 1 << "" << 1000.0 << true << "";
    QTest::newRow("two points") << 1 << "1.2.3" << 1000.0 << true << "";
    QTest::newRow("lone plus") << 1 << "+" << 1000.0 << true << "";
    QTest::newRow("lone minus") << 1 << "-" << 1000.0 << true << "";
    QTest::newRow("sign after digits") << 1 << "5-" << 1000.0 << true << "";
    // Four hundred nines exceed the range of a double, so this covers a conversion that overflows
    // instead of yielding an ordinary large number.
    QTest::newRow("huge") << 0 << QString(400, QLatin1Char('9')) << 0.0 << true << "";
    // Four decimals, like a negative count two rows down, have no shape to enforce, so the text
    // passes unchanged even when it is not a number. Only the test for an empty text still
    // applies.
    QTest::newRow("4 dp accepts anything") << 4 << "1.2.3" << 1.0 << false << "1.2.3";
    QTest::newRow("4 dp still refuses empty") << 4 << "" << 1.0 << true << "";
    QTest::newRow("negative dp accepts") << -1 << "+" << 1.0 << false << "+";
}

void TestEntryRules::checkEntry()
{
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(double, fullScale);
    QFETCH(bool, rejected);
    QFETCH(QString, text);
    // The table column is a plain double, so 0 stands for an unknown full scale and becomes
    // nullopt here. Passing 0 itself would make it a real upper limit.
    const std::optional<double> scale = fullScale == 0 ? std::nullopt : std::optional(fullScale);
    const EntryCheck check = CheckEntry(decimals, typed, scale);
    QCOMPARE(check.rejected, rejected);
    QCOMPARE(check.text, text);
}

// The hysteresis has two rules on top of CheckEntry: it must not be negative, and it must not
// exceed a tenth of the full scale. Refusals are carried as int, which QTest can store and print
// as it is.
void TestEntryRules::hysteresis_data()
{
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("fullScale");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");
    // The text is normalised before the sign is judged, so this refusal leaves -0001 in place.
    // Only a General refusal empties the text.
    QTest::newRow("negative stays normalised")
        << 0 << "-1" << 100.0 << int(EntryRefusal::NegativeHysteresis) << "-0001";
    // A tenth of 100 is 10.0 and the limit is inclusive, so 10.0 passes and 10.1 in the next row
    // does not.
    QTest::newRow("tenth allowed") << 1 << "10.0" << 100.0 << int(EntryRefusal::None) << "+010.0";
    QTest::newRow("above tenth") << 1 << "10.1" << 100.0 << int(EntryRefusal::HysteresisTooLarge)
                                 << "+010.1";
    // Neither 0.16 nor 1.6 has an exact binary form, so a careless comparison could refuse an
    // entry that equals the limit. This row must pass while 0.161 below must fail.
    QTest::newRow("tenth of 1.6 in singles")
        << 3 << "0.16" << 1.6 << int(EntryRefusal::None) << "+0.160";
    QTest::newRow("just above the tenth of 1.6")
        << 3 << "0.161" << 1.6 << int(EntryRefusal::HysteresisTooLarge) << "+0.161";
    QTest::newRow("zero") << 1 << "0" << 100.0 << int(EntryRefusal::None) << "+000.0";
    QTest::newRow("refused entry emptied")
        << 1 << "1234" << 100.0 << int(EntryRefusal::General) << "";
    // -200 breaks two rules, being under the lower bound of -199.9 and negative. General must win,
    // which shows that CheckEntry runs before the sign test.
    QTest::newRow("entry check comes first")
        << 1 << "-200" << 100.0 << int(EntryRefusal::General) << "";
}

void TestEntryRules::hysteresis()
{
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(double, fullScale);
    QFETCH(int, refusal);
    QFETCH(QString, text);
    // checkHysteresis rewrites typed in place, so the call has to come before the comparison of
    // the text.
    QCOMPARE(int(checkHysteresis(decimals, typed, fullScale)), refusal);
    QCOMPARE(typed, text);
}

// leaving is the index of the box being left: 0 for the low end, 1 for the high end. The test runs
// these rows at one decimal place with a full scale of 1000.
void TestEntryRules::rangeEnds_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<int>("leaving");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("left"); // the text of the box left, afterwards
    // 20 becomes +020.0 and lies above the high end of 4, so the order is refused. The normalised
    // text stays in the box, unlike after a General refusal.
    QTest::newRow("inverted, leaving low")
        << "20"
        << "+004.0" << 0 << int(EntryRefusal::InvertedOutput) << "+020.0";
    QTest::newRow("inverted, leaving high")
        << "+020.0"
        << "4" << 1 << int(EntryRefusal::InvertedOutput) << "+004.0";
    // Only a low end strictly above the high end counts as inverted; two ends of 50 are accepted.
    QTest::newRow("equal ends") << "+050.0"
                                << "50" << 1 << int(EntryRefusal::None) << "+050.0";
    QTest::newRow("in order") << "0"
                              << "+100.0" << 0 << int(EntryRefusal::None) << "+000.0";
    QTest::newRow("entry refused first") << "abc"
                                         << "+004.0" << 0 << int(EntryRefusal::General) << "";
    // An empty other end is not read as zero. If it were, 20 would lie above it and be refused as
    // inverted.
    QTest::newRow("other end empty") << "20"
                                     << "" << 0 << int(EntryRefusal::None) << "+020.0";
}

void TestEntryRules::rangeEnds()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(int, leaving);
    QFETCH(int, refusal);
    QFETCH(QString, left);
    std::array<QString, 2> ends{low, high};
    QCOMPARE(int(checkRangeEnd(1, ends, leaving, 1000.0)), refusal);
    QCOMPARE(ends[leaving], left);
    // The index 1 - leaving picks the opposite end, which must come back untouched: leaving one
    // box never reformats the other.
    QCOMPARE(ends[1 - leaving], leaving == 0 ? high : low);
}

void TestEntryRules::fullScale()
{
    TransTable t;
    t.cell(Range, 3) = QStringLiteral("1.6");
    t.cell(Range, 4) = QStringLiteral("1E+07");
    t.cell(Range, 5) = QStringLiteral("???");
    QCOMPARE(fullScaleOf(t, 3), std::optional<double>(1.6));
    QCOMPARE(fullScaleOf(t, 4), std::optional<double>(1e7));
    QVERIFY(!fullScaleOf(t, 5));
    QVERIFY(!fullScaleOf(t, 6));
}

void TestEntryRules::refusedBoxKeepsFocusAndSwallowsClick()
{
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    f.focus(ui.limitval[1]);
    // Four digits before the point do not fit the one-decimal shape, so leaving this box must
    // fail.
    QTest::keyClicks(ui.limitval[1], "1234");

    f.click(ui.Command4); // the range write validates first
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().text, General);
    QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QCOMPARE(f.boxes.last().icon, BoxIcon::None);
    QCOMPARE(f.boxes.last().buttons, int(Ok));
    QCOMPARE(ui.limitval[1]->text(), QString());
    QCOMPARE(QApplication::focusWidget(), ui.limitval[1]);
    // The click never reached the button's handler: nothing went to the port and no action was
    // left marked as running.
    QVERIFY(f.port.written.isEmpty());
    QVERIFY(!f.state().ActionBusy);

    // Refused again while empty, also towards another value box.
    f.click(ui.pubval);
    // The count accumulates over the test, so 2 means the second click raised one more message.
    // The box is empty by now, and an empty text is refused as well.
    QCOMPARE(f.boxes.count(), 2);
    QCOMPARE(QApplication::focusWidget(), ui.limitval[1]);
}

void TestEntryRules::acceptedBoxLetsClickAct()
{
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    ui.txtpl[1]->setText(QStringLiteral("+100.0"));
    f.focus(ui.txtpl[0]);
    QTest::keyClicks(ui.txtpl[0], "12.34");
    // One reply for each of the two requests the range write sends, low end then high end. They
    // must be queued before the click, because the click itself runs the exchange.
    f.answer("");
    f.answer("");
    f.click(ui.Command4);
    QCOMPARE(f.boxes.count(), 0);
    // The button's handler sees the normalised text: 12.34 became +012.3 in the box before the
    // request was built from it.
    QCOMPARE(ui.txtpl[0]->text(), QString("+012.3"));
    QCOMPARE(f.sent(), QStringList({"$01OL+012.3", "$01OH+100.0"}));
    QCOMPARE(QApplication::focusWidget(), ui.Command4);
}

void TestEntryRules::releaseLostToMessageBoxEatsNoLaterClick()
{
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    ui.txtpl[1]->setText(QStringLiteral("+100.0"));
    f.focus(ui.txtpl[0]);
    QTest::keyClicks(ui.txtpl[0], "-300");
    // A real message box takes the refused press's release; only the press reaches the window.
    const QPoint at = ui.Command4->mapTo(&f.window, ui.Command4->rect().center());
    QTest::mousePress(f.window.windowHandle(), Qt::LeftButton, {}, at);
    QCOMPARE(f.boxes.count(), 1);
    // The refusal emptied the box and kept the focus there, so this 5 is the entire text and goes
    // out as +005.0.
    QTest::keyClicks(ui.txtpl[0], "5");
    f.answer("");
    f.answer("");
    // This is the first complete click since the refusal. If the window were still waiting to
    // swallow the earlier release, it would eat this click and nothing would be sent.
    f.click(ui.Command4);
    QCOMPARE(f.sent(), QStringList({"$01OL+005.0", "$01OH+100.0"}));
}

void TestEntryRules::nonValidatingButtonsLeaveWithoutCheck()
{
    // Points into the fixture's window, so it may be used only inside the block below, where f is
    // alive.
    MainForm *form = nullptr;
    {
        SettingsWindow f;
        f.seedOne();
        QVERIFY(f.showWindow());
        form = &f.ui();
        f.focus(form->limitval[2]);
        QTest::keyClicks(form->limitval[2], "1234");
        // Queued before the click because the question opens while the click is being handled.
        f.boxes.answer(Cancel);
        f.click(form->Cmdld); // the factory restore asks its question: it acted
        QCOMPARE(f.boxTexts(), QStringList({"您确认要将变送器恢复到出厂时的状态吗？"}));
        QCOMPARE(QApplication::focusWidget(), form->Cmdld);
        // The text is still exactly as typed, neither emptied nor normalised, so no check ran when
        // the focus left the box.
        QCOMPARE(form->limitval[2]->text(), QString("1234"));

        f.focus(form->limitval[2]);
        f.click(form->cmdend);
        QVERIFY(!f.window.isVisible()); // nothing written, so it closed without a question
        // Still the one box from the factory restore: closing raised neither a refusal for 1234
        // nor a question.
        QCOMPARE(f.boxes.count(), 1);

        // These buttons are asked for their setting instead of being clicked. The casts give the
        // list a single element type.
        for (QWidget *b :
             {static_cast<QWidget *>(form->cmsearch), static_cast<QWidget *>(form->cmdstop),
              static_cast<QWidget *>(form->cmdreload)})
            QVERIFY2(!LeaveValidation::causesValidation(b), qPrintable(b->objectName()));
        for (QWidget *b :
             {static_cast<QWidget *>(form->Command2), static_cast<QWidget *>(form->Command3),
              static_cast<QWidget *>(form->Command5), static_cast<QWidget *>(form->cmdwt[0]),
              static_cast<QWidget *>(form->Cmdft), static_cast<QWidget *>(form->cmd_zero)})
            QVERIFY2(LeaveValidation::causesValidation(b), qPrintable(b->objectName()));
    }
}

void TestEntryRules::tabValidates()
{
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    f.focus(ui.limitval[3]);
    QTest::keyClicks(ui.limitval[3], "-200");
    QTest::keyClick(ui.limitval[3], Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ui.limitval[3]);
    QCOMPARE(f.boxes.count(), 1);
    // The refused text was cleared, so typing starts from an empty box. -199.9 is the lowest value
    // accepted at one decimal place.
    QTest::keyClicks(ui.limitval[3], "-199.9");
    QTest::keyClick(ui.limitval[3], Qt::Key_Tab);
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(ui.limitval[3]->text(), QString("-199.9"));
    QVERIFY(QApplication::focusWidget() != ui.limitval[3]);
}

void TestEntryRules::menuCommandDoesNotValidate()
{
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    f.focus(ui.pubval);
    QTest::keyClicks(ui.pubval, "1234");
    f.boxes.answer(Cancel);
    // Triggering the action does not move the focus out of the box, so the leave check has no
    // occasion to run and the unacceptable 1234 stays.
    ui.facwrite->trigger();
    QCOMPARE(f.boxTexts(), QStringList({"您确认要将现已设定的参数保存到变送器吗？"}));
    QCOMPARE(ui.pubval->text(), QString("1234"));
}

// The first column is the widget's object name, used to look the box up. Both range ends start at
// +004.0, so 20 in the low end or 0 in the high end inverts the range, while 4 makes the ends
// equal and passes.
void TestEntryRules::boxChecksOnWindow_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<QString>("text");
    QTest::newRow("hysteresis negative") << "pubval" << 0 << "-1"
                                         << "公共回差值必须为零或正值！"
                                         << "-0001";
    QTest::newRow("hysteresis over tenth") << "pubval" << 1 << "10.1"
                                           << "公共回差值不应大于最大量程的10%，请检查后重新输入！"
                                           << "+010.1";
    QTest::newRow("hysteresis tenth") << "pubval" << 1 << "10"
                                      << ""
                                      << "+010.0";
    QTest::newRow("low end above high end") << "txtpl(0)" << 1 << "20"
                                            << "不允许反相输出！"
                                            << "+020.0";
    QTest::newRow("high end below low end") << "txtpl(1)" << 1 << "0"
                                            << "不允许反相输出！"
                                            << "+000.0";
    QTest::newRow("high end equal") << "txtpl(1)" << 1 << "4"
                                    << ""
                                    << "+004.0";
    // General refusals leave the box empty, whereas the hysteresis and order refusals above keep
    // the normalised text for correction.
    QTest::newRow("limit above full scale") << "limitval(5)" << 1 << "100.1" << General << "";
    QTest::newRow("range end above full scale") << "txtpl(1)" << 1 << "101" << General << "";
}

void TestEntryRules::boxChecksOnWindow()
{
    QFETCH(QString, box);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, text);
    SettingsWindow f;
    // The third value is the full scale the rows rely on: 100.1 and 101 exceed it, and a
    // hysteresis of 10 is exactly its tenth. The decimal count comes from the row.
    f.seedOne({1, QStringLiteral("KVQ21"), QStringLiteral("100.0"), decimals});
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    ui.txtpl[0]->setText(QStringLiteral("+004.0"));
    ui.txtpl[1]->setText(QStringLiteral("+004.0"));
    auto *edit = f.window.findChild<QLineEdit *>(box);
    QVERIFY(edit);
    // Removes any text already there, so that the box holds only what the row types.
    edit->clear();
    f.focus(edit);
    QTest::keyClicks(edit, typed);
    // Leaving needs a click on a different value box, so limitval[2] is the target if the row
    // tests limitval[1] itself.
    f.click(ui.limitval[1] == edit ? ui.limitval[2] : ui.limitval[1]);
    QCOMPARE(f.boxTexts(), message.isEmpty() ? QStringList() : QStringList({message}));
    if (!message.isEmpty()) QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QCOMPARE(edit->text(), text);
    // The focus must stay exactly when a message is expected; an accepted entry lets it move on.
    QCOMPARE(QApplication::focusWidget() == edit, !message.isEmpty());
}

void TestEntryRules::keyFilterAndSelection()
{
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    f.focus(ui.limitval[1]);
    // The filter works on single characters: digits, signs and points pass anywhere, letters and
    // spaces are dropped. It leaves 1+2-. in the box, so judging the order of characters is left
    // to the check on leaving.
    QTest::keyClicks(ui.limitval[1], "a1 b+2-.x");
    QCOMPARE(ui.limitval[1]->text(), QString("1+2-."));
    QTest::keyClick(ui.limitval[1], Qt::Key_Backspace);
    QCOMPARE(ui.limitval[1]->text(), QString("1+2-"));
    ui.limitval[1]->insert(QStringLiteral("x")); // a paste or an input method: same filter
    // A full-width 3 is a digit to Unicode, so a filter based on general digit classes would let
    // it in. Only the ASCII digits may pass.
    ui.limitval[1]->insert(QStringLiteral("３"));
    QCOMPARE(ui.limitval[1]->text(), QString("1+2-"));

    // Entering a box by click selects its whole value, so typing replaces it.
    ui.limitval[1]->setText(QStringLiteral("+012.3"));
    // The click below leaves limitval[1], which is why its unacceptable 1+2- was replaced first;
    // otherwise the focus would stay there.
    ui.limitval[2]->setText(QStringLiteral("+010.0"));
    f.click(ui.limitval[2]);
    // Retries while events are processed, since the selection need not be in place as soon as the
    // click returns.
    QTRY_COMPARE(ui.limitval[2]->selectedText(), QString("+010.0"));
    QTest::keyClicks(ui.limitval[2], "5");
    QCOMPARE(ui.limitval[2]->text(), QString("5"));
}

// Whatever route leads to the write, a typed 50.55 must go out as +050.6 and a typed 1234 must
// stop the whole write, so the refused rows expect no requests at all.
void TestEntryRules::typedLimitGoesOutNormalised_data()
{
    QTest::addColumn<QString>("via"); // how the user gets from the box to 确认
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("sent");
    const QStringList rest{"$01L3+040.0", "$01L4+020.0", "$01L5+010.0", "$01CV+001.0"};
    const QStringList normalised = QStringList{"$01L1+080.0", "$01L2+050.6"} + rest;
    // "direct" matches no branch in the test, so the box is left only by the final click on the
    // write button.
    QTest::newRow("straight to 确认") << "direct"
                                      << "50.55" << normalised;
    QTest::newRow("frame's background") << QString("frame") << QString("50.55") << normalised;
    QTest::newRow("window's background") << QString("window") << QString("50.55") << normalised;
    QTest::newRow("another frame's button") << "Cmdld"
                                            << "50.55" << normalised;
    QTest::newRow("refused, frame's background")
        << QString("frame") << QString("1234") << QStringList();
    QTest::newRow("refused, window's background")
        << QString("window") << QString("1234") << QStringList();
    QTest::newRow("refused, another frame's button")
        << QString("Cmdld") << QString("1234") << QStringList();
    // A text the read-back put there goes out as read.
    QTest::newRow("read back, untouched")
        << "untouched"
        << "" << QStringList{"$01L1+080.0", "$01L2+050.55"} + rest;
}

void TestEntryRules::typedLimitGoesOutNormalised()
{
    QFETCH(QString, via);
    QFETCH(QString, typed);
    QFETCH(QStringList, sent);
    SettingsWindow f; // one decimal place, full scale 100
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    // The second value has two decimals although the seeded transmitter has one. Normalising it
    // would give +050.6, so the untouched row can tell whether a read-back text was altered.
    const QStringList read{"+080.0", "+050.55", "+040.0", "+020.0", "+010.0"};
    for (int i = 1; i <= 5; ++i)
        ui.limitval[i]->setText(read[i - 1]);
    ui.pubval->setText("+001.0");
    if (via != "untouched") {
        f.focus(ui.limitval[2]);
        QTest::keyClicks(ui.limitval[2], typed);
    }
    if (via == "frame") {
        // Inside the frame's border, where no control is: the focus stays in the box.
        const QPoint at = ui.frmcontr->mapTo(&f.window, QPoint(4, ui.frmcontr->height() - 4));
        // Makes sure the point hits the frame itself; a control there would take the click and
        // test another route.
        QCOMPARE(f.window.childAt(at), ui.frmcontr);
        QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(QApplication::focusWidget(), ui.limitval[2]);
    } else if (via == "window") {
        // The window's own background: its click puts the focus in the service box Text1,
        // which leaves the value box like any other click.
        const QPoint inCentral(3, ui.central->height() / 2);
        QVERIFY(!ui.central->childAt(inCentral));
        QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, {},
                          ui.central->mapTo(&f.window, inCentral));
        // A refused text brings the focus back to the value box, while an accepted one leaves it
        // in Text1. The cast gives both branches a common pointer type.
        QCOMPARE(QApplication::focusWidget(),
                 sent.isEmpty() ? static_cast<QWidget *>(ui.limitval[2]) : ui.Text1);
    } else if (via == "Cmdld") {
        // The factory restore leaves a box unchecked; its question is answered Cancel.
        f.boxes.answer(Cancel);
        f.click(ui.Cmdld);
        QCOMPARE(f.boxTexts(), QStringList{"您确认要将变送器恢复到出厂时的状态吗？"});
        QCOMPARE(QApplication::focusWidget(), ui.Cmdld);
        QCOMPARE(ui.limitval[2]->text(), typed);
        // Drops the restore question, so the checks at the end see only messages raised by the
        // write.
        f.boxes.clear();
    }
    // Each reply is the value part of its request: skipping the five characters $01L1 of
    // $01L1+080.0 leaves +080.0. Refused rows queue nothing.
    for (const QString &request : sent)
        f.answer(request.mid(5).toLatin1());
    f.click(ui.Command5);
    QStringList limits = f.sent();
    // The write also sends requests starting with $01LC or $01DS; they are removed so the
    // comparison covers just the limits and the hysteresis.
    limits.removeIf(
        [](const QString &r) { return r.startsWith("$01LC") || r.startsWith("$01DS"); });
    QCOMPARE(limits, sent);
    if (sent.isEmpty()) {
        // The number of messages depends on the route: the window's background already causes one
        // refusal before the button causes another.
        QVERIFY(f.boxes.count() > 0);
        for (const QString &text : f.boxTexts())
            QCOMPARE(text, General);
        // Holds for the Cmdld route too, where the focus had already moved to that button: the
        // late refusal brings it back to the box.
        QCOMPARE(QApplication::focusWidget(), ui.limitval[2]);
    } else {
        QCOMPARE(f.boxes.count(), 0);
    }
}

void TestEntryRules::editedRangeEndPastNonValidatingButton_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("normalised") << "12.34" << QStringList{"$01OL+012.3", "$01OH+100.0"};
    QTest::newRow("refused") << "1234" << QStringList();
}

void TestEntryRules::editedRangeEndPastNonValidatingButton()
{
    // The low end is left unchecked through 恢复出厂设置 (answered Cancel); 写入 in 模拟输出 then
    // runs the box's own check.
    QFETCH(QString, typed);
    QFETCH(QStringList, sent);
    SettingsWindow f;
    f.seedOne();
    QVERIFY(f.showWindow());
    MainForm &ui = f.ui();
    ui.txtpl[1]->setText(QStringLiteral("+100.0"));
    f.focus(ui.txtpl[0]);
    QTest::keyClicks(ui.txtpl[0], typed);
    f.boxes.answer(Cancel);
    f.click(ui.Cmdld);
    QCOMPARE(QApplication::focusWidget(), ui.Cmdld);
    f.boxes.clear();
    // One reply per expected request, hence two for the accepted row and none for the refused one.
    for (qsizetype i = 0; i < sent.size(); ++i)
        f.answer("");
    f.click(ui.Command4);
    QCOMPARE(f.sent(), sent);
    if (sent.isEmpty()) {
        QCOMPARE(f.boxTexts(), QStringList{General});
        // The late check acts like one made on leaving: it empties the box and returns the focus
        // to it. The busy flag must be clear as well, or the refused write would still count as
        // running.
        QCOMPARE(ui.txtpl[0]->text(), QString());
        QCOMPARE(QApplication::focusWidget(), ui.txtpl[0]);
        QVERIFY(!f.state().ActionBusy);
    } else {
        QCOMPARE(f.boxes.count(), 0);
        QCOMPARE(ui.txtpl[0]->text(), QString("+012.3"));
    }
}

// Supplies main with an application object, which the widgets need. The class is declared in this
// source file, so its generated moc code has to be included at the end.
QTEST_MAIN(TestEntryRules)
#include "tst_entryrules.moc"
