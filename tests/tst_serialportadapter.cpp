/*
 * Checks how the serial port adapter reports refused settings, missing or unusable devices and a
 * closed port, using real device nodes. The adapter gets a function that maps a port number to a
 * path; a Pty supplies a usable tty path while its master is open, and openDevice() opens one path
 * and hands back the status. That status carries a fault kind, a reason, the device and the
 * driver's message, from which portFaultText() makes the sentence for the user. Tests share no
 * adapter or device of their own; the one process-wide change, the effective user, is undone
 * within its test.
 */
#include "serialportadapter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A pseudo-terminal pair; the slave is a tty with no UART behind it.
struct Pty {
    // Closed by the destructor, so a Pty has to outlive every use of its slave: without the master
    // the slave is no longer usable.
    int master = -1;
    QString slave;
    // With unlock false the path is known but the device refuses to open. If a step fails, slave
    // stays empty, which the tests check before using it.
    explicit Pty(bool unlock = true)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && (!unlock || ::unlockpt(master) == 0))
            slave = QString::fromLocal8Bit(::ptsname(master));
    }
    ~Pty()
    {
        if (master >= 0) ::close(master);
    }
};

// Opens the device with one mapped port and returns what the open reported.
PortStatus openDevice(const QString &path)
{
    // The adapter is local, so the device is released on return and just the status remains.
    SerialPortAdapter port([path](int) { return path; });
    return port.open();
}

} // namespace

class TestSerialPortAdapter : public QObject
{
    Q_OBJECT
private slots:
    void invalidLineKeepsTheLine();
    void missingDeviceIsTheComponentsOwnError();
    void closedPortFaults();
    void faultReasons_data();
    void faultReasons();
    void busyDevice();
    void forbiddenDevice();
    void faultText();
};

void TestSerialPortAdapter::invalidLineKeepsTheLine()
{
    // Values the component would refuse leave the line as it was.
    SerialPortAdapter port([](int) { return QString(); });
    // 14400 baud, mark parity, seven data and two stop bits are unlike the usual 9600,n,8,1, so a
    // setLine() that fell back to a default would show in the comparisons.
    const LineSettings marked = *LineSettings::fromText("14400,M,7,2");
    QVERIFY(port.setLine(marked).ok());
    for (LineSettings bad : {LineSettings::transmitter(0), LineSettings::transmitter(-9600)}) {
        const PortStatus status = port.setLine(bad);
        QCOMPARE(status.fault, PortFault::Other);
        QVERIFY2(port.line() == marked, qPrintable(port.line().text()));
    }
    LineSettings halfStop = marked; // 1.5 stop bits need 5 data bits
    halfStop.stopBits = LineSettings::StopBits::OneAndHalf;
    QCOMPARE(port.setLine(halfStop).fault, PortFault::Other);
    // Starts again from the accepted line, so the nine data bits are all that can cause the
    // refusal.
    LineSettings nineBits = marked;
    nineBits.dataBits = 9;
    QCOMPARE(port.setLine(nineBits).fault, PortFault::Other);
    QVERIFY2(port.line() == marked, qPrintable(port.line().text()));
}

void TestSerialPortAdapter::missingDeviceIsTheComponentsOwnError()
{
    SerialPortAdapter port(
        [](int n) { return n == 2 ? QString("/dev/does-not-exist") : QString(); });
    port.setCommPort(2);
    PortStatus status = port.open();
    // A path that does not exist and a port number without a path give the same fault,
    // Unavailable.
    QCOMPARE(status.fault, PortFault::Unavailable);
    QCOMPARE(status.source, QString("MSComm1"));
    QVERIFY(!port.isOpen());
    port.setCommPort(3); // mapped to nothing
    QCOMPARE(port.open().fault, PortFault::Unavailable);
}

// open() is never called here. The calls must report this through their results, as false, an
// empty optional or Failed, even though no device is there to ask.
void TestSerialPortAdapter::closedPortFaults()
{
    SerialPortAdapter port([](int) { return QString(); });
    QVERIFY(!port.discardBuffers());
    QVERIFY(!port.output("$01AD04\r"));
    QVERIFY(!port.input().has_value());
    QCOMPARE(port.waitForInput(10), WaitResult::Failed);
}

// In this table just the absent path counts as Unavailable; a path that exists but cannot serve as
// a port is Other, and the reason tells those cases apart.
void TestSerialPortAdapter::faultReasons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("fault");
    const int unavailable = int(PortFault::Unavailable), other = int(PortFault::Other);
    QTest::newRow("missing path") << "missing"
                                  << "不存在" << unavailable;
    QTest::newRow("plain file") << "file"
                                << "不是串口设备" << other;
    QTest::newRow("folder") << "folder"
                            << "不是串口设备" << other;
    QTest::newRow("FIFO") << "fifo"
                          << "不是串口设备" << other;
    QTest::newRow("/dev/null (ENOTTY)") << "null"
                                        << "不是串口设备" << other;
    QTest::newRow("tty refusing to open (EIO)") << "lockedpty"
                                                << "设备错误" << other;
}

void TestSerialPortAdapter::faultReasons()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(int, fault);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Declared here and not in its branch below, where the master would be closed again before
    // openDevice() runs.
    Pty locked(false); // its slave refuses every open until the master unlocks it
    // For "missing" no branch below creates anything, so the path stays absent.
    QString path = dir.filePath(kind);
    if (kind == "file") {
        // Goes out of scope with the branch, which closes the file and puts its text on disk
        // before the path is opened as a port.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("9600,n,8,1\n");
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        // A plain blocking open of a FIFO for reading or writing waits for the other end, and
        // there is none here; the row passes only if the adapter's open returns.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "null") {
        path = "/dev/null";
    } else if (kind == "lockedpty") {
        QVERIFY(!locked.slave.isEmpty());
        path = locked.slave;
    }
    const PortStatus status = openDevice(path);
    QCOMPARE(int(status.fault), fault);
    QCOMPARE(status.reason, reason);
    QCOMPARE(status.device, path);
    QVERIFY(!status.message.isEmpty());
    if (kind == "file") { // a refused open writes nothing into the file
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("9600,n,8,1\n"));
    }
}

// The driver reports a held device and a forbidden one with the same error; the reasons differ.
void TestSerialPortAdapter::busyDevice()
{
    Pty pty;
    QVERIFY(!pty.slave.isEmpty());
    // Declared after pty and so destroyed before it; the lambda refers to pty and needs it alive.
    SerialPortAdapter holder([&pty](int) { return pty.slave; });
    QVERIFY(holder.open().ok());
    PortStatus status = openDevice(pty.slave);
    QCOMPARE(status.fault, PortFault::Unavailable);
    QCOMPARE(status.reason, QString("被其他程序占用"));
    holder.close();
    // The same path must open as soon as the holder has closed it, so the refusal came from the
    // holder and not from the device.
    QVERIFY(openDevice(pty.slave).ok());
}

void TestSerialPortAdapter::forbiddenDevice()
{
    Pty pty;
    QVERIFY(!pty.slave.isEmpty());
    // The slave belongs to this user with no rights for others. Root passes every permission
    // check, so under root the open runs as the unprivileged user "nobody".
    const QByteArray slave = QFile::encodeName(pty.slave);
    const bool root = ::geteuid() == 0;
    if (root) {
        // seteuid() changes the effective user alone, which is what lets seteuid(0) bring root
        // back below.
        if (::seteuid(65534) != 0)
            QSKIP("running as root without the right to act as another user");
    } else {
        // This user owns the slave, so the owner's rights have to go as well for the open to be
        // refused.
        QCOMPARE(::chmod(slave.constData(), 0), 0);
    }
    const PortStatus status = openDevice(pty.slave);
    // Back to root before the checks: a failed check returns at once and would leave the remaining
    // tests running as the other user.
    if (root) QCOMPARE(::seteuid(0), 0);
    QCOMPARE(status.fault, PortFault::Other);
    QVERIFY2(status.reason.startsWith("没有权限"), qPrintable(status.reason));
    QVERIFY(status.reason.contains("dialout"));
}

void TestSerialPortAdapter::faultText()
{
    // Both a driver message and a reason are set, and the reason wins; the device follows the port
    // name in brackets.
    PortStatus status{PortFault::Other, "Inappropriate ioctl for device", "MSComm1", "/dev/null",
                      "不是串口设备"};
    QCOMPARE(portFaultText(3, status), QString("端口Com3（/dev/null）无法使用：不是串口设备"));
    // Without a device the brackets disappear too, instead of standing empty.
    status.device.clear();
    status.reason.clear(); // no reason known: the driver's own words
    QCOMPARE(portFaultText(1, status), QString("端口Com1无法使用：Inappropriate ioctl for device"));
}

// No widgets are involved, so a core application that needs no display is enough.
QTEST_GUILESS_MAIN(TestSerialPortAdapter)
#include "tst_serialportadapter.moc"
