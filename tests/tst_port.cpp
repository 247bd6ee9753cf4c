// The serial port when things go wrong outside the program: the device vanishes (an adapter
// unplugged), another program holds it, or it is opened and closed over and over.
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "frame.h"
#include "mainwindow.h"
#include "serialportadapter.h"
#include "testdoubles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace
{
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Descriptors of this process that point at the pty behind the device's path.
int descriptorsOn(const QString &pty)
{
    int n = 0;
    const QDir fds("/proc/self/fd");
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == pty) ++n;
    return n;
}

// Lock files naming the device, wherever the serial library keeps them.
QStringList lockFilesFor(const QString &device)
{
    const QString name = "LCK.." + QString(device).remove("/dev/").replace('/', '_');
    QStringList found;
    for (const QString &dir : QStringList{"/var/lock", "/run/lock", "/tmp", QDir::tempPath()})
        if (QFileInfo::exists(dir + "/" + name)) found << dir + "/" + name;
    return found;
}

// Runs an event loop for ms milliseconds, as a modal box does while it is open.
void spinEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString prompt(const QString &code, const QString &request)
{
    return Transaction::promptText(code, buildFrame(toWire(request)));
}
} // namespace

class TestPort : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void vanishedPortEndsEachAttemptAtOnce_data();
    void vanishedPortEndsEachAttemptAtOnce();
    void noSpinWhileThePromptIsOpen();
    void vanishedPortIsReleasedAndOpensAgain();
    void portHeldByAnotherProgram();
    void thousandOpensLeaveNothingBehind();

private:
    std::unique_ptr<BusSimulator> bus;
    std::unique_ptr<SerialPortAdapter> port;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<RecordingExit> exit;
};

void TestPort::init()
{
    bus = std::make_unique<BusSimulator>();
    TransmitterConfig t;
    t.typeWord = QStringLiteral("Q21_0110"); // the "TY" data the cases below expect
    bus->addTransmitter(t);
    QVERIFY(bus->start());
    port = std::make_unique<SerialPortAdapter>([this](int) { return bus->devicePath(); });
    QVERIFY(port->setLine(LineSettings::transmitter(9600)).ok());
    QVERIFY(port->open().ok());
    boxes = std::make_unique<RecordingBoxes>();
    exit = std::make_unique<RecordingExit>();
}

void TestPort::cleanup()
{
    port.reset();
    bus.reset();
}

// The device goes before the request or while its reply is awaited. Either way every attempt
// ends at once: long time-outs are never waited out, and the prompt carries no error code.
void TestPort::vanishedPortEndsEachAttemptAtOnce_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("duringWait");
    QTest::addColumn<int>("prompts");
    QTest::newRow("TY, gone before") << "$01TY" << false << 2;
    QTest::newRow("TY, goes while waiting") << "$01TY" << true << 2;
    QTest::newRow("AD, gone before") << "$01AD" << false << 0;
    QTest::newRow("AD, goes while waiting") << "$01AD" << true << 0;
}

void TestPort::vanishedPortEndsEachAttemptAtOnce()
{
    QFETCH(QString, request);
    QFETCH(bool, duringWait);
    QFETCH(int, prompts);
    const int timeoutMs = 3000;
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    boxes->answer(Retry);
    boxes->answer(Ignore);
    std::thread unplug;
    if (duringWait) {
        bus->setFault(1, "", {Fault::Silence});
        unplug = std::thread([this] {
            bus->waitForRequests(1, 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            bus->vanish();
        });
    } else {
        bus->vanish();
    }
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m.send(toWire(request), timeoutMs).textOrEmpty(), QString());
    const qint64 elapsed = clock.elapsed();
    if (unplug.joinable()) unplug.join();
    QVERIFY2(elapsed < timeoutMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(boxes->count(), prompts);
    for (const BoxRequest &box : boxes->shown)
        QCOMPARE(box.text, prompt("", request));
    QCOMPARE(exit->calls, 0);
}

// A modal box runs an event loop. With the vanished device still open, the serial library
// would report its error over and over in that loop at full CPU.
void TestPort::noSpinWhileThePromptIsOpen()
{
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    bus->vanish();
    double cpu = 0;
    qint64 wall = 0;
    boxes->onShow = [&](const BoxRequest &) {
        QElapsedTimer clock;
        clock.start();
        const double before = cpuMs();
        spinEventLoop(300);
        cpu = cpuMs() - before;
        wall = clock.elapsed();
    };
    boxes->answer(Ignore);
    QCOMPARE(m.send(toWire("$01TY"), 100).textOrEmpty(), QString());
    QCOMPARE(boxes->count(), 1);
    QVERIFY2(cpu < 0.25 * wall, qPrintable(QString("%1 ms CPU in %2 ms").arg(cpu).arg(wall)));
}

void TestPort::vanishedPortIsReleasedAndOpensAgain()
{
    const QString device = bus->devicePath();
    const QString pty = bus->ptyPath();
    QCOMPARE(descriptorsOn(pty), 2);          // the port's and the simulator's own
    QVERIFY(!lockFilesFor(device).isEmpty()); // the check below can see a lock file
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    bus->vanish();
    boxes->answer(Ignore);
    QCOMPARE(m.send(toWire("$01TY"), 100).textOrEmpty(), QString());
    port->close(); // as every action does at its end
    QCOMPARE(descriptorsOn(pty), 0);
    QCOMPARE(lockFilesFor(device), QStringList());
    // A second action on the dead device fails cleanly, at open.
    QCOMPARE(port->open().fault, PortFault::Unavailable);

    // The adapter comes back (as a new device); the next action works.
    QVERIFY(bus->start());
    QVERIFY(port->open().ok());
    QCOMPARE(m.send(toWire("$01TY"), 100).textOrEmpty(), QString("Q21_0110"));
    QCOMPARE(bus->requestsSent(), QStringList{"$01TY"});
    QCOMPARE(boxes->count(), 1);
}

// Another program has the port: choosing it in dialtrace shows the port warning and changes
// nothing. The other program is this test's executable, started to hold the device.
void TestPort::portHeldByAnotherProgram()
{
    port->close();
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {"--hold-port", bus->devicePath()});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    QCOMPARE(port->open().fault, PortFault::Unavailable);
    QVERIFY(!port->isOpen());

    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = bus->devicePath();
    settings.portPaths[1] = bus->devicePath();
    SerialPortAdapter windowPort([&settings](int n) { return settings.devicePathFor(n); });
    RecordingBoxes windowBoxes;
    RecordingExit windowExit;
    MainWindow window(windowPort, windowBoxes, windowExit, settings);
    window.load(); // COM1 is the held device too
    QCOMPARE(windowBoxes.count(), 1);
    window.selectPort(1);
    QCOMPARE(windowBoxes.count(), 2);
    for (const BoxRequest &box : windowBoxes.shown) {
        QCOMPARE(box.title, QString("提示信息"));
        QCOMPARE(box.icon, BoxIcon::Warning);
        QCOMPARE(box.buttons, int(Ok));
    }
    QCOMPARE(windowBoxes.shown[0].text, QString("端口Com1无效或正在使用，请更换一个可用端口!"));
    QCOMPARE(windowBoxes.shown[1].text, QString("端口Com2无效或正在使用，请更换一个可用端口!"));
    QVERIFY(!windowPort.isOpen());

    holder.closeWriteChannel(); // the holder lets go when its input closes
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(port->open().ok());
}

void TestPort::thousandOpensLeaveNothingBehind()
{
    const QString device = bus->devicePath();
    port->close();
    const int before = QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size();
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(port->setLine(LineSettings::transmitter(i % 2 ? 19200 : 9600)).ok());
        QVERIFY2(port->open().ok(), qPrintable(QString::number(i)));
        if (i % 100 == 0) QCOMPARE(m.send(toWire("$01ID"), 100).textOrEmpty(), QString("000001"));
        port->close();
    }
    const int after = QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot).size();
    QCOMPARE(after, before);
    QCOMPARE(descriptorsOn(bus->ptyPath()), 1); // the simulator's own
    QCOMPARE(lockFilesFor(device), QStringList());
    QCOMPARE(boxes->count(), 0);
}

// "--hold-port DEVICE": open the device as another program would and keep it until the
// standard input closes.
int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--hold-port") {
        QCoreApplication app(argc, argv);
        QSerialPort held(QString::fromLocal8Bit(argv[2]));
        if (!held.open(QIODevice::ReadWrite)) return 1;
        fputs("held\n", stdout);
        fflush(stdout);
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    QApplication app(argc, argv);
    TestPort test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port.moc"
