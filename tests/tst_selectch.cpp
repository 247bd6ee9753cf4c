/*
 * Drives the channel selection dialog against a real main window whose port, message boxes and
 * exit are test doubles. The transmitters must be put into the window's table and list before a
 * dialog is constructed, because its boxes are built and ticked in the constructor. Clicking a box
 * changes the shared channel choice at once, while OK and Cancel decide which controls of the main
 * window are enabled. The choice belongs to the patrol panel, so it carries over from one dialog
 * to the next.
 */
#include "commandset.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "selectch.h"
#include "testdoubles.h"
#include "twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

// The channel selection dialog: its boxes, the choice it keeps, and OK and Cancel.
class TestSelectch : public QObject
{
    Q_OBJECT
private slots:
    void dialogLayout();
    // Qt Test pairs this slot with boxPlaces() by its _data suffix and runs that test once for
    // each row added here.
    void boxPlaces_data();
    void boxPlaces();
    void moreThan32Transmitters();
    void clickRewritesEntryAndCancelDisarms();
    void okArmsOrDisarms();
    void escapeAndCloseBoxAreCancel_data();
    void escapeAndCloseBoxAreCancel();
    void choiceOutlivesDialogAndSearch();
    void selectButtonOpensModalDialog();

private:
    // Member order matters: the window is built on the port, boxes and exit, so they are declared
    // before it and destroyed after it. The choice is a reference into the window's patrol panel
    // and is valid only as long as the window.
    struct Fixture {
        ScriptedPort port;
        RecordingBoxes boxes;
        RecordingExit exit;
        MainWindow window{port, boxes, exit, AppSettings::defaults()};
        ChannelChoice &choice;
        Fixture() : choice(window.findChild<PatrolPanel *>()->ChanSel()) { window.load(); }
        // A transmitter found by a search: its table row and its list entry.
        void found(int address, const QString &baud = "9600", const QString &model = "KVQ21")
        {
            // The table is indexed by address, but the dialog numbers its boxes by position in the
            // list. After found(3) and found(12), address 12 is row 12 of the table yet box 2 and
            // entry 2 of the choice.
            TransTable &t = window.state().TransTable;
            t.cell(Addr, address) = twoDigits(address);
            t.cell(Baud, address) = baud;
            t.cell(Model, address) = model;
            window.ui().Comboad->addItem(twoDigits(address) + "  " + model, address);
        }
        void newSearch()
        {
            // Clears what a search fills in but leaves the channel choice alone, which
            // choiceOutlivesDialogAndSearch() relies on.
            window.state().TransTable.clear();
            window.ui().Comboad->clear();
        }
    };
};

void TestSelectch::dialogLayout()
{
    Fixture f;
    f.found(1);
    SelectChannelsDialog d(f.window, f.choice);
    QCOMPARE(d.objectName(), QString("selectch"));
    QCOMPARE(d.windowTitle(), QString("选择要记录的变送器"));
    QCOMPARE(d.size(), twipsSize(7305, 1860));
    QCOMPARE(d.chshow->geometry(), twipsRect(105, 0, 5700, 1695));
    QCOMPARE(d.ch[0]->objectName(), QString("ch(0)"));
    // Element 0 is a hidden template, so the usable boxes start at index 1. isHidden() is tested
    // because isVisible() would be false for any child of a dialog not yet shown.
    QVERIFY(d.ch[0]->isHidden());
    QCOMPARE(d.OKButton->text(), QString("确定"));
    QCOMPARE(d.OKButton->geometry(), twipsRect(5940, 720, 1215, 375));
    QCOMPARE(d.CancelButton->text(), QString("取消"));
    QCOMPARE(d.CancelButton->geometry(), twipsRect(5940, 1200, 1215, 375));
}

void TestSelectch::boxPlaces_data()
{
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("caption");
    // Places are in twips. Boxes run eight to a row, 630 apart across and 315 down, starting at
    // (630, 360). Box 10 is second in the second row: x = 2 * 630 = 1260, y = 360 + 315 = 675.
    QTest::addColumn<QPoint>("place");
    QTest::newRow("3 transmitters, first")
        << QList<int>{3, 11, 42} << 1 << "03" << QPoint(630, 360);
    QTest::newRow("3 transmitters, second")
        << QList<int>{3, 11, 42} << 2 << "11" << QPoint(1260, 360);
    QTest::newRow("3 transmitters, third")
        << QList<int>{3, 11, 42} << 3 << "42" << QPoint(1890, 360);
    QList<int> ten, thirtyTwo;
    for (int a = 1; a <= 10; ++a)
        ten << a;
    // Multiples of three keep address and box number apart, so a caption taken from the box number
    // would fail: box 17 must read 51. The highest address, 96, still fits two digits.
    for (int a = 1; a <= 32; ++a)
        thirtyTwo << a * 3;
    QTest::newRow("10 transmitters, box 8") << ten << 8 << "08" << QPoint(5040, 360);
    QTest::newRow("10 transmitters, box 9") << ten << 9 << "09" << QPoint(630, 675);
    QTest::newRow("10 transmitters, box 10") << ten << 10 << "10" << QPoint(1260, 675);
    QTest::newRow("32 transmitters, box 17") << thirtyTwo << 17 << "51" << QPoint(630, 990);
    QTest::newRow("32 transmitters, box 32") << thirtyTwo << 32 << "96" << QPoint(5040, 1305);
}

void TestSelectch::boxPlaces()
{
    QFETCH(QList<int>, addresses);
    QFETCH(int, box);
    QFETCH(QString, caption);
    QFETCH(QPoint, place);
    Fixture f;
    for (int a : addresses)
        f.found(a);
    SelectChannelsDialog d(f.window, f.choice);
    // One more than the transmitters, for the template at index 0.
    QCOMPARE(int(d.ch.size()), addresses.size() + 1);
    QCheckBox *b = d.ch[box];
    QCOMPARE(b->objectName(), QString("ch(%1)").arg(box));
    QCOMPARE(b->parentWidget(), d.chshow);
    QCOMPARE(b->text(), caption);
    QCOMPARE(b->geometry(), twipsRect(place.x(), place.y(), 540, 225));
    QVERIFY(!b->isHidden());
    QVERIFY(!b->isChecked());
}

void TestSelectch::moreThan32Transmitters()
{
    Fixture f;
    for (int a = 1; a <= 40; ++a)
        f.found(a);
    // With 40 transmitters listed, the constructor stops at 32 boxes and reports it in a single
    // information box.
    SelectChannelsDialog d(f.window, f.choice);
    QCOMPARE(int(d.ch.size()), 33); // the template and 32 boxes
    QCOMPARE(d.ch[32]->text(), QString("32"));
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains("32"));
    QCOMPARE(f.boxes.last().icon, BoxIcon::Information);
    // The last box works like any other.
    d.ch[32]->click();
    QCOMPARE(f.choice.entry(32).transmitter->address.text(), QString("32"));
}

void TestSelectch::clickRewritesEntryAndCancelDisarms()
{
    Fixture f;
    f.found(3, "19200", "KVQ21");
    f.found(12, "4800", "KVT500");
    MainForm &ui = f.window.ui();
    // These states are set by hand so that the checks after Cancel mean something: Cancel has to
    // reverse the last two and leave the first as it is.
    ui.frmspa->setEnabled(false);
    ui.Frmadbd->setEnabled(false);
    ui.cmdcaiyang->setEnabled(true);
    SelectChannelsDialog d(f.window, f.choice);
    d.ch[2]->click();
    QCOMPARE(f.choice.entry(2).transmitter->address.text(), QString("12"));
    QCOMPARE(baudText(f.choice.entry(2).transmitter->rate), QString("4800"));
    QCOMPARE(f.choice.entry(2).transmitter->model, QString("KVT500"));
    QVERIFY(!f.choice.entry(1).chosen());
    d.CancelButton->click();
    QVERIFY(d.isHidden());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(f.choice.entry(2).chosen()); // Cancel does not undo a click
    QVERIFY(!ui.cmdcaiyang->isEnabled());
    QVERIFY(ui.Frmadbd->isEnabled() && ui.Frmanalog->isEnabled() && ui.frmcontr->isEnabled());
    QVERIFY(!ui.frmspa->isEnabled()); // Cancel leaves the special functions alone

    // A new dialog takes its ticks from the choice, so the click that Cancel did not undo shows up
    // here as box 2 ticked.
    SelectChannelsDialog again(f.window, f.choice);
    QVERIFY(!again.ch[1]->isChecked());
    QVERIFY(again.ch[2]->isChecked());
    again.ch[2]->click(); // untick
    QVERIFY(!f.choice.entry(2).chosen());
    QVERIFY(!f.choice.entry(2).transmitter); // nothing of the transmitter is kept
}

void TestSelectch::escapeAndCloseBoxAreCancel_data()
{
    QTest::addColumn<bool>("escapeKey");
    QTest::newRow("Esc") << true;
    QTest::newRow("close box") << false;
}

// Armed by an earlier OK, the user unticks the only transmitter and leaves the dialog without
// OK: the patrol start is disarmed as by Cancel, not left armed for an empty choice.
void TestSelectch::escapeAndCloseBoxAreCancel()
{
    QFETCH(bool, escapeKey);
    Fixture f;
    f.found(3);
    MainForm &ui = f.window.ui();
    {
        // The inner block destroys this dialog before the next one is built; its OK leaves the
        // patrol start armed for entry 1.
        SelectChannelsDialog d(f.window, f.choice);
        d.ch[1]->click();
        d.OKButton->click();
    }
    QVERIFY(ui.cmdcaiyang->isEnabled() && !ui.Frmadbd->isEnabled());

    SelectChannelsDialog d(f.window, f.choice);
    // The dialog has to be on screen here, since windowHandle() is null until the native window
    // exists and the key and close events below go through that window.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Aims near the left edge at mid-height because a check box reacts to the mouse only over its
    // indicator and label, not across its whole rectangle.
    QTest::mouseClick(d.ch[1], Qt::LeftButton, {}, QPoint(5, d.ch[1]->height() / 2));
    QVERIFY(!f.choice.entry(1).chosen());
    if (escapeKey)
        QTest::keyClick(d.windowHandle(), Qt::Key_Escape);
    else
        d.windowHandle()->close();
    QVERIFY(d.isHidden());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(!ui.cmdcaiyang->isEnabled());
    QVERIFY(ui.Frmadbd->isEnabled() && ui.Frmanalog->isEnabled() && ui.frmcontr->isEnabled());
}

void TestSelectch::okArmsOrDisarms()
{
    Fixture f;
    f.found(3);
    MainForm &ui = f.window.ui();
    {
        SelectChannelsDialog d(f.window, f.choice);
        d.ch[1]->click();
        d.OKButton->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }
    QVERIFY(ui.cmdcaiyang->isEnabled());
    QVERIFY(!ui.Frmadbd->isEnabled() && !ui.Frmanalog->isEnabled() && !ui.frmcontr->isEnabled());

    // Disabled by hand to show that OK with nothing chosen enables the special functions again,
    // which Cancel does not do.
    ui.frmspa->setEnabled(false);
    {
        SelectChannelsDialog d(f.window, f.choice);
        d.ch[1]->click(); // untick: nothing chosen
        d.OKButton->click();
    }
    QVERIFY(!ui.cmdcaiyang->isEnabled());
    QVERIFY(ui.Frmadbd->isEnabled() && ui.Frmanalog->isEnabled() && ui.frmcontr->isEnabled() &&
            ui.frmspa->isEnabled());
}

void TestSelectch::choiceOutlivesDialogAndSearch()
{
    Fixture f;
    for (int a : {2, 4, 6, 8, 10})
        f.found(a);
    {
        SelectChannelsDialog d(f.window, f.choice);
        d.ch[1]->click();
        // Position 5 holds address 10, so entries 1 and 5 now keep addresses 02 and 10.
        d.ch[5]->click();
        d.OKButton->click();
    }
    // A new search lists two other transmitters; position 1 now holds address 9.
    f.newSearch();
    f.found(9, "1200", "KVT580");
    f.found(11, "2400", "KVQ21");
    // Disarmed by hand, so that the final check can pass only if the last OK arms the start again.
    f.window.ui().cmdcaiyang->setEnabled(false);
    SelectChannelsDialog d(f.window, f.choice);
    QCOMPARE(int(d.ch.size()), 3);
    QVERIFY(d.ch[1]->isChecked());
    QVERIFY(!d.ch[2]->isChecked());
    // Ticking at load refreshed entry 1 for the transmitter now at position 1.
    QCOMPARE(f.choice.entry(1).transmitter->address.text(), QString("09"));
    QCOMPARE(baudText(f.choice.entry(1).transmitter->rate), QString("1200"));
    QCOMPARE(f.choice.entry(1).transmitter->model, QString("KVT580"));
    // Entry 5 is not shown but still chosen, and counts for OK.
    QCOMPARE(f.choice.entry(5).transmitter->address.text(), QString("10"));
    // Box 1 came up ticked, so this click clears entry 1 and leaves entry 5, which has no box in
    // this dialog, as the reason for OK to arm the start.
    d.ch[1]->click();
    d.OKButton->click();
    QVERIFY(f.window.ui().cmdcaiyang->isEnabled());
}

void TestSelectch::selectButtonOpensModalDialog()
{
    Fixture f;
    f.found(7);
    bool seen = false;
    // Queued before the button is clicked, because that click does not return until the modal
    // dialog closes. The zero timer fires inside the dialog's own event loop, where the lambda can
    // find the dialog and press OK.
    QTimer::singleShot(0, this, [&] {
        auto *d = qobject_cast<SelectChannelsDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        seen = true;
        QCOMPARE(d->parentWidget(), &f.window);
        d->ch[1]->click();
        d->OKButton->click();
    });
    f.window.ui().cmdselect->click();
    // Shows that the lambda got hold of an open dialog; a failed QVERIFY inside it returns from
    // the lambda alone, not from this test.
    QVERIFY(seen);
    QCOMPARE(f.choice.entry(1).transmitter->address.text(), QString("07"));
    QVERIFY(f.window.ui().cmdcaiyang->isEnabled());
    QVERIFY(f.window.findChildren<SelectChannelsDialog *>().isEmpty()); // built anew each time
}

QTEST_MAIN(TestSelectch)
#include "tst_selectch.moc"
