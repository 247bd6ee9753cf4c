/*
 * Works the standards dialog and the calibration window through synthetic mouse, key and
 * input-method events, with a simulated bus behind the port. Helpers build the settings and the
 * transmitter, open a menu item, type into a box and read back message boxes and table columns.
 * Both tests use the same temporary data folder and the same standards file, but each sets that
 * file up for itself, so neither relies on the other having run. The session test follows one
 * calibration in a fixed order, where later checks count on the audit lines and result rows left
 * by earlier steps.
 */
#include "bussimulator.h"
#include "calibrationwindow.h"
#include "serialportadapter.h"
#include "standards.h"
#include "standardsdialog.h"
#include "toolsmenu.h"
#include "tst_patrol_doubles.h"
#include "tst_settings_fixture.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

// 工具 → 标准器... and 工具 → 校验... as a technician works them, with the mouse and the keys,
// against the bus simulator: a transmitter with a zero error found out of tolerance, zeroed,
// passing as left; the record, its audit line and the certificate.
class TestCalibrationWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void standardsByMouseAndKeys();
    void sessionByMouseAndKeys();

private:
    // Lives as long as the test object and is deleted with it, so the trails, the record and the
    // PDF written below need no clean-up of their own.
    QTemporaryDir m_data;
};

namespace
{
// Members are initialised in the order declared: the bus first, then the port whose lambda
// captures this and asks the bus for its path at each call, then the start. Moving the bus below
// the port would leave the lambda pointing at an object not yet built.
struct SimHolder {
    BusSimulator bus;
    SerialPortAdapter port{[this](int) { return bus.devicePath(); }};
    bool started = bus.start();
};

// SimHolder has to stay the first base: bases are built left to right, and the WindowUnderTest
// constructor is handed the port that SimHolder owns. Destruction runs the other way, so the
// window goes before the port and the bus.
struct SimWindow : SimHolder, WindowUnderTest {
    explicit SimWindow(const AppSettings &settings) : WindowUnderTest(port, settings)
    {
        waitTime = 0;
    }
};

// Takes the trail's path so that a test can have a trail of its own. The session test needs a
// fresh one because it checks line numbers counted from 1.
AppSettings settingsWith(const QString &trail)
{
    AppSettings settings = AppSettings::defaults();
    settings.auditFile = trail;
    settings.calibrationIssuer = QStringLiteral("计量站 Example Lab");
    return settings;
}

// 0 … 1.6 MPa, 4 … 20 mA, a zero error of 1.5 % of span.
TransmitterConfig transmitter()
{
    TransmitterConfig t;
    t.range = QStringLiteral("1.6");
    t.unit = QStringLiteral("1");
    t.applied = 0;
    // 1.5 % of the 1.6 MPa span is 0.024 MPa. On the 16 mA span of the output the same share is
    // 0.24 mA, hence 12.24 mA at mid-range where 12.00 is due.
    t.offset = 0.024;
    return t;
}

// Picks a menu item as the user does: the menu's title in the bar, then the item.
void pick(WindowUnderTest &f, const char *item)
{
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    QMenuBar *bar = f.window.menuBar();
    QMenu *menu = tools->menu();
    QAction *action = menu->findChild<QAction *>(item);
    // A failing QVERIFY returns from this helper alone; the calling test runs on and fails at its
    // own next check.
    QVERIFY(action);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    // The popup opens through the event loop, so this polls until it is visible. A click sent
    // earlier would have no menu to land on.
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    QTRY_VERIFY(!menu->isVisible());
}

// Replaces a box's text as typed: ASCII by keys, Chinese as an input method commits it.
void typeInto(QWidget *box, const QString &text)
{
    box->setFocus(Qt::OtherFocusReason);
    // Select all, then Delete: without this the new text would be joined to what the box already
    // holds, as when stdId goes from PG-01 to OLD.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    for (const QChar c : text) {
        // QTest turns characters into key codes by their ASCII value, so anything from 0x80 up has
        // to take the input-method path below.
        if (c.unicode() < 0x80) {
            QTest::keyClicks(box, QString(c));
            continue;
        }
        QInputMethodEvent commit;
        commit.setCommitString(QString(c));
        // sendEvent delivers before it returns, so an event on the stack is enough. The loop goes
        // by UTF-16 units, which suits the characters typed here; one outside the basic plane
        // would be split into two commits.
        QCoreApplication::sendEvent(box, &commit);
    }
}

// Every box shown so far, one a line: a failed comparison shows the texts of an unexpected one.
QString said(const WindowUnderTest &f)
{
    return f.boxTexts().join(QLatin1Char('\n'));
}

// QTableWidget::item gives null for a cell that was never set, so c has to be a column that is
// filled in every row.
QStringList column(QTableWidget *table, int c)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, c)->text();
    return out;
}
} // namespace

void TestCalibrationWindow::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Set once before the first test function, because data paths looked up through this variable
    // must already lead into the temporary folder.
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
}

void TestCalibrationWindow::standardsByMouseAndKeys()
{
    // A list left from an earlier test would break both the check that a refused save creates no
    // file and the row count of 1.
    QFile::remove(standardsPath());
    SimWindow f(settingsWith(m_data.filePath("audit.jsonl")));
    QVERIFY(f.showWindow());
    pick(f, "wgstandards");
    StandardsDialog *dialog = nullptr;
    // The assignment is part of the polled condition: dialog is looked up afresh on each try, and
    // the && keeps isVisible from being called on null.
    QTRY_VERIFY((dialog = f.window.findChild<StandardsDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), "标准器");
    auto box = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(name); };
    auto button = [dialog](const char *name) { return dialog->findChild<QPushButton *>(name); };
    auto *table = dialog->findChild<QTableWidget *>("standardsTable");

    typeInto(box("stdId"), "PG-01");
    typeInto(box("stdDescription"), "数字压力计");
    typeInto(box("stdSerial"), "SN-4711");
    typeInto(box("stdRangeLow"), "0");
    typeInto(box("stdRangeHigh"), "2.5");
    typeInto(box("stdUnit"), "MPa");
    // Negative on purpose, to be refused. The refusal must come before the file is written, which
    // is checked right after the message.
    typeInto(box("stdUncertainty"), "-0.002");
    typeInto(box("stdCertificate"), "JZ2026-118");
    typeInto(box("stdDue"), "2099-12-31");
    QTest::mouseClick(button("stdSave"), Qt::LeftButton);
    QCOMPARE(said(f), "扩展不确定度U须为不小于0的数。");
    QVERIFY(!QFile::exists(standardsPath())); // nothing saved
    // Just the refused field is retyped. The others keep their text after the refusal, as the
    // description and upper range loaded from the file later show.
    typeInto(box("stdUncertainty"), "0.002");
    QTest::mouseClick(button("stdSave"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 1);

    // A second one, past its due date, marked so in the table.
    typeInto(box("stdId"), "OLD");
    // Only the identifier and the date change from the first entry. The new identifier makes this
    // a second row instead of replacing PG-01.
    typeInto(box("stdDue"), "2020-01-31");
    QTest::mouseClick(button("stdSave"), Qt::LeftButton);
    QCOMPARE(column(table, 0), (QStringList{"PG-01", "OLD"}));
    // The expiry mark belongs to the table's text; a date that is still to come is shown bare.
    QCOMPARE(column(table, 7), (QStringList{"2099-12-31", "2020-01-31（已过期）"}));
    QList<ReferenceStandard> saved;
    QString error;
    // Read while the dialog is still open, which shows that Save itself writes the file and not
    // the closing of the dialog.
    QVERIFY(loadStandards(standardsPath(), saved, &error));
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved[0].description, "数字压力计");
    QCOMPARE(saved[0].uncertainty, 0.002);
    QCOMPARE(saved[0].rangeHigh, 2.5);

    // A click on a row fills the fields; remove takes the picked one away.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(0, 0)).center());
    QCOMPARE(box("stdId")->text(), "PG-01");
    QCOMPARE(box("stdCertificate")->text(), "JZ2026-118");
    // visualItemRect is in the viewport's coordinates, so the click has to go to the viewport and
    // not to the table around it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(1, 0)).center());
    QTest::mouseClick(button("stdRemove"), Qt::LeftButton);
    QCOMPARE(column(table, 0), QStringList{"PG-01"});
    QVERIFY(loadStandards(standardsPath(), saved, &error));
    QCOMPARE(saved.size(), 1);
    QTest::mouseClick(button("stdClose"), Qt::LeftButton);
    // findChild finds hidden dialogs too, so this passes once the dialog object is gone, not
    // merely closed.
    QTRY_VERIFY(!f.window.findChild<StandardsDialog *>());
}

void TestCalibrationWindow::sessionByMouseAndKeys()
{
    ReferenceStandard good;
    good.id = QStringLiteral("PG-01");
    good.unit = QStringLiteral("MPa");
    good.uncertainty = 0.002;
    good.due = QDate(2099, 12, 31);
    ReferenceStandard old = good;
    old.id = QStringLiteral("OLD");
    old.due = QDate(2020, 1, 31);
    QString error;
    QVERIFY(saveStandards(standardsPath(), {old, good}, &error));

    const QString trail = m_data.filePath("session-audit.jsonl");
    SimWindow f(settingsWith(trail));
    QVERIFY(f.started);
    f.bus.addTransmitter(transmitter());
    f.seedOne(Seed{1, QStringLiteral("KVQ21"), QStringLiteral("1.6"), 3, QStringLiteral("9600")});
    f.state().TransTable.cell(Unit, 1) = QStringLiteral("MPa");
    QVERIFY(f.showWindow());
    ToolsMenu *tools = f.window.findChild<ToolsMenu *>();
    ScriptedFileDialogs dialogs;
    tools->setFileDialogs(&dialogs);
    pick(f, "wgcalibrate");
    CalibrationWindow *w = nullptr;
    QTRY_VERIFY((w = f.window.findChild<CalibrationWindow *>()) && w->isVisible());
    QCOMPARE(w->windowTitle(), "校验");
    auto edit = [w](const char *name) { return w->findChild<QLineEdit *>(name); };
    auto button = [w](const char *name) { return w->findChild<QPushButton *>(name); };
    auto *prompt = w->findChild<QLabel *>("calPrompt");
    auto *results = w->findChild<QTableWidget *>("calResults");
    auto *standard = w->findChild<QComboBox *>("calStandard");

    // The expired standard is refused with its date, and nothing goes out.
    QCOMPARE(standard->currentText(), "OLD");
    typeInto(edit("calTolerance"), "1");
    // Drops the requests logged while the window opened, so that an empty log after the click
    // means the refusal came before any traffic.
    f.bus.clearLog();
    QTest::mouseClick(button("calStart"), Qt::LeftButton);
    QCOMPARE(said(f), "标准器 OLD 有效期至 2020-01-31，已过期，不能使用。");
    // said() joins the boxes shown so far. Unless they are cleared, this text would turn up in the
    // later comparisons as well.
    f.boxes.clear();
    QVERIFY(f.bus.requestsSent().isEmpty());
    QVERIFY(!button("calTake")->isEnabled());

    // The procedure typed, the good standard picked with the keys.
    standard->setFocus();
    // OLD was saved first and is the current entry, so one step down reaches PG-01.
    QTest::keyClick(standard, Qt::Key_Down);
    QCOMPARE(standard->currentText(), "PG-01");
    // Percent of the range: on 1.6 MPa these are 0, 0.8 and 1.6 MPa, the pressures applied below.
    typeInto(edit("calPoints"), "0,50,100");
    typeInto(w->findChild<QSpinBox *>("calReadings"), "2");
    typeInto(edit("calTechnician"), "王工");
    typeInto(edit("calTemperature"), "21.5");
    QTest::mouseClick(button("calStart"), Qt::LeftButton);
    QVERIFY2(prompt->text().contains("请施加 0.000 MPa"), qPrintable(prompt->text()));
    QVERIFY(edit("calOutput")->isEnabled()); // 4-20 mA

    // Each point: the pressure applied, the reference typed, Enter.
    auto point = [&](double applied, const char *reference, const char *output = nullptr) {
        // The pressure goes on before Enter, since Enter is what takes the point. It is sent to
        // the box filled last, the output box when an output is given.
        f.bus.setApplied(1, applied);
        typeInto(edit("calReference"), reference);
        if (output) typeInto(edit("calOutput"), output);
        QTest::keyClick(output ? edit("calOutput") : edit("calReference"), Qt::Key_Return);
    };
    // The reading is 0.024 against a reference of 0.0001: 0.0239 / 1.6 is about 1.49 % of span,
    // beyond the tolerance of 1.
    point(0, "0.0001");
    point(0.8, "0.8", "12.40"); // the output follows the zero error: 12.24 expected 12.00
    point(1.6, "1.6");
    QCOMPARE(results->rowCount(), 3);
    QCOMPARE(column(results, 7), (QStringList{"不合格", "不合格", "不合格"}));
    // Measured and expected output in mA. The expected one is 4 + 16 × 0.8 / 1.6 = 12.000.
    QCOMPARE(results->item(1, 6)->text(), "12.400 / 12.000");
    // The third point ends the as-found run by itself; no button is pressed for it.
    QVERIFY(prompt->text().startsWith("校准前完成（不合格）"));
    QVERIFY(button("calZero")->isEnabled() && !button("calTake")->isEnabled());

    // The zero at the range's low end, through the audited write.
    f.bus.setApplied(1, 0);
    typeInto(edit("calReference"), "0");
    QTest::mouseClick(button("calZero"), Qt::LeftButton);
    QVERIFY(f.bus.requestsSent().contains("$01SZ"));
    QVERIFY(w->findChild<QLabel *>("calStatus")->text().startsWith("已调零（修改记录第 1 行）"));
    // A trim of the output's low end, its count typed, through the trim path.
    typeInto(w->findChild<QSpinBox *>("calTrimCounts"), "-3");
    QTest::mouseClick(button("calTrim"), Qt::LeftButton);
    // The count -3 travels as a sign and four digits.
    QVERIFY(f.bus.requestsSent().contains("$01ZF-0003"));
    QCOMPARE(f.bus.state(1).zeroTrim, -3);
    QVERIFY2(w->findChild<QLabel *>("calStatus")
                 ->text()
                 .contains("零点微调（ZF） -0003（修改记录第 3 行）"),
             qPrintable(w->findChild<QLabel *>("calStatus")->text()));
    QTest::mouseClick(button("calAsLeft"), Qt::LeftButton);
    point(0, "0");
    point(0.8, "0.8");
    point(1.6, "1.6");
    // The second run adds its rows below the first and leaves the as-found verdicts as they were.
    QCOMPARE(column(results, 7),
             (QStringList{"不合格", "不合格", "不合格", "合格", "合格", "合格"}));
    QVERIFY(prompt->text().startsWith("校准后完成（合格）"));

    // A close request with the session unsaved asks first; No keeps it.
    f.boxes.answer(No);
    QCloseEvent unsavedClose;
    // Sending the event calls the close handler without the hiding that QWidget::close does on
    // acceptance, so its verdict is read from isAccepted.
    QCoreApplication::sendEvent(w, &unsavedClose);
    QVERIFY(!unsavedClose.isAccepted());
    QCOMPARE(said(f), "本次校验尚未保存，关闭将放弃其数据。是否关闭？");
    QVERIFY(w->isVisible());
    f.boxes.clear();

    // The record, where the dialog says.
    dialogs.nextPath = m_data.filePath("window-record.json");
    QTest::mouseClick(button("calFinish"), Qt::LeftButton);
    QCOMPARE(dialogs.saveRequests.size(), 1);
    QVERIFY(dialogs.saveRequests[0].fileName.startsWith("DT-"));
    QFile recordFile(dialogs.nextPath);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    // The raw bytes are kept because the hash in the trail is taken over the file as written, not
    // over the parsed JSON.
    const QByteArray bytes = recordFile.readAll();
    const QJsonObject r = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(r["asFound"]["verdict"].toString(), "fail");
    QCOMPARE(r["asLeft"]["verdict"].toString(), "pass");
    QCOMPARE(r["issuer"].toString(), "计量站 Example Lab");
    QCOMPARE(r["item"]["port"].toString(), f.window.portLabel());
    QCOMPARE(r["performedBy"]["name"].toString(), "王工");
    QCOMPARE(r["procedure"]["readings"].toInt(), 2);
    QCOMPARE(r["asFound"]["points"][1]["output"]["measured"].toDouble(), 12.4);
    // The same line number that the status label gave after the zeroing.
    QCOMPARE(r["adjustments"][0]["auditSeq"].toInt(), 1);
    QCOMPARE(r["adjustments"][1]["setting"].toString(), "ZF");
    QCOMPARE(r["adjustments"][1]["value"].toString(), "-0003");
    // The settings before and after, in backup's format.
    const QJsonObject before = r["item"]["backup"]["before"].toObject();
    QCOMPARE(before["format"].toString(), "dialtrace-settings/1");
    QCOMPARE(before["outHigh"].toString(), "+1.600");
    QCOMPARE(before["limits"].toArray().size(), 5);
    QCOMPARE(r["item"]["backup"]["after"]["format"].toString(), "dialtrace-settings/1");
    QFile trailFile(trail);
    QVERIFY(trailFile.open(QIODevice::ReadOnly));
    // Trimmed first: the line end after the last entry would otherwise leave an empty last piece.
    const QByteArray lastLine = trailFile.readAll().trimmed().split('\n').last();
    QVERIFY(lastLine.contains(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // The certificate is made from a finished record, so its button comes on as Finish goes off.
    QVERIFY(!button("calFinish")->isEnabled() && button("calCertificate")->isEnabled());

    // The certificate from it.
    dialogs.nextPath = m_data.filePath("window-record.pdf");
    QTest::mouseClick(button("calCertificate"), Qt::LeftButton);
    QProcess text;
    // The "-" sends the text to standard output. The tool has to be on the PATH; if it cannot
    // start, the wait below returns false and the test fails.
    text.start("pdftotext", {dialogs.nextPath, "-"});
    QVERIFY(text.waitForFinished(30000));
    // Text taken out of a PDF can hold compatibility forms, such as a ligature or the radical form
    // of 工. NFKC folds them into the plain characters searched for.
    const QString pdf =
        QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    QVERIFY2(pdf.contains(r["certificate"].toString()) && pdf.contains("王工"), qPrintable(pdf));
    QCOMPARE(said(f), QString());
    // Saved: closing asks nothing.
    QCloseEvent savedClose;
    QCoreApplication::sendEvent(w, &savedClose);
    QVERIFY(savedClose.isAccepted());
    QCOMPARE(said(f), QString());
}

// The variant that builds a QApplication, which widgets cannot do without.
QTEST_MAIN(TestCalibrationWindow)
#include "tst_calibration_window.moc"
