// Faults an operator meets on the way to a transmitter: unchecked text on the wire, values of
// another transmitter written during or after a read-back that did not finish, and a port
// change in the middle of a search. Driven through the window with real clicks and keys.
#include "tst_settings_fixture.h"

namespace
{

const QString General = QStringLiteral("您输入的数值不合规范或超出有效范围，请检查后重新输入！");
const QString Stale = QStringLiteral("未能读出当前变送器的参数，请按刷新键读出后再写入！");
const QString Reading = QStringLiteral("正在读出当前变送器的参数，请稍候再写入！");

void fillValid(MainForm &ui)
{
    const QStringList limits{"+090.0", "+080.0", "+070.0", "+020.0", "+010.0"};
    for (int i = 1; i <= 5; ++i)
        ui.limitval[i]->setText(limits[i - 1]);
    ui.pubval->setText("+001.0");
    ui.txtpl[0]->setText("+000.0");
    ui.txtpl[1]->setText("+100.0");
}

// Replies of a KVQ21 at address 01 to a whole read-back.
void answerReadBack(SettingsWindow &f)
{
    for (const char *data : {"01", "3", "+000.0", "+100.0", "+090.0", "+080.0", "+070.0", "+020.0",
                             "+010.0", "0", "+001.0", "0"})
        f.answer(data);
}

} // namespace

class TestOperatorFaults : public QObject
{
    Q_OBJECT

private slots:
    void uncheckedTextNeverReachesTheWire_data();
    void uncheckedTextNeverReachesTheWire();
    void writesWaitForTheReadBack();
    void addressAndBaudAfterAFailedReadBack_data();
    void addressAndBaudAfterAFailedReadBack();
    void portChangeRefusedDuringSearch();
};

void TestOperatorFaults::uncheckedTextNeverReachesTheWire_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("boxes");
    const QString restore = QStringLiteral("您确认要将变送器恢复到出厂时的状态吗？");
    QTest::newRow("limit typed, then factory restore cancelled")
        << "limit past restore"
        << "Command5" << QStringList{restore, General};
    QTest::newRow("hysteresis typed, then factory restore cancelled")
        << "hysteresis past restore"
        << "Command5"
        << QStringList{restore, "公共回差值不应大于最大量程的10%，请检查后重新输入！"};
    QTest::newRow("empty hysteresis") << "empty hysteresis"
                                      << "Command5" << QStringList{General};
    QTest::newRow("empty range end") << "empty range"
                                     << "Command4" << QStringList{General};
    QTest::newRow("range typed, then factory restore cancelled")
        << "range past restore"
        << "Command4" << QStringList{restore, General};
    QTest::newRow("hand-edited address, address change") << "address"
                                                         << "Command2" << QStringList{General};
    QTest::newRow("hand-edited address, baud change") << "address"
                                                      << "Command3" << QStringList{General};
}

void TestOperatorFaults::uncheckedTextNeverReachesTheWire()
{
    QFETCH(QString, path);
    QFETCH(QString, button);
    QFETCH(QStringList, boxes);
    SettingsWindow f;
    f.seedOne(); // one decimal, 100 kPa
    MainForm &ui = f.ui();
    fillValid(ui);
    ui.setadco->setCurrentIndex(6);
    ui.setbdco->setCurrentIndex(4);
    QVERIFY(f.showWindow());

    auto typePastRestore = [&](QLineEdit *box, const char *text) {
        f.focus(box);
        box->selectAll();
        QTest::keyClicks(box, text);
        f.boxes.answer(Cancel);
        f.click(ui.Cmdld); // leaves the box unchecked; the question is answered 取消
    };
    if (path == "limit past restore")
        typePastRestore(ui.limitval[1], "1234");
    else if (path == "hysteresis past restore")
        typePastRestore(ui.pubval, "50");
    else if (path == "range past restore")
        typePastRestore(ui.txtpl[0], "1234");
    else if (path == "empty hysteresis")
        ui.pubval->clear(); // as a read-back whose "CV" was given up leaves it
    else if (path == "empty range")
        ui.txtpl[1]->clear();
    else if (path == "address") {
        f.focus(ui.txtad);
        ui.txtad->selectAll();
        QTest::keyClicks(ui.txtad, "01LD");
        QCOMPARE(ui.txtad->text(), QString("01LD"));
    }

    f.click(f.window.findChild<QPushButton *>(button));
    QCOMPARE(f.sent(), QStringList());
    QCOMPARE(f.boxTexts(), boxes);
    QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QVERIFY(!f.port.isOpen());
    QVERIFY(f.state().SettingsSaved);
    QVERIFY(!f.state().ActionBusy); // refused at once: the next click is taken
}

void TestOperatorFaults::writesWaitForTheReadBack()
{
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    QVERIFY(f.showWindow());

    // The boxes hold the values of the transmitter selected before. A click on 确认 while the
    // refresh's read-back pauses before it opens the port: refused and told, nothing of it on
    // the wire.
    fillValid(ui);
    answerReadBack(f);
    QTimer::singleShot(20, &f.window, [&] { f.click(ui.Command5); });
    f.click(ui.cmdreload);
    QCOMPARE(f.sent().first(), QString("$01AD"));
    QCOMPARE(f.sent().size(), 12);
    QCOMPARE(f.boxTexts(), QStringList({Reading}));
    QCOMPARE(f.state().ReadBack, ReadBackState::Finished);
    QTRY_VERIFY(!f.state().ActionBusy);

    // A read-back that stops at a silent "AD": the boxes are stale, writes of them refused with
    // a message until a refresh succeeds.
    f.port.written.clear();
    f.boxes.clear();
    f.port.silence();
    f.click(ui.cmdreload);
    QCOMPARE(f.sent(), QStringList({"$01AD"}));
    QCOMPARE(f.boxTexts(), QStringList({"通讯中断，请检查线路或变送器是否正常工作。"}));
    for (QPushButton *b : {ui.Command5, ui.Command4}) {
        f.boxes.clear();
        f.click(b);
        QCOMPARE(f.boxTexts(), QStringList({Stale}));
        QTRY_VERIFY(!f.state().ActionBusy);
    }
    QCOMPARE(f.sent(), QStringList({"$01AD"}));

    f.port.written.clear();
    answerReadBack(f);
    f.click(ui.cmdreload);
    QCOMPARE(f.sent().size(), 12);
    f.port.written.clear();
    f.boxes.clear();
    for (const char *echo : {"0", "+090.0", "+080.0", "+070.0", "+020.0", "+010.0", "+001.0", "0"})
        f.answer(echo);
    f.click(ui.Command5);
    QCOMPARE(f.sent(), QStringList({"$01LC0", "$01L1+090.0", "$01L2+080.0", "$01L3+070.0",
                                    "$01L4+020.0", "$01L5+010.0", "$01CV+001.0", "$01DS0"}));
    QCOMPARE(f.boxes.count(), 0);
}

void TestOperatorFaults::addressAndBaudAfterAFailedReadBack_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("sent"); // the change's requests
    QTest::newRow("address change") << "Command2" << QStringList{"$01AD07"};
    QTest::newRow("baud change") << "Command3" << QStringList{"$01BD4", "$01BD"};
}

void TestOperatorFaults::addressAndBaudAfterAFailedReadBack()
{
    // The read-back stopped at a silent "AD" (an address change the transmitter did not take,
    // say): the address and rate are the user's picks, not stale boxes, so both changes go
    // ahead and stay the way back.
    QFETCH(QString, button);
    QFETCH(QStringList, sent);
    SettingsWindow f;
    f.seedOne();
    MainForm &ui = f.ui();
    QVERIFY(f.showWindow());
    f.port.silence();
    f.click(ui.cmdreload);
    QCOMPARE(f.state().ReadBack, ReadBackState::Stopped);
    QTRY_VERIFY(!f.state().ActionBusy);
    f.port.written.clear();
    f.boxes.clear();

    ui.setadco->setCurrentIndex(6);
    ui.setbdco->setCurrentIndex(4);
    if (button == "Command2") {
        f.answer("07", 7);
        for (const char *data : {"07", "3", "+000.0", "+100.0", "+090.0", "+080.0", "+070.0",
                                 "+020.0", "+010.0", "0", "+001.0", "0"})
            f.answer(data, 7);
    } else {
        f.answer("4");
        f.answer("4");
        answerReadBack(f);
    }
    f.click(f.window.findChild<QPushButton *>(button));
    QCOMPARE(f.sent().mid(0, sent.size()), sent);
    QCOMPARE(f.boxes.count(), 0);
    QCOMPARE(f.state().ReadBack, ReadBackState::Finished); // the read-back that follows
    QVERIFY(!f.exit.ended());
}

void TestOperatorFaults::portChangeRefusedDuringSearch()
{
    SettingsWindow f;
    MainForm &ui = f.ui();
    // Nobody on the bus: every probe waits out its time-out (a wait that fails at once would be
    // a port that vanished, which ends the search).
    ui.wgkssearch->setChecked(true);
    f.port.onOutput = [&](const QByteArray &frame) {
        if (frame.startsWith("$05AD") && f.port.settings().startsWith("19200"))
            QTimer::singleShot(0, ui.wgcom[1], &QAction::trigger); // 选择串口 → Com2
    };
    QVERIFY(f.showWindow());
    f.click(ui.cmsearch);
    QTRY_VERIFY(ui.cmsearch->isVisible());
    QCOMPARE(f.boxTexts(), QStringList({"串口正在使用中，请等当前操作结束后再选择串口！"}));
    QCOMPARE(f.port.commPort(), 1);
    QVERIFY(ui.wgcom[0]->isChecked());
    QVERIFY(!ui.wgcom[1]->isChecked());
    // Every probe of both passes went out on the port the search started with.
    QCOMPARE(f.port.written.size(), 2 * 99);

    // Once the port is free the change goes through.
    f.boxes.clear();
    f.port.onOutput = {};
    ui.wgcom[1]->trigger();
    QCOMPARE(f.port.commPort(), 2);
    QCOMPARE(f.boxes.count(), 0);

    // Opening a port that is already open is a fault, reported, not a success.
    f.port.open();
    QVERIFY(!f.window.openPort());
    QCOMPARE(f.boxes.count(), 1);
    QVERIFY(f.boxes.last().text.startsWith("端口Com2"));
}

QTEST_MAIN(TestOperatorFaults)
#include "tst_operatorfaults.moc"
