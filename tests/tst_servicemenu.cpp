/*
 * Drives a real main window through the access code that reveals the factory menu, the help
 * command and the about box. Fixture builds the window on test doubles for the port, message boxes
 * and program exit, and records the documents it would open instead of starting a viewer.
 * withModal() reaches into dialogs whose opening call blocks until they close. Most tests build a
 * Fixture, send mouse and key events as a user would, and then look at the menu's visibility, the
 * recorded addresses or the recorded boxes. The code is typed after a click on the window's
 * background, which empties the box and gives it the focus.
 */
#include "aboutbox.h"
#include "form1.h"
#include "mainwindow.h"
#include "servicemenu.h"
#include "testdoubles.h"
#include "twips.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace
{

// The window takes references to port, boxes and exit, so these are declared before it: they are
// built first and destroyed last.
struct Fixture {
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window;
    QList<QUrl> opened;
    // What the opener reports back to the window. False plays a viewer that could not be started.
    bool viewerStarts = true;

    explicit Fixture(const AppSettings &settings = AppSettings::defaults())
        : window(port, boxes, exit, settings)
    {
        // The service menu is looked up among the window's children and used without a check, so
        // it has to exist once load() is done.
        window.load();
        window.findChild<ServiceMenu *>()->setDocumentOpener([this](const QUrl &url) {
            opened << url;
            return viewerStarts;
        });
        window.show();
        // Key tests rely on focus, which needs an active window. A window that stays inactive
        // gives a warning here, to explain a failure further on.
        if (!QTest::qWaitForWindowActive(&window)) qWarning("main window not active");
    }

    // Asks the menu's entry in the menu bar. The menu widget itself is visible only while it is
    // popped open.
    bool revealed() { return window.ui().facuse->menuAction()->isVisible(); }

    // A click on the window's own background: a point where no control lies.
    void clickBackground()
    {
        QWidget *central = window.ui().central;
        const QPoint at(3, 3);
        // mouseClick() delivers to the widget it is given, even if a control covers the point, so
        // the spot is checked to be bare first.
        QVERIFY(!central->childAt(at));
        QTest::mouseClick(central, Qt::LeftButton, {}, at);
    }

    // The help file beside the test program, which is the first place helpFileFor() looks and also
    // its answer when no file exists.
    QUrl helpUrl() const
    {
        return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/help/help.html");
    }
};

// Runs `inside` against the modal dialog that `open` brings up, then closes it unless
// `inside` did.
template <typename Dialog>
bool withModal(const std::function<void()> &open, const std::function<void(Dialog *)> &inside)
{
    bool seen = false;
    // open() does not return before the dialog closes, so the work is queued first and runs in the
    // dialog's own event loop. Without a dialog of the wanted type `seen` stays false and the
    // caller's QVERIFY fails.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen = true;
        inside(dialog);
        // Closing is what lets open() return, and with it the test.
        if (dialog->isVisible()) dialog->close();
    });
    open();
    return seen;
}

} // namespace

// The hidden service menu, help and the about box.
class TestServiceMenu : public QObject
{
    Q_OBJECT
private slots:
    void defaultCodeRevealsOnLastLetter();
    void wrongCodeRevealsNothing_data();
    void wrongCodeRevealsNothing();
    void codeInAnotherBoxRevealsNothing();
    void configuredCodeReplacesDefault();
    void onlyBackgroundClickEmptiesBox();
    void codeIsNeverDrawn();
    void helpOpensInEveryWindow();
    void viewerThatCannotStartIsReported();
    void helpFileBesideOrInstalled();
    void helpShippedAndComplete();
    void aboutBoxTextsAndPlaces();
    void aboutBoxClosesOnBackgroundOnly();
};

void TestServiceMenu::defaultCodeRevealsOnLastLetter()
{
    Fixture f;
    QLineEdit *box = f.window.ui().Text1;
    // Old text in the box shows that the background click empties it.
    box->setText("leftover");
    f.clickBackground();
    QCOMPARE(box->text(), QString());
    QCOMPARE(QApplication::focusWidget(), box);
    QVERIFY(!f.revealed());

    const QString code = "tamberlodge";
    // The menu must still be hidden before each key, also before the last: with 10 of the 11
    // letters typed nothing shows yet. The keys go to whichever widget has the focus, as they
    // would for a user.
    for (int i = 0; i < code.size(); ++i) {
        QVERIFY2(!f.revealed(), qPrintable(code.left(i)));
        QTest::keyClick(QApplication::focusWidget(), code.at(i).toLatin1());
    }
    QVERIFY(f.revealed());
    QVERIFY(f.window.ui().facuse->isEnabled());
    QCOMPARE(f.window.menuBar()->actions().last(), f.window.ui().facuse->menuAction());
    QCOMPARE(f.window.menuBar()->actions().last()->text(), QString("工厂设定(&Set)"));
    QCOMPARE(f.window.ui().writelimit->text(), QString("写入保留区"));
    QCOMPARE(f.window.ui().wgtest->text(), QString("试验窗口"));

    // Once shown it stays.
    f.clickBackground();
    // The click has emptied the box and it now holds "x", so the menu does not depend on the code
    // still being there.
    QTest::keyClicks(box, "x");
    QVERIFY(f.revealed());
}

// The code has to match in case and be the whole content of the box: one character before it is
// enough to spoil it.
void TestServiceMenu::wrongCodeRevealsNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("upper case") << "TAMBERLODGE";
    QTest::newRow("first letter upper") << "Tamberlodge";
    QTest::newRow("character before") << "xtamberlodge";
    QTest::newRow("space before") << " tamberlodge";
    QTest::newRow("one letter short") << "tamberlodg";
}

void TestServiceMenu::wrongCodeRevealsNothing()
{
    QFETCH(QString, typed);
    Fixture f;
    f.clickBackground();
    QTest::keyClicks(QApplication::focusWidget(), typed);
    // Proves that the keys arrived, so the hidden menu is due to the code and not to lost typing.
    QCOMPARE(f.window.ui().Text1->text(), typed);
    QVERIFY(!f.revealed());
    QCOMPARE(f.boxes.count(), 0); // no sign at all
}

void TestServiceMenu::codeInAnotherBoxRevealsNothing()
{
    Fixture f;
    // The frame is shown first so that its box can take the focus.
    f.window.ui().frmcaiyang->show();
    QLineEdit *other = f.window.ui().txtsettime;
    other->clear();
    other->setFocus();
    QTest::keyClicks(other, "tamberlodge");
    QVERIFY(!f.revealed());

    // Nor in the test window's box that carries the same name.
    Form1 form(f.window.testWindowHost());
    form.load();
    form.Text1->clear();
    QTest::keyClicks(form.Text1, "tamberlodge");
    QVERIFY(!f.revealed());
}

void TestServiceMenu::configuredCodeReplacesDefault()
{
    AppSettings settings = AppSettings::defaults();
    settings.accessCode = "Service#7";
    Fixture f(settings);
    f.clickBackground();
    QTest::keyClicks(f.window.ui().Text1, "tamberlodge");
    QVERIFY(!f.revealed());
    // The box still holds the first attempt. Without this click the new code would be added to it
    // and would not match.
    f.clickBackground();
    QTest::keyClicks(f.window.ui().Text1, "Service#7");
    QVERIFY(f.revealed());
}

// Tries a label, the gauge area and the right button in turn. The right click uses the same point
// as clickBackground(), so the button is the one difference.
void TestServiceMenu::onlyBackgroundClickEmptiesBox()
{
    Fixture f;
    MainForm &ui = f.window.ui();
    ui.Text1->setText("tamber");
    QTest::mouseClick(ui.Label1, Qt::LeftButton);
    QTest::mouseClick(ui.mask1, Qt::LeftButton, {}, QPoint(20, 40));
    QTest::mouseClick(ui.central, Qt::RightButton, {}, QPoint(3, 3));
    QCOMPARE(ui.Text1->text(), QString("tamber"));
    f.clickBackground();
    QCOMPARE(ui.Text1->text(), QString());
}

void TestServiceMenu::codeIsNeverDrawn()
{
    Fixture f;
    MainForm &ui = f.window.ui();
    QVERIFY(ui.cmdend->geometry().contains(ui.Text1->geometry()));
    // Later siblings are drawn above earlier ones, so the button covers the box that lies within
    // its area. NoEcho keeps the text hidden in any case.
    QVERIFY(ui.central->children().indexOf(ui.cmdend) > ui.central->children().indexOf(ui.Text1));
    QCOMPARE(ui.Text1->echoMode(), QLineEdit::NoEcho);
}

// Goes through four ways to the help: F1 in the main window, the menu command, F1 in the test
// window and F1 in the about box. The count rises by one each time, so a key handled twice would
// show as well. All four must open the same file.
void TestServiceMenu::helpOpensInEveryWindow()
{
    Fixture f;
    QTest::keyClick(&f.window, Qt::Key_F1);
    QCOMPARE(f.opened, (QList<QUrl>{f.helpUrl()}));
    QCOMPARE(f.window.helpFile(), f.helpUrl().toLocalFile());

    f.window.ui().helptitle->trigger();
    QCOMPARE(f.opened.size(), 2);

    QVERIFY(withModal<Form1>([&] { f.window.ui().wgtest->trigger(); },
                             [&](Form1 *form) { QTest::keyClick(form->Text1, Qt::Key_F1); }));
    QCOMPARE(f.opened.size(), 3);

    QVERIFY(withModal<frmAbout>([&] { f.window.ui().wgabout->trigger(); },
                                [&](frmAbout *box) { QTest::keyClick(box, Qt::Key_F1); }));
    QCOMPARE(f.opened.size(), 4);
    for (const QUrl &url : f.opened)
        QCOMPARE(url, f.helpUrl());
    QCOMPARE(f.boxes.count(), 0);

    // Other keys with F1 are not help.
    QTest::keyClick(&f.window, Qt::Key_F1, Qt::ShiftModifier);
    QCOMPARE(f.opened.size(), 4);
}

// The message has to name the file, so that the user can open it by hand, and the window has to
// stay open.
void TestServiceMenu::viewerThatCannotStartIsReported()
{
    Fixture f;
    f.viewerStarts = false;
    QTest::keyClick(&f.window, Qt::Key_F1);
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.contains(f.window.helpFile()));
    QVERIFY(f.window.isVisible());
}

// Builds a small installation tree and adds the files one by one, so the order matters: first no
// file, then the installed one under share, then also the one beside the program, which wins over
// it.
void TestServiceMenu::helpFileBesideOrInstalled()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QDir root(prefix.path());
    QVERIFY(root.mkpath("bin") && root.mkpath("share/dialtrace/help") && root.mkpath("bin/help"));
    const QString bin = root.filePath("bin");
    // An empty file is enough, since the choice rests on whether the file exists.
    auto touch = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    // Neither there: the file beside the program, for the viewer to report.
    QCOMPARE(helpFileFor(bin), root.filePath("bin/help/help.html"));
    QVERIFY(touch(root.filePath("share/dialtrace/help/help.html")));
    QCOMPARE(helpFileFor(bin), root.filePath("share/dialtrace/help/help.html"));
    QVERIFY(touch(root.filePath("bin/help/help.html")));
    QCOMPARE(helpFileFor(bin), root.filePath("bin/help/help.html"));
}

void TestServiceMenu::helpShippedAndComplete()
{
    // The document as the build puts it beside the program.
    const QDir help(QStringLiteral(DIALTRACE_BUILT_HELP));
    QFile file(help.filePath("help.html"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(html.contains("charset=\"utf-8\""));

    // Picks the image paths out of the page; they are looked up relative to the help directory.
    static const QRegularExpression image(QStringLiteral("<img src=\"([^\"]+)\""));
    int images = 0;
    for (const QRegularExpressionMatch &m : image.globalMatch(html)) {
        ++images;
        QVERIFY2(QFileInfo::exists(help.filePath(m.captured(1))), qPrintable(m.captured(1)));
    }
    // Without a lower limit the loop would also pass if the pattern found no image at all.
    QVERIFY(images >= 3);

    // Every menu command and button a user meets is described.
    Fixture f;
    Form1 form(f.window.testWindowHost());
    QStringList missing;
    // Captions carry an ampersand before the shortcut letter, which the help text does not have:
    // "工厂设定(&Set)" is searched as "工厂设定(Set)". Misses are collected, so one run names them all.
    auto check = [&](QString text) {
        text.remove(QLatin1Char('&'));
        if (!text.isEmpty() && !html.contains(text)) missing << text;
    };
    // Separators and the escape shortcut are not commands that a user finds in a menu.
    for (QAction *action : f.window.findChildren<QAction *>())
        if (!action->isSeparator() && action->objectName() != "escapeShortcut")
            check(action->text());
    for (QMenu *menu : f.window.findChildren<QMenu *>())
        check(menu->title());
    for (QPushButton *button : f.window.findChildren<QPushButton *>())
        check(button->text());
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
}

void TestServiceMenu::aboutBoxTextsAndPlaces()
{
    AppSettings settings = AppSettings::defaults();
    // An address unlike the default shows that the end of the disclaimer comes from the settings.
    settings.webAddress = "www.example.test";
    Fixture f(settings);
    QVERIFY(withModal<frmAbout>(
        [&] { f.window.ui().wgabout->trigger(); },
        [&](frmAbout *box) {
            QCOMPARE(box->objectName(), QString("frmAbout"));
            QVERIFY(box->isModal());
            QCOMPARE(box->windowTitle(), QString("关于 dialtrace"));
            QCOMPARE(box->lblVersion->text(), QString("版本 2.0.3"));
            QVERIFY(box->lblTitle->text().startsWith(" Dialtrace" + QString(57, ' ') + "Vantor"));
            QVERIFY(plainText(box->lblDescription)
                        .startsWith("　　本程序用于VantorKVQ21、Q35E、Q35SL"));
            QVERIFY(plainText(box->lblDisclaimer).startsWith("　　　 　Vantor传感器有限公司"));
            QVERIFY(plainText(box->lblDisclaimer).endsWith("www.example.test"));
            QVERIFY(!box->Image1->pixmap().isNull());
            // Positions are given in twips as left, top, width and height, and are compared in
            // pixels after conversion. The second check makes sure that nothing is cut off at the
            // dialog's edge.
            const struct {
                QWidget *w;
                QRect rect;
            } places[] = {
                {box->Image1, twipsRect(300, 120, 1560, 1425)},
                {box->lblTitle, twipsRect(1920, 240, 2805, 600)},
                {box->lblVersion, twipsRect(2160, 960, 1605, 225)},
                {box->lblDescription, twipsRect(1380, 1440, 4005, 810)},
                {box->lblDisclaimer, twipsRect(1065, 2880, 3390, 465)},
            };
            for (const auto &p : places) {
                QCOMPARE(p.w->geometry(), p.rect);
                QVERIFY(box->rect().contains(p.rect));
            }
        }));
}

void TestServiceMenu::aboutBoxClosesOnBackgroundOnly()
{
    frmAbout box("www.example.test");
    box.load();
    // open() returns at once, unlike the menu command's way, so the test can click without
    // withModal().
    box.open();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.lblDescription, Qt::LeftButton);
    QTest::mouseClick(box.Image1, Qt::LeftButton);
    QTest::mouseClick(box.lblVersion, Qt::LeftButton);
    QVERIFY(box.isVisible());
    // A point 5 pixels from the left and bottom edges, checked to be free of controls like the one
    // in clickBackground().
    const QPoint background(5, box.height() - 5);
    QVERIFY(!box.childAt(background));
    QTest::mouseClick(&box, Qt::LeftButton, {}, background);
    QVERIFY(!box.isVisible());
}

QTEST_MAIN(TestServiceMenu)
#include "tst_servicemenu.moc"
