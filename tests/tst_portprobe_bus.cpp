#include "appsettings.h"
#include "bussimulator.h"
#include "form1.h"
#include "frame.h"
#include "serialportadapter.h"
#include "testdoubles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{
const QString Sentence = QStringLiteral("通讯中断，请检查线路或变送器是否正常工作。");
const QString PortBusy = QStringLiteral("此端口已经打开，请更换一个可用端口");
const QString TypeWord = QStringLiteral("Q21_0110");
} // namespace

Q_DECLARE_METATYPE(Fault)

// The portprobe window on the transmitter bus simulator, through the real serial adapter and
// portprobe's own settings file.
class TestPortprobeBus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void portMappingComesFromItsOwnFile();
    void addressRequestWithBothChecksums();
    void failedReplyPromptsAndRetryRecovers_data();
    void failedReplyPromptsAndRetryRecovers();
    void replyInPiecesIsWhole();
    void sumCheckedReplyFails();
    void generalModeAddsNothing();
    void generalModeReceiveReadsWhatArrived();
    void keptOpenPortHoldsTheReplyAndTheLine();
    void deviceThatIsNoSerialPort();
    void customBaudLeavesPortClosed();
    void portHeldByAnotherProgram();
    void vanishedDevice(); // last: stops the bus

private:
    template <typename T> T *child(const QString &name)
    {
        T *w = form->findChild<T *>(name);
        if (!w) qFatal("no control %s", qPrintable(name));
        return w;
    }
    QLineEdit *edit(const QString &name) { return child<QLineEdit>(name); }
    // On the box itself: the check box takes clicks on its indicator and text only.
    static void tick(QCheckBox *box)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    void send(const QString &text)
    {
        edit("Txt_send")->setText(text);
        QTest::mouseClick(child<QPushButton>("Cmd_send"), Qt::LeftButton);
    }
    QList<QByteArray> requests() const
    {
        QList<QByteArray> out;
        for (const WireEntry &e : bus.log())
            out << e.request;
        return out;
    }

    QTemporaryDir config;
    BusSimulator bus;
    AppSettings settings;
    std::unique_ptr<SerialPortAdapter> port;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<Form1> form;
};

void TestPortprobeBus::initTestCase()
{
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    TransmitterConfig t;
    t.address = 1;
    t.baud = 9600;
    t.typeWord = TypeWord;
    bus.addTransmitter(t);
    QString error;
    QVERIFY2(bus.start(&error), qPrintable(error));

    // COM2 leads to the bus in portprobe's file; dialtrace's file says otherwise and must
    // not be read.
    {
        const auto own = openSettings(QStringLiteral("portprobe"));
        own->setValue(SettingKeys::port(2), bus.devicePath());
        own->setValue(SettingKeys::port(3), QStringLiteral("/nonexistent/ttyUSB9"));
        QFile plain(config.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        own->setValue(SettingKeys::port(4), plain.fileName());
        const auto other = openSettings(QStringLiteral("dialtrace"));
        other->setValue(SettingKeys::port(2), QStringLiteral("/nonexistent/ttyS1"));
    }
    const auto file = openSettings(QStringLiteral("portprobe"));
    QCOMPARE(file->fileName(), config.path() + "/Vantor/portprobe.conf");
    QVERIFY(QFile::exists(file->fileName()));
    settings = AppSettings::load(*file);
    port = std::make_unique<SerialPortAdapter>(
        [this](int number) { return settings.devicePathFor(number); });
}

void TestPortprobeBus::init()
{
    bus.clearFaults();
    bus.clearLog();
    boxes = std::make_unique<RecordingBoxes>();
    boxes->onShow = [this](const BoxRequest &) {
        if (boxes->count() > 20) // a prompt loop must not hang the suite
            boxes->answer(Cancel);
    };
    form = std::make_unique<Form1>(*port, *boxes);
    child<QComboBox>("Cbo_com")->setCurrentIndex(1); // Com2
    edit("Txt_delay")->setText("300");
}

void TestPortprobeBus::cleanup()
{
    form.reset();
    QVERIFY(!port->isOpen());
}

void TestPortprobeBus::portMappingComesFromItsOwnFile()
{
    send("$01TY");
    QCOMPARE(port->devicePath(), bus.devicePath());
    QCOMPARE(edit("Txt_receive")->text(), TypeWord);
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeBus::addressRequestWithBothChecksums()
{
    send("$01AD");
    QCOMPARE(requests(), QList<QByteArray>{"$01AD04\r"});
    QCOMPARE(edit("Txt_sendall")->text(), QString("$01AD04\r"));
    QCOMPARE(edit("Txt_receiveall")->text(),
             QString::fromLatin1(BusSimulator::replyFrame(1, "01")));
    QCOMPARE(edit("Txt_receive")->text(), QString("01"));

    // The transmitter ignores a frame with the sum; an address request then ends quietly.
    QTest::mouseClick(child<QRadioButton>("optcrc(0)"), Qt::LeftButton);
    edit("Txt_delay")->setText("50");
    send("$01AD");
    QCOMPARE(requests().last(), QByteArray("$01ADE6\r"));
    QCOMPARE(edit("Txt_receive")->text(), QString());
    QCOMPARE(edit("Txt_receiveall")->text(), QString());
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeBus::failedReplyPromptsAndRetryRecovers_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("failure");
    QTest::newRow("silence") << Fault::Silence << "没有收到字符串或缺少结束符！";
    QTest::newRow("noise before star") << Fault::NoiseBeforeStar << "没有起始符!";
    QTest::newRow("wrong checksum") << Fault::WrongChecksum << "校验错误！";
    QTest::newRow("over") << Fault::Over << "溢出错误！";
}

void TestPortprobeBus::failedReplyPromptsAndRetryRecovers()
{
    QFETCH(Fault, fault);
    QFETCH(QString, failure);
    bus.setFault(1, "TY", {fault, 1, 0});
    edit("Txt_delay")->setText("100");
    boxes->answer(Retry);
    send("$01TY");
    QCOMPARE(boxes->count(), 1);
    const BoxRequest &box = boxes->last();
    QCOMPARE(box.title, QString("错误信息"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QCOMPARE(box.buttons, Retry | Cancel);
    QCOMPARE(box.text, Sentence + failure + "\r$01TY0C\r");
    QCOMPARE(requests(), (QList<QByteArray>{"$01TY0C\r", "$01TY0C\r"}));
    QCOMPARE(edit("Txt_receive")->text(), TypeWord);
}

void TestPortprobeBus::replyInPiecesIsWhole()
{
    bus.setFault(1, "TY", {Fault::Split, 1, 15});
    send("$01TY");
    QCOMPARE(edit("Txt_receive")->text(), TypeWord);
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeBus::sumCheckedReplyFails()
{
    // "$01RP0" has the checksum 33 by either kind, so the transmitter answers; its reply
    // carries the exclusive-or and fails the sum check.
    QTest::mouseClick(child<QRadioButton>("optcrc(0)"), Qt::LeftButton);
    boxes->answer(Cancel);
    send("$01RP0");
    QCOMPARE(requests(), QList<QByteArray>{"$01RP033\r"});
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().text, Sentence + "校验错误！\r$01RP033\r");
    QCOMPARE(edit("Txt_receive")->text(), QString());
    QCOMPARE(edit("Txt_receiveall")->text(),
             QString::fromLatin1(BusSimulator::replyFrame(1, "+0.000")));
}

void TestPortprobeBus::generalModeAddsNothing()
{
    QTest::mouseClick(child<QRadioButton>("Opt_normal"), Qt::LeftButton);
    send("$01RP0");
    // The bus logs a request when its CR arrives: send one on its own.
    send("\r");
    QVERIFY(bus.waitForRequests(1, 2000));
    QCOMPARE(requests(), QList<QByteArray>{"$01RP0\r"});
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeBus::generalModeReceiveReadsWhatArrived()
{
    QTest::mouseClick(child<QRadioButton>("Opt_normal"), Qt::LeftButton);
    send("$01TY0C\r"); // a whole frame, pasted
    QVERIFY(bus.waitForRequests(1, 2000));
    QTest::qWait(200); // the reply lands in the closed port's buffer
    QTest::mouseClick(child<QPushButton>("Cmd_receive"), Qt::LeftButton);
    QCOMPARE(edit("Txt_receive")->text(),
             QString::fromLatin1(BusSimulator::replyFrame(1, TypeWord.toLatin1())));
    QCOMPARE(boxes->count(), 0);
}

void TestPortprobeBus::keptOpenPortHoldsTheReplyAndTheLine()
{
    QTest::mouseClick(child<QRadioButton>("Opt_normal"), Qt::LeftButton);
    tick(child<QCheckBox>("Chk_keepopen"));
    // 5 data bits with 1.5 stop bits: the line is set for "two", which a UART sends as 1.5.
    // (The port refuses 1.5 outright with other data bits; the window tests cover that.)
    child<QComboBox>("Cbo_databit")->setCurrentIndex(1); // "5"
    child<QComboBox>("Cbo_stopbit")->setCurrentIndex(1); // "1.5"
    send("$01TY0C\r");
    QVERIFY(bus.waitForRequests(1, 2000));
    QVERIFY(port->isOpen());
    {
        const int fd = ::open(bus.devicePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios line{};
        QCOMPARE(::tcgetattr(fd, &line), 0);
        ::close(fd);
        // A pty always reports 8 data bits without parity; the stop bits it keeps.
        QVERIFY(line.c_cflag & CSTOPB);
    }
    QTest::qWait(200); // the reply arrives while the port is open
    QVERIFY(port->isOpen());
    QTest::mouseClick(child<QPushButton>("Cmd_receive"), Qt::LeftButton);
    QCOMPARE(edit("Txt_receive")->text(),
             QString::fromLatin1(BusSimulator::replyFrame(1, TypeWord.toLatin1())));
    QVERIFY(!port->isOpen());
    QCOMPARE(boxes->count(), 0);

    // Unticked, the port closes after each send again.
    tick(child<QCheckBox>("Chk_keepopen"));
    send("$01TY0C\r");
    QVERIFY(bus.waitForRequests(2, 2000));
    QVERIFY(!port->isOpen());
}

void TestPortprobeBus::deviceThatIsNoSerialPort()
{
    child<QComboBox>("Cbo_com")->setCurrentIndex(3); // Com4: a plain file
    send("$01TY");
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误MSComm1"));
    QCOMPARE(boxes->last().text,
             PortBusy + "\n端口Com4（" + config.filePath("plain.txt") + "）无法使用：不是串口设备");
    QVERIFY(requests().isEmpty());
}

void TestPortprobeBus::customBaudLeavesPortClosed()
{
    // A pty may refuse the rate: the click then ends without a message. Either way the
    // settings text is the one typed, and the port is closed afterwards.
    QTest::mouseClick(child<QRadioButton>("Opt_normal"), Qt::LeftButton);
    child<QComboBox>("Cbo_bound")->setEditText("14400");
    send("$01RP0");
    QVERIFY2(port->line() == *LineSettings::fromText("14400,N,8,1"),
             qPrintable(port->line().text()));
    QCOMPARE(boxes->count(), 0);
    QVERIFY(!port->isOpen());
}

void TestPortprobeBus::portHeldByAnotherProgram()
{
    QSerialPort other(bus.devicePath());
    QVERIFY(other.open(QIODevice::ReadWrite));
    send("$01TY");
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().title, QString("错误MSComm1"));
    QCOMPARE(boxes->last().text,
             PortBusy + "\n端口Com2（" + bus.devicePath() + "）无法使用：被其他程序占用");
    QCOMPARE(boxes->last().buttons, int(Ok));
    other.close();

    // A port whose device is missing says the same, with its own reason.
    child<QComboBox>("Cbo_com")->setCurrentIndex(2); // Com3
    send("$01TY");
    QCOMPARE(boxes->count(), 2);
    QCOMPARE(boxes->last().text, PortBusy + "\n端口Com3（/nonexistent/ttyUSB9）无法使用：不存在");
    QVERIFY(requests().isEmpty());
}

void TestPortprobeBus::vanishedDevice()
{
    // The device goes away while the exchange waits: a fault, not a time-out, so the prompt
    // has no failure text yet.
    bus.setFault(1, "TY", {Fault::Silence, -1, 0});
    edit("Txt_delay")->setText("5000");
    // COM2 reaches the device through a node of its own that goes with it, as an unplugged
    // adapter's does: the freed pty number may be taken at once by another program's pty.
    const QString path = config.filePath(QStringLiteral("ttyVanishing"));
    QVERIFY(QFile::link(bus.devicePath(), path));
    settings.portPaths[1] = path;
    std::thread unplug([this, path] {
        QThread::msleep(100);
        bus.vanish();
        QFile::remove(path);
    });
    boxes->answer(Cancel);
    send("$01TY");
    unplug.join();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().text, Sentence + "\r$01TY0C\r");
    QVERIFY(!port->isOpen());

    // Gone for good: the next send cannot open it.
    send("$01TY");
    QCOMPARE(boxes->count(), 2);
    QCOMPARE(boxes->last().title, QString("错误MSComm1"));
    QCOMPARE(boxes->last().text, PortBusy + "\n端口Com2（" + path + "）无法使用：不存在");
}

QTEST_MAIN(TestPortprobeBus)
#include "tst_portprobe_bus.moc"
