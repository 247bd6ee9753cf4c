/*
 * Drives Form1, the dialog that sends one typed request over the serial port, against a MainWindow
 * whose port, message boxes and program exit are recording doubles. A slot types into the fields,
 * scripts the port's replies, clicks Command1 and then reads back the frames written, the waits
 * asked for, the boxes raised and the reply field. Replies and box answers must be queued before
 * the click, because the click runs the whole exchange before it returns. The time-out lives in
 * the main window's state, so both windows share it. The last slot goes through the real port
 * adapter to a simulated bus instead.
 */
#include "bussimulator.h"
#include "form1.h"
#include "frame.h"
#include "linksession.h"
#include "mainwindow.h"
#include "serialportadapter.h"
#include "testdoubles.h"
#include "transtable.h"
#include "twips.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace
{

// Wraps an address and its data as a transmitter would send them: a star, the text, the checksum
// of the text without the star, and a carriage return. Passing 0203 stands for the data 03 from
// address 02.
QByteArray replyFrame(const QByteArray &addressAndData)
{
    return "*" + addressAndData + checksumText(addressAndData) + "\r";
}

// Refuses line settings the serial component would refuse.
class StrictPort : public ScriptedPort
{
public:
    // The refusal is a return value, so a bad baud text reaches the window as an ordinary port
    // fault. Valid settings go on to ScriptedPort, whose settings() the tests read afterwards.
    PortStatus setLine(const LineSettings &line) override
    {
        if (!line.isValid())
            return {PortFault::Other, QStringLiteral("refused"), QStringLiteral("MSComm1")};
        return ScriptedPort::setLine(line);
    }
};

// Member order matters: the window is built on the port, boxes and exit, and the form on the
// window's host. Each must be declared after what it uses, and is then destroyed before it.
struct Fixture {
    StrictPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, AppSettings::defaults()};
    Form1 form{window.testWindowHost()};
    // Number of port opens once loading is over. Loading itself opens the port, so a test that
    // wants to show an untouched port compares with this and not with zero.
    int opensAfterLoad = 0;

    // The timer is started before the form loads, so that loadPreparesWindow can see the form stop
    // it. Clearing the boxes at the end lets the tests count from zero.
    Fixture()
    {
        window.load();
        window.ui().Timer1->start();
        form.load();
        opensAfterLoad = port.opens;
        boxes.clear();
    }
};

} // namespace

// The service test window: one typed request, sent as typed, with the typed time-out.
class TestTestWindow : public QObject
{
    Q_OBJECT
private slots:
    void loadPreparesWindow();
    void controlsAtTheirPlaces();
    void sendWithLoadValues();
    void silentAddressRequestEmptiesReplyAfterOneWait();
    void requestGoesOutAsTyped_data();
    void requestGoesOutAsTyped();
    void failedRequestPromptsAndIgnoreEmptiesReply();
    void abortEndsAtOnce();
    void badTimeoutIsRefused_data();
    void badTimeoutIsRefused();
    void portThatCannotOpenIsReported();
    void refusedBaudIsReported();
    void portHeldByAnotherActionIsRefused();
    void serviceItemOpensModalWindowAndTimeoutStays();
    void exchangesWithSimulatedBus();
};

// Loading the form stops the live reading and leaves the shared WaitTime at 60. The 500 shown in
// Text3 takes effect only when a request is sent, as sendWithLoadValues checks.
void TestTestWindow::loadPreparesWindow()
{
    Fixture f;
    QCOMPARE(f.form.objectName(), QString("Form1"));
    QCOMPARE(f.form.windowTitle(), QString("测试"));
    QVERIFY(f.form.isModal());
    QVERIFY(!f.window.ui().Timer1->isActive());
    QCOMPARE(f.window.state().WaitTime, 60);
    QCOMPARE(f.form.Combo1->count(), 99);
    QCOMPARE(f.form.Combo1->itemText(0), QString("01"));
    QCOMPARE(f.form.Combo1->itemText(98), QString("99"));
    QCOMPARE(f.form.Combo1->currentText(), QString("02"));
    QStringList bauds;
    for (int i = 0; i < f.form.Combo2->count(); ++i)
        bauds << f.form.Combo2->itemText(i);
    QCOMPARE(bauds, (QStringList{"1200", "2400", "4800", "9600", "19200"}));
    QCOMPARE(f.form.Combo2->currentText(), QString("9600"));
    QVERIFY(f.form.Combo1->isEditable() && f.form.Combo2->isEditable());
    QCOMPARE(f.form.Text3->text(), QString("500"));
    QCOMPARE(f.form.Text1->text(), QString("BD"));
    QCOMPARE(f.form.Text2->text(), QString("返回"));
    QCOMPARE(f.form.Command1->text(), QString("send"));
    QCOMPARE(f.form.Label3->text(), QString("地址  　　　　　波特率　　　最大等待时间"));
    QVERIFY(f.form.Label3->font().bold());
    QCOMPARE(f.port.opens, 1); // loading the window sends nothing
}

void TestTestWindow::controlsAtTheirPlaces()
{
    Fixture f;
    struct Place {
        const char *name;
        QRect rect;
    };
    // The right edges of the combo boxes, text fields and button reach at most 3240 + 975 = 3180 +
    // 1035 = 4215 twips, while the heading runs to 240 + 7335 = 7575. That is why Label3 alone is
    // excused from lying inside the window.
    const Place places[] = {
        {"Label3", twipsRect(240, 240, 7335, 255)},    {"Combo1", twipsRect(240, 480, 1215, 300)},
        {"Combo2", twipsRect(1800, 480, 1215, 300)},   {"Text3", twipsRect(3240, 480, 975, 270)},
        {"Text1", twipsRect(240, 960, 1215, 375)},     {"Text2", twipsRect(1800, 960, 1215, 375)},
        {"Command1", twipsRect(3180, 960, 1035, 435)},
    };
    // Controls are found by object name, so a renamed one fails at the null check with its name in
    // the message.
    for (const Place &p : places) {
        auto *w = f.form.findChild<QWidget *>(QString::fromLatin1(p.name));
        QVERIFY2(w, p.name);
        QCOMPARE(w->geometry(), p.rect);
        if (qstrcmp(p.name, "Label3") != 0) // the heading runs past the window's edge as designed
            QVERIFY2(f.form.rect().contains(w->geometry()), p.name);
    }
}

// The scripted silence uses up the first attempt, so the same frame goes out twice and the reply
// answers the second one.
void TestTestWindow::sendWithLoadValues()
{
    Fixture f;
    f.port.silence();
    f.port.reply(replyFrame("0203"));
    f.form.Command1->click();
    // The checksum 04 is the XOR of the character codes of 0, 2, B and D: in hexadecimal, 30 and
    // 32 give 02, 42 makes it 40 and 44 makes it 04. The dollar sign is not included.
    QCOMPARE(f.port.written, (QList<QByteArray>{"$02BD04\r", "$02BD04\r"}));
    QCOMPARE(f.port.settings(), QString("9600,n,8,1"));
    // The first wait asks for what is left of 500 ms (not 60, not the 600 of a repetition).
    const int firstWait = f.port.waits.value(0);
    QVERIFY2(firstWait > 60 && firstWait <= 500, qPrintable(QString::number(firstWait)));
    // The reply's address 02 is cut off and the data 03 is shown as it came, leading zero
    // included.
    QCOMPARE(f.form.Text2->text(), QString("03"));
    QCOMPARE(f.window.state().WaitTime, 500);
    QVERIFY(!f.port.isOpen());
    QCOMPARE(f.boxes.count(), 0);
}

// With nothing scripted the port stays silent. Upper-case AD is exempt from repeats and from the
// prompt, so there is one frame and one wait. The reply field starts as 返回, so finding it empty
// proves that the silence was written to it.
void TestTestWindow::silentAddressRequestEmptiesReplyAfterOneWait()
{
    Fixture f;
    f.form.Text1->setText("AD");
    f.form.Text3->setText("30");
    f.form.Command1->click();
    QCOMPARE(f.port.written, (QList<QByteArray>{"$02AD" + checksumText("02AD") + "\r"}));
    QCOMPARE(f.port.waits.size(), 1);
    QCOMPARE(f.form.Text2->text(), QString());
    QCOMPARE(f.boxes.count(), 0);
    QVERIFY(!f.port.isOpen());
}

// Qt Test finds this function by its _data suffix and runs requestGoesOutAsTyped once for each
// row. The request column holds the frame without checksum and carriage return, which buildFrame
// adds in the test.
void TestTestWindow::requestGoesOutAsTyped_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("settings");
    QTest::newRow("address 7 is not padded") << "7"
                                             << "9600"
                                             << "BD" << QByteArray("$7BD") << "9600,n,8,1";
    QTest::newRow("lower case kept") << "02"
                                     << "19200"
                                     << "rp0" << QByteArray("$02rp0") << "19200,n,8,1";
    // The address keeps its trailing space, so it is joined with the command as 12, a space and
    // L1+0.500. Trimming the field would change both the bytes and the checksum.
    QTest::newRow("arguments and spaces kept")
        << "12 "
        << "1200"
        << "L1+0.500" << QByteArray("$12 L1+0.500") << "1200,n,8,1";
    QTest::newRow("typed baud not in the list") << "99"
                                                << "38400"
                                                << "TY" << QByteArray("$99TY") << "38400,n,8,1";
}

void TestTestWindow::requestGoesOutAsTyped()
{
    QFETCH(QString, address);
    QFETCH(QString, baud);
    QFETCH(QString, command);
    QFETCH(QByteArray, request);
    QFETCH(QString, settings);
    Fixture f;
    // Typed key by key into the shown window: the list must not complete "7" to "70".
    f.form.show();
    // Keyboard focus needs an active window, so the typing waits for one. show() returns at once
    // even though the form is modal; exec() would block here.
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    f.form.Combo1->setFocus();
    f.form.Combo1->lineEdit()->clear();
    QTest::keyClicks(f.form.Combo1->lineEdit(), address);
    f.form.Combo2->lineEdit()->clear();
    QTest::keyClicks(f.form.Combo2->lineEdit(), baud);
    f.form.Text1->setText(command);
    // The reply names address 01 whichever address the row asked, and its data is shown all the
    // same: the two addresses are not compared.
    f.port.reply(replyFrame("01OK"));
    f.form.Command1->click();
    QCOMPARE(f.port.written, (QList<QByteArray>{buildFrame(request)}));
    QCOMPARE(f.port.settings(), settings);
    QCOMPARE(f.form.Text2->text(), QString("OK"));
    QCOMPARE(f.form.Combo1->count(), 99); // typed text does not join the list
}

// Four silent attempts, the first sending and three repeats, come before the single box. Ignore
// then ends the request with an empty reply. The box text closes with the code and the frame as
// sent, so the operator can see which request failed.
void TestTestWindow::failedRequestPromptsAndIgnoreEmptiesReply()
{
    Fixture f;
    f.form.Text1->setText("TY");
    f.form.Text3->setText("5");
    f.boxes.answer(Ignore);
    f.form.Command1->click();
    QCOMPARE(f.port.written.size(), 4);
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().title, QString("错误信息"));
    QVERIFY(f.boxes.last().text.endsWith("error1\r$02TY" + checksumText("02TY") + "\r"));
    QCOMPARE(f.form.Text2->text(), QString());
    QVERIFY(!f.port.isOpen());
    // Lower-case "ad" is no address request: repeated and prompted like any other.
    f.form.Text1->setText("ad");
    f.boxes.answer(Ignore);
    f.form.Command1->click();
    // The count runs on from the first request: four frames for TY and four for ad.
    QCOMPARE(f.port.written.size(), 8);
    QCOMPARE(f.boxes.count(), 2);
}

// RecordingExit notes the call and lets the process live, so the click returns to the test. The
// reply field must still hold 返回; after Ignore it would be empty.
void TestTestWindow::abortEndsAtOnce()
{
    Fixture f;
    f.form.Text3->setText("5");
    f.boxes.answer(Abort);
    f.form.Command1->click();
    QCOMPARE(f.exit.calls, 1);
    QCOMPARE(f.port.written.size(), 4);
    QCOMPARE(f.form.Text2->text(), QString("返回")); // nothing more ran after the end
}

// Texts that must not be taken as a time-out. 10000 is one above the longest accepted value, and
// 99999999999 does not fit a 32-bit integer. +500 would pass QString::toInt, so a successful
// conversion alone is not enough.
void TestTestWindow::badTimeoutIsRefused_data()
{
    QTest::addColumn<QString>("timeout");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("fraction") << "12.5";
    QTest::newRow("negative") << "-1";
    QTest::newRow("too large") << "99999999999";
    QTest::newRow("five digits") << "10000";
    QTest::newRow("half an hour") << "500000";
    QTest::newRow("plus sign") << "+500";
    QTest::newRow("number then text") << "50ms";
}

// The time-out is checked before the port is touched: no further open, no frame, and the shared
// WaitTime keeps its 60. A refused text must not disturb the main window's timing.
void TestTestWindow::badTimeoutIsRefused()
{
    QFETCH(QString, timeout);
    Fixture f;
    f.form.Text3->setText(timeout);
    f.form.Command1->click();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QVERIFY(f.boxes.last().text.contains("最大等待时间"));
    QCOMPARE(f.port.opens, f.opensAfterLoad);
    QVERIFY(f.port.written.isEmpty());
    QCOMPARE(f.window.state().WaitTime, 60);
    QCOMPARE(f.form.Text3->text(), timeout); // what was typed stays for correction

    // The window stays usable.
    f.form.Text3->setText(" 200 ");
    // Blanks around the number are ignored, so 200 between spaces is taken as 200.
    f.port.reply(replyFrame("0201"));
    f.form.Command1->click();
    QCOMPARE(f.port.written.size(), 1);
    QCOMPARE(f.window.state().WaitTime, 200);
    QCOMPARE(f.form.Text2->text(), QString("01"));
    f.form.Text3->setText("9999"); // the longest time-out taken
    f.port.reply(replyFrame("0202"));
    f.form.Command1->click();
    QCOMPARE(f.window.state().WaitTime, 9999);
    QCOMPARE(f.form.Text2->text(), QString("02"));
    QCOMPARE(f.boxes.count(), 1);
}

// A failed open ends the click before anything is written and leaves the reply field alone,
// whereas silence on an open port empties it. The second click shows that the failure leaves
// nothing behind that would keep the port from being opened again.
void TestTestWindow::portThatCannotOpenIsReported()
{
    Fixture f;
    f.port.openFails = true;
    f.form.Command1->click();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().text, QString("端口Com1无效或正在使用，请更换一个可用端口!"));
    QCOMPARE(f.boxes.last().title, QString("提示信息"));
    QVERIFY(f.port.written.isEmpty());
    QCOMPARE(f.form.Text2->text(), QString("返回"));

    f.port.openFails = false;
    f.port.reply(replyFrame("0201"));
    f.form.Command1->click();
    QCOMPARE(f.port.written.size(), 1);
    QCOMPARE(f.form.Text2->text(), QString("01"));
}

// The last two characters of 96OO are letters, so StrictPort refuses the settings. They are
// applied before the port is opened, which is why the number of opens has not grown.
void TestTestWindow::refusedBaudIsReported()
{
    Fixture f;
    f.form.Combo2->setEditText("96OO");
    f.form.Command1->click();
    QCOMPARE(f.boxes.count(), 1);
    QCOMPARE(f.boxes.last().title, QString("非法输入"));
    QVERIFY(f.boxes.last().text.contains("96OO"));
    QCOMPARE(f.port.opens, f.opensAfterLoad);
    QVERIFY(f.port.written.isEmpty());
}

void TestTestWindow::portHeldByAnotherActionIsRefused()
{
    Fixture f;
    {
        // Another action of the main window holds the port: the test window must not share it.
        auto held = f.window.session().open();
        // The variant holds the lease, and leaving this block destroys it and closes the port. It
        // has to be a named variable, since a temporary would give the port back before the click.
        QVERIFY(std::holds_alternative<PortLease>(held));
        f.form.Command1->click();
        QCOMPARE(f.boxes.count(), 1);
        QCOMPARE(f.boxes.last().title, QString("提示信息"));
        QVERIFY(f.boxes.last().text.startsWith("端口Com1"));
        QVERIFY(f.port.written.isEmpty());
        QVERIFY(f.port.isOpen()); // still the other action's
        QCOMPARE(f.form.Text2->text(), QString("返回"));
    }
    QVERIFY(!f.port.isOpen());
    f.port.reply(replyFrame("0203"));
    f.form.Command1->click();
    QCOMPARE(f.port.written, (QList<QByteArray>{"$02BD04\r"}));
    QCOMPARE(f.form.Text2->text(), QString("03"));
    QVERIFY(!f.port.isOpen());
}

void TestTestWindow::serviceItemOpensModalWindowAndTimeoutStays()
{
    StrictPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, AppSettings::defaults());
    window.load();
    window.show();
    window.ui().Timer1->start();
    bool seen = false;
    // trigger() runs the modal window's own event loop and returns only once the window is closed.
    // The checks are therefore queued first, and the zero timer fires inside that loop. A failed
    // QVERIFY in the lambda leaves just the lambda, so seen tells the outer function that the form
    // was really found.
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<Form1 *>(QApplication::activeModalWidget());
        QVERIFY(form);
        seen = true;
        QVERIFY(form->isVisible());
        QCOMPARE(window.state().WaitTime, 60);
        QVERIFY(!window.ui().Timer1->isActive());
        form->Text3->setText("120");
        port.reply(replyFrame("0203"));
        form->Command1->click();
        form->close();
    });
    window.ui().wgtest->trigger();
    QVERIFY(seen);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(port.written, (QList<QByteArray>{"$02BD04\r"}));
    // Closing restores nothing: the typed time-out stays, the live reading stays off.
    QCOMPARE(window.state().WaitTime, 120);
    QVERIFY(!window.ui().Timer1->isActive());

    // The main window's next action waits with it: the live reading, restarted by hand.
    TransTable &table = window.state().TransTable;
    // Row 2 describes the transmitter the live reading will ask: address 02 with one channel,
    // which makes RP0 the request to expect.
    table.cell(Addr, 2) = "02";
    table.cell(Model, 2) = "KVQ21";
    table.cell(Channels, 2) = "1";
    window.setSelectedAddress("02");
    port.waits.clear();
    port.silence();
    port.reply(replyFrame("02+0.500"));
    window.ui().cmdCollect->click(); // "采集停止" → off
    window.ui().cmdCollect->click(); // "采集开启" → on
    // Three frames are awaited: the form's BD request at index 0, then RP0 left unanswered and RP0
    // repeated. The waiting handles events, so the timer can fire; stopping it afterwards keeps
    // further readings off the port.
    QTRY_VERIFY(port.written.size() >= 3);
    window.ui().Timer1->stop();
    QCOMPARE(port.written[1], buildFrame("$02RP0"));
    // value(0) gives 0 when no wait was recorded, which fails the range check instead of reading
    // past the end of the list.
    const int firstWait = port.waits.value(0);
    // What is left of the typed 120 ms, not of the 60 the load set.
    QVERIFY2(firstWait > 60 && firstWait <= 120, qPrintable(QString::number(firstWait)));
}

void TestTestWindow::exchangesWithSimulatedBus()
{
    BusSimulator bus;
    TransmitterConfig at02;
    at02.address = 2;
    bus.addTransmitter(at02);
    TransmitterConfig at05;
    at05.address = 5;
    at05.baud = 2400;
    at05.identity = "A12345";
    bus.addTransmitter(at05);
    QString error;
    QVERIFY2(bus.start(&error), qPrintable(error));

    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = bus.devicePath();
    // The lambda copies settings, so the simulator's device path has to be stored in them before
    // this line.
    SerialPortAdapter port([settings](int n) { return settings.devicePathFor(n); });
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, settings);
    window.load();
    Form1 form(window.testWindowHost());
    form.load();

    // The load values: the baud code query at 9600 baud.
    form.Command1->click();
    QCOMPARE(form.Text2->text(), QString("3"));
    // Another transmitter at its own rate.
    form.Combo1->setEditText("05");
    form.Combo2->setEditText("2400");
    form.Text1->setText("ID");
    form.Command1->click();
    QCOMPARE(form.Text2->text(), QString("A12345"));
    // An address request to a silent address: one request, no prompt.
    form.Combo1->setEditText("40");
    // No transmitter was added at address 40, so nothing answers. The whole time-out is waited out
    // there, which 50 ms keeps short.
    form.Text1->setText("AD");
    form.Text3->setText("50");
    form.Command1->click();
    QCOMPARE(form.Text2->text(), QString());

    // The log shows the line from the other end: the bytes and the baud rate as the bus received
    // them. Three entries for three clicks also prove that no request was repeated.
    const QList<WireEntry> log = bus.log();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0].request, QByteArray("$02BD04\r"));
    QCOMPARE(log[0].baud, 9600);
    QCOMPARE(log[1].request, buildFrame("$05ID"));
    QCOMPARE(log[1].baud, 2400);
    QCOMPARE(log[2].request, buildFrame("$40AD"));
    QVERIFY(log[2].reply.isEmpty());
    QCOMPARE(boxes.count(), 0);
    QVERIFY(!port.isOpen());
}

// The main function made here creates the QApplication that widgets need. The moc file is included
// because a Q_OBJECT class defined in a .cpp file needs its meta-object code compiled together
// with it.
QTEST_MAIN(TestTestWindow)
#include "tst_testwindow.moc"
