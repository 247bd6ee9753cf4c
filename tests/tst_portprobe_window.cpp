/*
 * Runs a whole Form1 on a scripted port and recorded message boxes, working its controls by name
 * the way a user would. init() builds port, boxes and form for a test function or data row; a test
 * sets fields, queues replies and box answers, then clicks, and reads the outcome from the port's
 * records, the boxes and the form's text fields. Queueing comes before the click, since the click
 * runs the exchange and its prompts to the end before it returns. One test puts the form on a
 * SerialPortAdapter instead, to see a real open fail.
 */
#include "form1.h"
#include "serialportadapter.h"
#include "testdoubles.h"
#include "twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace
{
// Goes first when the port as a whole cannot be opened; a reason the port gives follows on a
// second line. A refused line setting gets a text of its own instead.
const QString PortBusy = QStringLiteral("此端口已经打开，请更换一个可用端口");
const QString DelayEmpty = QStringLiteral("最大超时不能为空！");
} // namespace

// The portprobe window on a scripted port: layout and defaults, the settings text, the mode
// switch, the time-out box and the send and receive buttons.
class TestPortprobeWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after a test function, and again for each row of a
    // data-driven one, so rows cannot affect each other.
    void init();
    void cleanup();
    void startsInTestModeWithDefaults();
    void controlsAtTheirPlaces();
    void settingsTextFromTheLists_data();
    void settingsTextFromTheLists();
    void refusedChoiceNamesTheField_data();
    void refusedChoiceNamesTheField();
    void modeSwitch();
    void delayKeyFilterAndLength();
    void leavingDelayEmptyIsRefused();
    void sendWithEmptyDelayRefusedOnce();
    void pastedDelayThatIsNoNumberIsRefused();
    void generalModeSendsRawAndReceivesOnce();
    void testModeShowsFrameReplyAndData();
    void sumChecksumAndCancelKeepBuffers();
    void typedDelayIsTheTimeout();
    void failedAddressRequestNoPrompt();
    void portUnavailableShowsMessage();
    void openFailureNamesWhatThePortRefused();
    void refusedSettingsEndClickWithPortClosed();
    void textThatCannotBeSentIsRefused();
    void keepPortOpenFromSendToReceive();

private:
    template <typename T> T *child(const QString &name)
    {
        // Finds the control at any depth below the form and ends the whole run if the name or type
        // does not fit, so callers use the result without a null check.
        T *w = form->findChild<T *>(name);
        if (!w) qFatal("no control %s", qPrintable(name));
        return w;
    }
    QLineEdit *edit(const QString &name) { return child<QLineEdit>(name); }
    QComboBox *combo(const QString &name) { return child<QComboBox>(name); }
    QRadioButton *option(const QString &name) { return child<QRadioButton>(name); }
    void setText(const QString &name, const QString &text) { edit(name)->setText(text); }
    void clickSend() { QTest::mouseClick(child<QPushButton>("Cmd_send"), Qt::LeftButton); }
    // On the box itself: the check box takes clicks on its indicator and text only.
    static void tick(QCheckBox *box)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    void showAndActivate()
    {
        // hasFocus() is true in the active window alone, so the tests on focus need the form shown
        // and activated first.
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    // The form is built on the port and boxes, so it has to go first. Members are destroyed in
    // reverse order, which is why the form is declared last.
    std::unique_ptr<ScriptedPort> port;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<Form1> form;
};

void TestPortprobeWindow::init()
{
    port = std::make_unique<ScriptedPort>();
    boxes = std::make_unique<RecordingBoxes>();
    boxes->onShow = [this](const BoxRequest &) {
        if (boxes->count() > 20) // a prompt loop must not hang the suite
            boxes->answer(Cancel);
    };
    form = std::make_unique<Form1>(*port, *boxes);
}

void TestPortprobeWindow::cleanup()
{
    // The next init() replaces port and boxes; a form still alive then would have been built on
    // objects already gone.
    form.reset();
}

void TestPortprobeWindow::startsInTestModeWithDefaults()
{
    QCOMPARE(form->objectName(), QString("Form1"));
    QCOMPARE(form->windowTitle(), QString("串行数据传输测试"));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));

    // Opt_spacial is the test mode, optcrc(1) picks the exclusive-or and optcrc(0) the sum.
    QVERIFY(option("Opt_spacial")->isChecked());
    QVERIFY(option("optcrc(1)")->isChecked());
    QVERIFY(!option("optcrc(0)")->isChecked());
    QCOMPARE(edit("Txt_delay")->text(), QString("100"));
    QCOMPARE(edit("Txt_send")->text(), QString("$"));
    // In test mode the send button also reads the reply, so a separate receive has no use there.
    QVERIFY(!child<QPushButton>("Cmd_receive")->isEnabled());
    QVERIFY(child<QGroupBox>("Frame1")->isEnabled());

    QStringList bauds;
    for (int i = 0; i < combo("Cbo_bound")->count(); ++i)
        bauds << combo("Cbo_bound")->itemText(i);
    QCOMPARE(bauds, (QStringList{"115200", "57600", "38400", "19200", "9600", "4800", "2400",
                                 "1200", "600", "300"}));
    QCOMPARE(combo("Cbo_com")->currentText(), QString("Com1"));
    QCOMPARE(combo("Cbo_shake")->currentText(), QString("无"));
    QCOMPARE(combo("Cbo_paritybit")->currentText(), QString("无"));

    // "$" alone goes out with the exclusive-or "00", on COM1 at 9600,N,8,1 without handshake.
    port->reply("*0101\r");
    // The queued reply is address 01, no data and checksum 01 (30^31 hex). It passes, so the click
    // ends without a prompt that would need an answer.
    clickSend();
    QCOMPARE(port->written, QList<QByteArray>{"$00\r"});
    // Compared as parsed settings, not as text. The text says nothing about the handshake, which
    // is looked at by itself below.
    QVERIFY2(port->line() == *LineSettings::fromText("9600,N,8,1"), qPrintable(port->settings()));
    QCOMPARE(port->commPort(), 1);
    QCOMPARE(port->line().handshake, LineSettings::Handshake::None);
    QCOMPARE(boxes->count(), 0);
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::controlsAtTheirPlaces()
{
    // Positions are in twips, 1440 to the inch, so at 96 dpi 15 of them make a pixel and 120 come
    // to 8. x() and y() count from the parent widget's corner, not from the window's.
    const struct {
        const char *name;
        int left, top;
    } places[] = {
        {"frm_comconfig", 120, 120}, {"Cbo_com", 840, 360},        {"Cbo_databit", 2880, 360},
        {"Cbo_bound", 840, 960},     {"Cbo_paritybit", 2880, 960}, {"Cbo_shake", 840, 1560},
        {"Cbo_stopbit", 2880, 1560}, {"Frm_model", 4320, 120},     {"Frame1", 6000, 120},
        {"Frame2", 4320, 1200},      {"frm_comtrans", 120, 2280},  {"Txt_send", 1440, 360},
        {"Txt_receive", 1440, 960},  {"Txt_sendall", 4800, 360},   {"Txt_receiveall", 4800, 960},
        {"Cmd_send", 6480, 360},     {"Cmd_receive", 6480, 960},
    };
    for (const auto &p : places) {
        const QWidget *w = child<QWidget>(p.name);
        QVERIFY2(qAbs(w->x() - twips(p.left)) <= 2 && qAbs(w->y() - twips(p.top)) <= 2, p.name);
    }
    for (const char *name : {"frm_comconfig", "Frm_model", "Frame1", "Frame2", "frm_comtrans"}) {
        const QFont f = child<QGroupBox>(name)->font();
        QVERIFY2(f.bold() && f.pointSizeF() == 10.5, name);
    }
    QCOMPARE(child<QGroupBox>("Frame2")->title(), QString("超时设定"));
    QCOMPARE(child<QLabel>("Label2")->text(), QString("发送字符串：\n接收字符串："));
    QCOMPARE(child<QLabel>("Label4")->text(), QString("发送缓冲：\n接收缓冲："));
    QVERIFY(child<QLabel>("Label5")->text().startsWith("最大超时"));
    QVERIFY(child<QLabel>("Label6")->text().endsWith("停止位"));
    QCOMPARE(edit("Txt_delay")->maxLength(), 4);
}

void TestPortprobeWindow::settingsTextFromTheLists_data()
{
    // Columns hold what goes into the lists, then what must reach the port: settings text, port
    // number and handshake number, where 0 is none, 1 XOn/XOff and 2 RTS/CTS.
    QTest::addColumn<QString>("baud");   // typed
    QTest::addColumn<QString>("parity"); // chosen, or typed when no item
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits"); // typed
    QTest::addColumn<QString>("com");
    QTest::addColumn<QString>("shake");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("commPort");
    QTest::addColumn<int>("handshaking");

    // 14400 is not among the listed rates; a typed rate is taken as long as it is a positive whole
    // number.
    QTest::newRow("typed 14400") << "14400"
                                 << "无"
                                 << "8"
                                 << "1"
                                 << "Com1"
                                 << "无"
                                 << "14400,N,8,1" << 1 << 0;
    QTest::newRow("mark, 7 bits") << "9600"
                                  << "标记"
                                  << "7"
                                  << "1"
                                  << "Com1"
                                  << "无"
                                  << "9600,M,7,1" << 1 << 0;
    // 1.5 stop bits pass here because the data bits are 5; the same 1.5 with 8 data bits is
    // refused in refusedChoiceNamesTheField().
    QTest::newRow("even, 5 bits, 1.5 stop, Com3, RTS/CTS") << "4800"
                                                           << "偶校验"
                                                           << "5"
                                                           << "1.5"
                                                           << "Com3"
                                                           << "RTS/CTS"
                                                           << "4800,E,5,1.5" << 3 << 2;
    QTest::newRow("odd, 5 bits, Com4, XOn/XOff") << "1200"
                                                 << "奇校验"
                                                 << "5"
                                                 << "2"
                                                 << "Com4"
                                                 << "XOn/XOff"
                                                 << "1200,O,5,2" << 4 << 1;
    // Two words that are easy to mix up: 空 is space parity and gives S, 无 is no parity and gives
    // N.
    QTest::newRow("space, 6 bits") << "300"
                                   << "空"
                                   << "6"
                                   << "1"
                                   << "Com2"
                                   << "无"
                                   << "300,S,6,1" << 2 << 0;
    // Parity also takes the letters and the English words, in any case; so does handshake
    // its own words.
    QTest::newRow("parity n") << "9600"
                              << "n"
                              << "8"
                              << "1"
                              << "Com1"
                              << "无"
                              << "9600,N,8,1" << 1 << 0;
    QTest::newRow("parity None") << "9600"
                                 << "None"
                                 << "8"
                                 << "1"
                                 << "Com1"
                                 << "无"
                                 << "9600,N,8,1" << 1 << 0;
    QTest::newRow("parity EVEN") << "9600"
                                 << "EVEN"
                                 << "7"
                                 << "1"
                                 << "Com1"
                                 << "xon/xoff"
                                 << "9600,E,7,1" << 1 << 1;
    QTest::newRow("parity o") << "9600"
                              << "o"
                              << "7"
                              << "2"
                              << "Com1"
                              << "rts/cts"
                              << "9600,O,7,2" << 1 << 2;
    QTest::newRow("parity Mark") << "9600"
                                 << "Mark"
                                 << "8"
                                 << "1"
                                 << "Com1"
                                 << "无"
                                 << "9600,M,8,1" << 1 << 0;
    QTest::newRow("parity s") << "9600"
                              << "s"
                              << "8"
                              << "1"
                              << "Com1"
                              << "无"
                              << "9600,S,8,1" << 1 << 0;
}

void TestPortprobeWindow::settingsTextFromTheLists()
{
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);
    QFETCH(QString, com);
    QFETCH(QString, shake);
    QFETCH(QString, settings);
    QFETCH(int, commPort);
    QFETCH(int, handshaking);

    // Sends key presses to the edit line. The old text is selected and deleted first, otherwise
    // the new rate would be typed onto it: 9600 and 14400 would make 960014400.
    auto type = [this](const char *name, const QString &text) {
        QLineEdit *line = combo(name)->lineEdit();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClicks(line, text);
    };
    // findText() matches whole items and case by default, so "n", "EVEN" or "xon/xoff" are not
    // found and go in as free text, while a listed word selects its item.
    auto choose = [this](const char *name, const QString &item) {
        const int index = combo(name)->findText(item);
        if (index >= 0)
            combo(name)->setCurrentIndex(index);
        else
            combo(name)->setEditText(item);
    };
    type("Cbo_bound", baud);
    // 1.5 is typed while the data bits still stand at 8, so that row needs the pair to be judged
    // at the click, not while the fields are being filled.
    type("Cbo_stopbit", stopBits);
    choose("Cbo_paritybit", parity);
    choose("Cbo_databit", dataBits);
    choose("Cbo_com", com);
    choose("Cbo_shake", shake);

    // General mode sends the text as it stands and reads nothing, so the test needs no reply and
    // no box answer.
    option("Opt_normal")->click();
    setText("Txt_send", "$01RP0");
    clickSend();
    // fromText() covers rate, parity, data and stop bits; the handshake comes from a column of its
    // own and must be set before the comparison.
    LineSettings expected = *LineSettings::fromText(settings);
    expected.handshake = static_cast<LineSettings::Handshake>(handshaking);
    QVERIFY2(port->line() == expected, qPrintable(port->settings()));
    QCOMPARE(port->commPort(), commPort);
    QCOMPARE(port->written, QList<QByteArray>{"$01RP0"});
}

void TestPortprobeWindow::refusedChoiceNamesTheField_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // 4 is an item of the list, index 0, and is refused all the same: being listed does not make a
    // choice valid.
    QTest::newRow("4 data bits") << "Cbo_databit"
                                 << "4"
                                 << "端口不支持数据位“4”，数据位只能是5、6、7或8！";
    QTest::newRow("typed 9 data bits") << "Cbo_databit"
                                       << "9"
                                       << "端口不支持数据位“9”，数据位只能是5、6、7或8！";
    QTest::newRow("parity no word")
        << "Cbo_paritybit"
        << "x"
        << "校验位“x”无效，只能是偶校验、奇校验、无、标记、空（或 E、O、N、M、S）！";
    QTest::newRow("parity empty")
        << "Cbo_paritybit"
        << ""
        << "校验位“”无效，只能是偶校验、奇校验、无、标记、空（或 E、O、N、M、S）！";
    QTest::newRow("baud with letters") << "Cbo_bound"
                                       << "96OO"
                                       << "波特率“96OO”无效，请选择或输入一个正整数！";
    QTest::newRow("baud 0") << "Cbo_bound"
                            << "0"
                            << "波特率“0”无效，请选择或输入一个正整数！";
    QTest::newRow("stop bits 3") << "Cbo_stopbit"
                                 << "3"
                                 << "停止位“3”无效，只能是1、1.5或2！";
    // Just the stop bits are set; the 8 data bits are the form's default. Either value would do by
    // itself, the pair is refused.
    QTest::newRow("1.5 stop bits with 8 data bits")
        << "Cbo_stopbit"
        << "1.5"
        << "1.5位停止位只能用于5位数据位，请选择1或2位停止位！";
    QTest::newRow("handshake no word") << "Cbo_shake"
                                       << "DTR"
                                       << "握手协议“DTR”无效，只能是无、XOn/XOff或RTS/CTS！";
}

void TestPortprobeWindow::refusedChoiceNamesTheField()
{
    QFETCH(QString, list);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // Refused in either mode, before the port is touched: the last exchange stays on show,
    // request and replies together.
    for (const char *mode : {"Opt_spacial", "Opt_normal"}) {
        // The mode switch comes first and the fields are filled afterwards on both passes, so what
        // is checked below is what this click left alone.
        option(mode)->click();
        combo(list)->setEditText(text);
        setText("Txt_sendall", "old request");
        setText("Txt_receive", "old");
        setText("Txt_receiveall", "old reply");
        // Counted from here, as the box from the first pass stays in the record.
        const int before = boxes->count();
        clickSend();
        QCOMPARE(boxes->count(), before + 1);
        QCOMPARE(boxes->last().title, QString("错误"));
        QCOMPARE(boxes->last().text, message);
        QCOMPARE(boxes->last().buttons, int(Ok));
        QCOMPARE(edit("Txt_sendall")->text(), QString("old request"));
        QCOMPARE(edit("Txt_receive")->text(), QString("old"));
        QCOMPARE(edit("Txt_receiveall")->text(), QString("old reply"));
    }
    QCOMPARE(port->opens, 0);
    QVERIFY(port->written.isEmpty());
}

void TestPortprobeWindow::modeSwitch()
{
    const QStringList switched{"Txt_sendall", "Txt_receiveall", "Txt_delay", "Label4", "Label5"};
    // isVisibleTo() looks at the hide flags from the control up to the form, so the answer does
    // not depend on the form really being on the screen.
    auto shown = [this](const QString &name) {
        return child<QWidget>(name)->isVisibleTo(form.get());
    };
    form->show();
    for (const QString &name : switched)
        QVERIFY2(shown(name), qPrintable(name));

    QTest::mouseClick(option("Opt_normal"), Qt::LeftButton);
    QVERIFY(option("Opt_normal")->isChecked());
    for (const QString &name : switched)
        QVERIFY2(!shown(name), qPrintable(name));
    QVERIFY(child<QPushButton>("Cmd_receive")->isEnabled());
    QVERIFY(!child<QGroupBox>("Frame1")->isEnabled());
    QVERIFY(shown("Frame2"));
    QVERIFY(shown("Chk_keepopen"));
    QCOMPARE(child<QCheckBox>("Chk_keepopen")->text(), QString("保持端口打开"));
    QVERIFY(!child<QCheckBox>("Chk_keepopen")->isChecked());

    QTest::mouseClick(option("Opt_spacial"), Qt::LeftButton);
    for (const QString &name : switched)
        QVERIFY2(shown(name), qPrintable(name));
    QVERIFY(!child<QPushButton>("Cmd_receive")->isEnabled());
    QVERIFY(child<QGroupBox>("Frame1")->isEnabled());
    QVERIFY(!shown("Chk_keepopen")); // a general-mode choice only
}

void TestPortprobeWindow::delayKeyFilterAndLength()
{
    QLineEdit *delay = edit("Txt_delay");
    delay->clear();
    // Letters, blank, point and minus are dropped one by one without a box, which leaves 1 and 2.
    QTest::keyClicks(delay, "1a2 b.-");
    // This event has key code 0 and carries the character as text, so it has to be judged by its
    // text.
    QKeyEvent wide(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("中"));
    QApplication::sendEvent(delay, &wide);
    QCOMPARE(delay->text(), QString("12"));
    QTest::keyClick(delay, Qt::Key_Backspace);
    QCOMPARE(delay->text(), QString("1"));
    QTest::keyClicks(delay, "23456");
    // 1 was left over; 2, 3 and 4 fill the four places, and 5 and 6 are dropped.
    QCOMPARE(delay->text(), QString("1234"));
    // Editing keys have to get through the filter as well: Home, then Delete, takes the 1 from the
    // front.
    QTest::keyClick(delay, Qt::Key_Home);
    QTest::keyClick(delay, Qt::Key_Delete);
    QCOMPARE(delay->text(), QString("234"));
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeWindow::leavingDelayEmptyIsRefused()
{
    showAndActivate();
    QLineEdit *delay = edit("Txt_delay");
    delay->setFocus();
    QTRY_VERIFY(delay->hasFocus());
    delay->clear();
    // Tab would move the focus on. The box comes up and the field gets the focus back, so the user
    // cannot leave it empty this way.
    QTest::keyClick(delay, Qt::Key_Tab);
    QTRY_COMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误"));
    QCOMPARE(boxes->last().text, DelayEmpty);
    QCOMPARE(boxes->last().buttons, int(Ok));
    QTRY_VERIFY(delay->hasFocus());

    // With a value the focus leaves freely.
    QTest::keyClicks(delay, "50");
    QTest::keyClick(delay, Qt::Key_Tab);
    // A wait, since the check is that nothing happens: a late box or a focus pulled back would
    // need the event loop to show up.
    QTest::qWait(20);
    QVERIFY(!delay->hasFocus());
    QCOMPARE(boxes->count(), 1);
}

void TestPortprobeWindow::sendWithEmptyDelayRefusedOnce()
{
    showAndActivate();
    QLineEdit *delay = edit("Txt_delay");
    delay->setFocus();
    QTRY_VERIFY(delay->hasFocus());
    delay->clear();
    clickSend(); // takes the focus from the box, then clicks
    QTest::qWait(20);
    // Losing the focus and the click both find the field empty, but the user must see a single
    // box.
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().text, DelayEmpty);
    QCOMPARE(port->opens, 0);
    QVERIFY(port->written.isEmpty());
    QTRY_VERIFY(delay->hasFocus());
}

void TestPortprobeWindow::pastedDelayThatIsNoNumberIsRefused()
{
    setText("Txt_delay", "1a"); // pasted: the key filter never saw it
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误"));
    QVERIFY(boxes->last().text.contains("最大超时"));
    QCOMPARE(port->opens, 0);
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::generalModeSendsRawAndReceivesOnce()
{
    option("Opt_normal")->click();
    setText("Txt_delay", ""); // not used in general mode
    setText("Txt_send", "$01RP0");
    port->reply("*01+0.12345\r");
    QTest::keyClick(edit("Txt_send"), Qt::Key_Return); // Enter sends as the button does
    QCOMPARE(port->written, QList<QByteArray>{"$01RP0"});
    QVERIFY(!port->isOpen());
    // The reply is already waiting, but sending does not read; it stays queued for the receive
    // button.
    QCOMPARE(edit("Txt_receive")->text(), QString());

    QTest::mouseClick(child<QPushButton>("Cmd_receive"), Qt::LeftButton);
    // The raw text with star and CR: general mode neither checks nor cuts the reply.
    QCOMPARE(edit("Txt_receive")->text(), QString("*01+0.12345") + "\r");
    QCOMPARE(port->waits, QList<int>{0}); // one read, no waiting
    QVERIFY(!port->isOpen());
    // One open for the send and one for the receive, as the port is closed after either click
    // unless Chk_keepopen is ticked.
    QCOMPARE(port->opens, 2);
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeWindow::testModeShowsFrameReplyAndData()
{
    setText("Txt_send", "$01WU");
    port->reply("*01OK05\r");
    clickSend();
    QCOMPARE(port->written, QList<QByteArray>{"$01WU03\r"});
    QCOMPARE(edit("Txt_sendall")->text(), QString("$01WU03\r"));
    QCOMPARE(edit("Txt_receiveall")->text(), QString("*01OK05\r"));
    QCOMPARE(edit("Txt_receive")->text(), QString("OK"));
    QCOMPARE(boxes->count(), 0);
    QVERIFY(!port->isOpen());

    // No answer: the prompt, then Retry sends the same frame again.
    setText("Txt_delay", "10");
    // First attempt silent, second answered: the one queued Retry is enough, and the short
    // time-out of 10 ms keeps the silent attempt brief.
    port->silence();
    port->reply("*01OK05\r");
    boxes->answer(Retry);
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误信息"));
    QCOMPARE(boxes->last().icon, BoxIcon::Warning);
    QCOMPARE(boxes->last().buttons, Retry | Cancel);
    QCOMPARE(
        boxes->last().text,
        QString(
            "通讯中断，请检查线路或变送器是否正常工作。没有收到字符串或缺少结束符！\r$01WU03\r"));
    QCOMPARE(port->written.mid(1), (QList<QByteArray>{"$01WU03\r", "$01WU03\r"}));
    QCOMPARE(edit("Txt_receive")->text(), QString("OK"));
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::sumChecksumAndCancelKeepBuffers()
{
    QTest::mouseClick(option("optcrc(0)"), Qt::LeftButton);
    setText("Txt_send", "$01AD");
    port->reply("*01OKFB\r");
    clickSend();
    QCOMPARE(port->written, QList<QByteArray>{"$01ADE6\r"});
    // An address request that is answered properly does deliver its data; the special case
    // concerns failures, which end without a prompt.
    QCOMPARE(edit("Txt_receive")->text(), QString("OK"));

    // A reply checked with the exclusive-or fails under the sum; Cancel empties the data box
    // and leaves the frame and the raw reply for inspection.
    setText("Txt_send", "$01WU");
    port->reply("*01OK05\r");
    boxes->answer(Cancel);
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QVERIFY(boxes->last().text.contains("校验错误！\r$01WU"));
    QCOMPARE(edit("Txt_receive")->text(), QString());
    // The sum of "01WU" is 10D hex, so the frame left on show ends in 0D and CR.
    QCOMPARE(edit("Txt_sendall")->text(), QString::fromLatin1(port->written.last()));
    QCOMPARE(edit("Txt_receiveall")->text(), QString("*01OK05\r"));
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::typedDelayIsTheTimeout()
{
    setText("Txt_send", "$01RP0");
    setText("Txt_delay", "40");
    port->silence();
    port->silence();
    boxes->answer(Retry);
    boxes->answer(Cancel);
    clickSend();
    // One wait per silent attempt, so both the first try and the repeat are held against the typed
    // 40.
    QCOMPARE(port->waits.size(), 2);
    for (int wait : std::as_const(port->waits))
        QVERIFY2(wait > 0 && wait <= 40,
                 qPrintable(QString::number(wait))); // not the 100 shown first

    // 0: one read, no wait.
    port->waits.clear();
    setText("Txt_delay", "0");
    port->silence();
    boxes->answer(Cancel);
    clickSend();
    QVERIFY(port->waits.isEmpty());
    QCOMPARE(boxes->count(), 3);
}

void TestPortprobeWindow::failedAddressRequestNoPrompt()
{
    setText("Txt_send", "$07AD");
    setText("Txt_receive", "old");
    setText("Txt_delay", "5");
    clickSend();
    // 30^37^41^44 hex gives 02. Silence on an address request empties the data box and closes the
    // port but shows no prompt, so no answer is queued.
    QCOMPARE(port->written, QList<QByteArray>{"$07AD02\r"});
    QCOMPARE(edit("Txt_receive")->text(), QString());
    QCOMPARE(boxes->count(), 0);
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::portUnavailableShowsMessage()
{
    port->openFails = true;
    setText("Txt_receive", "old");
    setText("Txt_receiveall", "old reply");
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误MSComm1"));
    // No reason is set on the port yet, so the text is the bare message without a second line.
    QCOMPARE(boxes->last().text, PortBusy);
    QCOMPARE(boxes->last().buttons, int(Ok));
    QVERIFY(port->written.isEmpty());
    QVERIFY(!port->isOpen());
    // A busy port starts no exchange: the last one stays on show.
    QCOMPARE(edit("Txt_receive")->text(), QString("old"));
    QCOMPARE(edit("Txt_receiveall")->text(), QString("old reply"));

    // The port's reason follows the message on a line of its own, from either button.
    // A forbidden port keeps the message; the reason tells it from a busy one.
    port->openFault = PortFault::Other;
    port->openDevice = "/dev/ttyS0";
    port->openReason = "没有权限（请把当前用户加入 dialout 组，重新登录后再试）";
    // Put together as message, line break, the port as chosen in the list, the device behind it in
    // brackets, and the port's own reason.
    const QString forbidden = PortBusy + "\n端口Com1（/dev/ttyS0）无法使用：" + port->openReason;
    clickSend();
    QCOMPARE(boxes->last().text, forbidden);
    // The receive button is enabled in general mode alone, hence the switch before the click.
    option("Opt_normal")->click();
    QTest::mouseClick(child<QPushButton>("Cmd_receive"), Qt::LeftButton);
    QCOMPARE(boxes->count(), 3);
    QCOMPARE(boxes->last().text, forbidden);
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::openFailureNamesWhatThePortRefused()
{
    // A rate the driver will not take.
    port->openFails = true;
    port->openFault = PortFault::Other;
    port->openRefused = LineSetting::BaudRate;
    // The form's own check lets 14400 through, as settingsTextFromTheLists() shows; here it is the
    // port that says no in open().
    combo("Cbo_bound")->setEditText("14400");
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误MSComm1"));
    QCOMPARE(boxes->last().text, QString("端口不接受波特率“14400”！"));

    // A device that is no serial port, from either button.
    port->openRefused = LineSetting::None;
    port->openDevice = "/dev/null";
    port->openReason = "不是串口设备";
    const QString noSerial = PortBusy + "\n端口Com1（/dev/null）无法使用：不是串口设备";
    clickSend();
    QCOMPARE(boxes->last().text, noSerial);
    option("Opt_normal")->click();
    QTest::mouseClick(child<QPushButton>("Cmd_receive"), Qt::LeftButton);
    QCOMPARE(boxes->count(), 3);
    QCOMPARE(boxes->last().text, noSerial);
    QVERIFY(port->written.isEmpty());
    QVERIFY(!port->isOpen());
}

void TestPortprobeWindow::refusedSettingsEndClickWithPortClosed()
{
    // The real adapter, on a device that does not exist: the lists' choice is refused before
    // any open, then the open fails with its reason.
    SerialPortAdapter adapter([](int) { return QStringLiteral("/nonexistent/ttyPROBE"); });
    // The adapter takes a function from port number to device path; this one gives the same path
    // for any number. The new form replaces the one from init().
    form = std::make_unique<Form1>(adapter, *boxes);
    combo("Cbo_databit")->setCurrentIndex(0); // "4"
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().text, QString("端口不支持数据位“4”，数据位只能是5、6、7或8！"));
    QVERIFY(!adapter.isOpen());

    combo("Cbo_databit")->setCurrentIndex(4); // "8": now the open fails
    clickSend();
    QCOMPARE(boxes->count(), 2);
    QCOMPARE(boxes->last().title, QString("错误MSComm1"));
    QCOMPARE(boxes->last().text, PortBusy + "\n端口Com1（/nonexistent/ttyPROBE）无法使用：不存在");
    form.reset(); // before the adapter goes
}

void TestPortprobeWindow::textThatCannotBeSentIsRefused()
{
    // 读 has no code up to 255, so no single byte can stand for it. The text is checked before the
    // open, and the earlier data stays.
    setText("Txt_send", "$01读");
    setText("Txt_receive", "old");
    clickSend();
    QCOMPARE(edit("Txt_receive")->text(), QString("old"));
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误"));
    QCOMPARE(
        boxes->last().text,
        QString(
            "发送字符串中有不能发送的字符，只能发送代码0到255的单字节字符（ASCII和Latin-1）！"));
    QCOMPARE(port->opens, 0);
    QVERIFY(port->written.isEmpty());

    // What the words allow goes out, one byte per character.
    option("Opt_normal")->click();
    // B5 and FF hex, the latter the highest code allowed; they leave as one byte and not as the
    // two of UTF-8.
    setText("Txt_send", QString::fromUtf8("$01\u00B5\u00FF"));
    clickSend();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(port->written, QList<QByteArray>{"$01\xB5\xFF"});
}

void TestPortprobeWindow::keepPortOpenFromSendToReceive()
{
    auto *keep = child<QCheckBox>("Chk_keepopen");
    option("Opt_normal")->click();
    tick(keep);
    QVERIFY(keep->isChecked());

    // Open from 发送 until 接收 has read; then closed as always.
    setText("Txt_send", "$01TY0C\r");
    // General mode adds nothing, so the request brings its own checksum 0C and CR.
    port->reply("*01Q21_011057\r");
    clickSend();
    QCOMPARE(port->written, QList<QByteArray>{"$01TY0C\r"});
    QVERIFY(port->isOpen());
    QTest::mouseClick(child<QPushButton>("Cmd_receive"), Qt::LeftButton);
    QCOMPARE(edit("Txt_receive")->text(), QString("*01Q21_011057\r"));
    // Reading ends the hold even though the box is still ticked.
    QVERIFY(!port->isOpen());

    // Untick, or go to test mode, and a port kept open is closed.
    clickSend();
    QVERIFY(port->isOpen());
    // tick() toggles the box, so this click takes the mark away and the one after the check sets
    // it again.
    tick(keep);
    QVERIFY(!port->isOpen());
    tick(keep);
    clickSend();
    QVERIFY(port->isOpen());
    option("Opt_spacial")->click();
    QVERIFY(!port->isOpen());

    // A send that fails does not keep the port.
    option("Opt_normal")->click();
    port->failOutput();
    clickSend();
    QCOMPARE(boxes->count(), 1);
    // In general mode a failed send shows this short text, not the exchange's prompt that ends in
    // the frame.
    QCOMPARE(boxes->last().text, QString("发送失败，请检查端口！"));
    QVERIFY(!port->isOpen());
    QCOMPARE(boxes->count(), 1);
}

QTEST_MAIN(TestPortprobeWindow)
#include "tst_portprobe_window.moc"
