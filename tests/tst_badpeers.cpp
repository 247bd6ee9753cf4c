// Misbehaving peers and files: serial servers that drop the connection, flood the line or never
// close an option; a restore cut off halfway; files that are no regular files; an export of
// junk; a program that reaches its file-size limit; values that must round-trip.
#include "appsettings.h"
#include "busscanner.h"
#include "bussimulator.h"
#include "coredoubles.h"
#include "exchange.h"
#include "frame.h"
#include "mainwindow.h"
#include "networkseriallink.h"
#include "recordfile.h"
#include "rfc2217.h"
#include "serialserver.h"
#include "simtransmitters.h"
#include "testdoubles.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A fake bus whose connection drops: the request `dropAt` fails on the port (the frame is lost)
// `drops` times, and the port stays failed until it is opened again; `reopenFails` keeps it
// from opening again after the first drop.
class DroppingBus : public FakeBus
{
public:
    using FakeBus::FakeBus;
    QByteArray dropAt; // e.g. "05AD"
    int drops = 0;
    bool reopenFails = false;
    QList<QByteArray> lost; // requests that failed on the port

    PortStatus open() override
    {
        if (m_dropped && reopenFails)
            return {PortFault::Unavailable, QStringLiteral("Connection refused"),
                    QStringLiteral("MSComm1")};
        m_connected = true;
        return FakeBus::open();
    }
    bool output(const QByteArray &bytes) override
    {
        const QByteArray request = bytes.mid(1, bytes.size() - 4); // "$", checksum and CR off
        if (m_connected && request == dropAt && drops > 0) {
            --drops;
            m_connected = false;
            m_dropped = true;
        }
        if (!m_connected) {
            lost << request;
            return false;
        }
        return FakeBus::output(bytes);
    }

private:
    bool m_connected = false;
    bool m_dropped = false;
};

// Everything received comes in small pieces without a CR, until the last piece ends the reply.
class TricklingPort : public SerialLink
{
public:
    int pieces = 0;
    void setCommPort(int) override {}
    int commPort() const override { return 1; }
    PortStatus setLine(const LineSettings &) override { return {}; }
    LineSettings line() const override { return {}; }
    PortStatus open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool discardBuffers() override { return true; }
    bool output(const QByteArray &) override { return true; }
    std::optional<QByteArray> input() override
    {
        if (pieces == 0) return QByteArray();
        return --pieces == 0 ? QByteArray("*01\r") : QByteArray(16, 'x');
    }
    WaitResult waitForInput(int) override { return WaitResult::Ready; }
};

QString hostileServerScript()
{
    return QStringLiteral(DT_TESTS_DIR "/support/hostile_server.py");
}

// A misbehaving server of hostile_server.py, on its own loopback port.
struct HostileServer {
    QProcess process;
    quint16 port = 0;

    explicit HostileServer(const QString &mode)
    {
        process.start(QStringLiteral("python3"), {hostileServerScript(), mode});
        if (!process.waitForReadyRead(10000)) return;
        const QByteArray line = process.readLine().trimmed();
        if (line.startsWith("port ")) port = quint16(line.mid(5).toUInt());
    }
    ~HostileServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // What the server could send before the client closed ("sent N").
    qint64 sentBeforeClose()
    {
        process.waitForFinished(30000);
        const QByteArray out = process.readAllStandardOutput().trimmed();
        return out.startsWith("sent ") ? out.mid(5).toLongLong() : -1;
    }
};

// Connects to a loopback port from a thread of the simulator: a second user of a serial
// server that takes the line from the first (ser2net's kickolduser).
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QStringList writeFrames(const QStringList &requests)
{
    static const QRegularExpression write(QStringLiteral("^\\$\\d\\d(LC|L\\d|CV|DS|OL|OH)."));
    return requests.filter(write);
}

} // namespace

class TestBadPeers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void scanAtAPortFault_data();
    void scanAtAPortFault();
    void crIsSoughtInNewBytesOnly();
    void subnegotiationIsBounded_data();
    void subnegotiationIsBounded();
    void floodingServerIsDropped_data();
    void floodingServerIsDropped();
    void cliSearchAtAServerThatDropsEveryRequest();
    void windowSearchAtAServerThatDropsEveryRequest();
    void cliSearchSurvivesAKickedConnection();
    void restoreCutOffSaysWhatWasWritten();

    void filesThatAreNotFiles_data();
    void filesThatAreNotFiles();
    void exportOfJunkIsBounded();
    void longLineIsExcerpted();
    void exportAcrossSummerTime();

    void fileSizeLimitIsAWriteError();
    void windowSurvivesTheFileSizeLimit();
    void negativeZeroRoundTrips();
    void refusedArgumentsSendNothing_data();
    void refusedArgumentsSendNothing();
    void extraTimeoutOutOfRangeIsSaid();

private:
    struct Run {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };
    void writeSettings(const QString &com1, const QString &more = {});
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments);
    Run finish(QProcess &process, int timeoutMs = 30000);
    Run cli(const QStringList &arguments) { return finish(*start(DIALTRACE_CLI, arguments)); }

    std::unique_ptr<BusSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_timeZone; // TZ of the programs, when set
};

void TestBadPeers::init()
{
    m_sim = std::make_unique<BusSimulator>();
    QString error;
    QVERIFY2(m_sim->start(&error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    writeSettings(m_sim->devicePath());
}

void TestBadPeers::cleanup()
{
    m_sim.reset();
    m_dir.reset();
    m_timeZone.clear();
}

void TestBadPeers::writeSettings(const QString &com1, const QString &more)
{
    QDir(m_dir->path()).mkpath(QStringLiteral("config/Vantor"));
    QFile file(m_dir->filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[ports]\nCOM1=%1\n%2").arg(com1, more).toUtf8());
}

std::unique_ptr<QProcess> TestBadPeers::start(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!m_timeZone.isEmpty()) env.insert(QStringLiteral("TZ"), m_timeZone);
    process->setProcessEnvironment(env);
    process->start(program, arguments);
    return process;
}

TestBadPeers::Run TestBadPeers::finish(QProcess &process, int timeoutMs)
{
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not end in time";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    return run;
}

// A port that fails under a probe is connected once more and the probe repeated; one that
// cannot be connected again, or fails again, ends the search as a port failure, with nothing
// reported for the addresses it never asked.
void TestBadPeers::scanAtAPortFault_data()
{
    QTest::addColumn<QByteArray>("dropAt");
    QTest::addColumn<int>("drops");
    QTest::addColumn<bool>("reopenFails");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("found");      // "address@baud"
    QTest::addColumn<QByteArray>("lastRequest"); // the last request that went on the wire

    QTest::newRow("dropped once, connected again")
        << QByteArray("05AD") << 1 << false << int(ScanResult::Done)
        << QStringList{"50@19200", "60@9600"} << QByteArray("99AD");
    QTest::newRow("cannot connect again")
        << QByteArray("05AD") << 1 << true << int(ScanResult::PortFailed) << QStringList()
        << QByteArray("04AD");
    QTest::newRow("dropped again after connecting")
        << QByteArray("05AD") << 2 << false << int(ScanResult::PortFailed) << QStringList()
        << QByteArray("04AD");
    QTest::newRow("dropped while a transmitter is read")
        << QByteArray("50ID") << 1 << false << int(ScanResult::PortFailed) << QStringList()
        << QByteArray("50TY");
}

void TestBadPeers::scanAtAPortFault()
{
    QFETCH(QByteArray, dropAt);
    QFETCH(int, drops);
    QFETCH(bool, reopenFails);
    QFETCH(QStringList, found);

    VirtualPacer time;
    DroppingBus bus(time);
    bus.dropAt = dropAt;
    bus.drops = drops;
    bus.reopenFails = reopenFails;
    bus.answer = [](const QByteArray &address, const QByteArray &request,
                    const QString &settings) -> std::optional<QByteArray> {
        const bool fast = settings.startsWith(QLatin1String("19200"));
        if (!((address == "50" && fast) || (address == "60" && !fast))) return std::nullopt;
        if (request == "AD") return address;
        if (request == "TY") return QByteArray("Q21_0110");
        if (request == "DP") return QByteArray("3");
        return QByteArray("1");
    };
    ScriptedPrompt prompt;
    RecordingExit exit;
    Transaction transaction(bus, prompt, exit, time);
    LinkSession session(transaction);
    QStringList reported;
    ScanObserver observer;
    observer.found = [&](const FoundTransmitter &t) {
        reported << QStringLiteral("%1@%2").arg(t.address.number()).arg(bitsPerSecond(t.rate));
    };
    BusScanner scanner(session, observer);
    const ScanResult result = scanner.scan(true);

    QTEST(int(result.code), "code");
    QCOMPARE(reported, found);
    QTEST(bus.requests().last(), "lastRequest");
    QVERIFY(!bus.isOpen());
    if (result.code == ScanResult::Done) {
        // Every address was asked at each rate: the lost probe again once connected anew.
        QCOMPARE(bus.lost, QList<QByteArray>{dropAt});
        const QList<QByteArray> sent = bus.requests();
        QCOMPARE(sent.count(dropAt), 2); // at each rate; the lost one never reached the bus
        QCOMPARE(std::count_if(sent.begin(), sent.end(),
                               [](const QByteArray &r) { return r.endsWith("AD"); }),
                 2 * 99);
        QCOMPARE(bus.opens, 3); // each pass, and once more after the drop
        return;
    }
    QVERIFY(result.lost);
    QCOMPARE(result.port.fault, PortFault::Unavailable);
    QVERIFY2(result.port.message.contains(QString::fromLatin1(dropAt.left(2))),
             qPrintable(result.port.message));
    // The scan holds no half-read transmitter that a caller could list.
    QVERIFY(scanner.found().isEmpty());
}

// A line that floods without a CR costs the length of what arrived, not its square: 4 MiB in
// 16-byte pieces is taken at once (searching the whole buffer at each piece would take minutes).
void TestBadPeers::crIsSoughtInNewBytesOnly()
{
    TricklingPort port;
    port.pieces = 1 << 18;
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(exchangeFrame(port, "$01RP0\r", 600000, received, {}));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(received.size(), 16 * ((1 << 18) - 1) + 4);
    QVERIFY(received.endsWith("*01\r"));
}

void TestBadPeers::subnegotiationIsBounded_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("piece");
    QTest::addColumn<bool>("overlong");
    QTest::newRow("at the bound") << 1024 << 1 << false;
    QTest::newRow("one past it") << 1025 << 1 << true;
    QTest::newRow("one past it, in one piece") << 1025 << 4096 << true;
    QTest::newRow("a megabyte in pieces") << (1 << 20) << 1000 << true;
}

// A subnegotiation that never ends is a broken server, not a buffer to grow.
void TestBadPeers::subnegotiationIsBounded()
{
    QFETCH(int, length);
    QFETCH(int, piece);
    // IAC SB, then `length` bytes (the option byte among them) that never meet IAC SE.
    QByteArray stream = QByteArray("\xFF\xFA", 2) + QByteArray(1, char(Rfc2217::ComPort)) +
                        QByteArray(length - 1, 'A');
    Rfc2217::Decoder decoder;
    bool overlong = false;
    for (qsizetype at = 0; at < stream.size() && !overlong; at += piece)
        overlong = decoder.feed(stream.mid(at, piece)).overlong;
    QTEST(overlong, "overlong");
    if (!overlong) {
        // Closed at last, it is a subnegotiation like any other and the line goes on.
        const auto r = decoder.feed(QByteArray("\xFF\xF0ok", 4));
        QCOMPARE(r.data, QByteArray("ok"));
        QVERIFY(!r.overlong);
    }
}

void TestBadPeers::floodingServerIsDropped_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("subnegotiation never closed") << "sb-flood" << true;
    QTest::newRow("IAC IAC before the answer") << "iac-flood" << true;
    QTest::newRow("line data without CR") << "data-flood" << false;
}

// The connection is dropped once the bound is passed: the server can send no more than the
// bound and the sockets' buffers hold, never the gigabyte it has ready.
void TestBadPeers::floodingServerIsDropped()
{
    QFETCH(QString, mode);
    QFETCH(bool, rfc2217);
    HostileServer server(mode);
    QVERIFY(server.port != 0);
    NetworkSerialLink link(QStringLiteral("127.0.0.1"), server.port,
                           rfc2217 ? NetworkSerialLink::Protocol::Rfc2217
                                   : NetworkSerialLink::Protocol::RawTcp);
    const PortStatus opened = link.open();
    if (rfc2217) {
        QVERIFY(!opened.ok());
    } else {
        QVERIFY(opened.ok());
        QByteArray received;
        QVERIFY(!exchangeFrame(link, "$01RP0\r", 3000, received, {}));
        QVERIFY(received.size() <= 64 * 1024);
        link.close();
    }
    const qint64 sent = server.sentBeforeClose();
    QVERIFY2(sent >= 0 && sent < 32 * 1024 * 1024, qPrintable(QString::number(sent)));
}

// A server that closes the connection at every request: the search ends as a port failure
// naming the port and the reason, and lists nothing.
void TestBadPeers::cliSearchAtAServerThatDropsEveryRequest()
{
    HostileServer server(QStringLiteral("close-at-request"));
    QVERIFY(server.port != 0);
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(server.port);
    const Run run = cli({"search", "--fast", "--port", url});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(url.toUtf8()) && run.err.contains("connection was lost") &&
                 run.err.contains("address 01"),
             run.err.constData());
}

// The window shows its port message and keeps "no transmitter found" for a bus it has asked.
void TestBadPeers::windowSearchAtAServerThatDropsEveryRequest()
{
    HostileServer server(QStringLiteral("close-at-request"));
    QVERIFY(server.port != 0);
    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = QStringLiteral("tcp://127.0.0.1:%1").arg(server.port);
    NetworkSerialLink port(QStringLiteral("127.0.0.1"), server.port,
                           NetworkSerialLink::Protocol::RawTcp);
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, settings);
    window.load();
    QVERIFY(window.ui().cmsearch->isEnabled());
    QTest::mouseClick(window.ui().cmsearch, Qt::LeftButton);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QString("端口Com1无效或正在使用，请更换一个可用端口!"));
    QVERIFY(window.panel("wizard")->text() != QString("没有找到任何变送器！"));
    QCOMPARE(window.ui().Comboad->count(), 0);
    QVERIFY(!window.ui().cmsearch->isHidden());
    QVERIFY(window.ui().wgkssearch->isEnabled());
    QVERIFY(!port.isOpen());
    window.ui().Timer1->stop();
}

// ser2net gives the line to a second client (kickolduser) while the search probes: the search
// connects again, probes the address it lost, and finds the transmitters past it.
void TestBadPeers::cliSearchSurvivesAKickedConnection()
{
    if (!SerialServer::available()) QSKIP("ser2net is not installed");
    m_sim->addTransmitter(pressureTransmitter(50, 19200));
    SerialServer server;
    QString error;
    QVERIFY2(server.start(m_sim->devicePath(), QStringLiteral("19200n81"), &error),
             qPrintable(error));
    std::atomic<int> kicker{-1};
    const quint16 rawPort = server.rawPort();
    m_sim->setWireObserver([&kicker, rawPort](const WireEntry &e) {
        if (e.request.startsWith("$15AD") && kicker < 0) kicker = connectTo(rawPort);
    });
    writeSettings(server.rawUrl());
    m_sim->clearLog();
    const Run run = cli({"search", "--fast", "--port", "COM1"});
    m_sim->setWireObserver({});
    QVERIFY(kicker >= 0);
    ::close(kicker);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.startsWith("50  "),
             qPrintable(run.out + run.err + m_sim->requestsSent().join(' ')));
    const QStringList probes =
        m_sim->requestsSent().filter(QRegularExpression(QStringLiteral("^\\$\\d\\dAD$")));
    for (int a = 1; a <= 99; ++a)
        QVERIFY2(probes.contains(QStringLiteral("$%1AD").arg(a, 2, 10, QLatin1Char('0'))),
                 qPrintable(QString::number(a)));
}

// The connection is lost while the limits are written: the report names what was written and
// what not, with a reason, and the values written are read back once the port is there again.
void TestBadPeers::restoreCutOffSaysWhatWasWritten()
{
    if (!SerialServer::available()) QSKIP("ser2net is not installed");
    TransmitterConfig target = pressureTransmitter(1, 9600);
    m_sim->addTransmitter(target);
    SerialServer server;
    QString error;
    QVERIFY2(server.start(m_sim->devicePath(), QStringLiteral("9600n81"), &error),
             qPrintable(error));
    writeSettings(server.rawUrl());
    const QString file = m_dir->filePath(QStringLiteral("backup.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"format": "dialtrace-settings/1", "address": "01", "baud": 9600,
               "outLow": "+0.100", "outHigh": "+1.500",
               "limits": ["+1.500", "+1.200", "+1.000", "+0.300", "-0.100"],
               "pattern": 4, "hysteresis": "+0.050", "subDisplay": 5})");
    f.close();
    std::atomic<int> kicker{-1};
    const quint16 rawPort = server.rawPort();
    m_sim->setWireObserver([&kicker, rawPort](const WireEntry &e) {
        // The write of L3, not the read of it that comes first.
        if (e.request.startsWith("$01L3+") && kicker < 0) kicker = connectTo(rawPort);
    });
    m_sim->clearLog();
    const Run run = cli({"restore", "--port", "COM1", "--address", "1", "--baud", "9600", file});
    m_sim->setWireObserver({});
    QVERIFY(kicker >= 0);
    ::close(kicker);

    QCOMPARE(run.status, 3);
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(!err.contains("cannot open port"), run.err.constData());
    const QRegularExpression said(
        QStringLiteral("connection lost after writing pattern, limits\\[1\\], limits\\[2\\](, "
                       "limits\\[3\\])?; not written: (limits\\[3\\], )?limits\\[4\\], "
                       "limits\\[5\\], hysteresis, subDisplay, outLow, outHigh \\(\\S"));
    QVERIFY2(said.match(err).hasMatch(), run.err.constData());
    // Nothing was written after the loss; the limits written were read back afterwards.
    const QStringList sent = m_sim->requestsSent();
    const QStringList writes = writeFrames(sent);
    QVERIFY2(!writes.contains("$01L4+0.300") && !writes.contains("$01OL+0.100"),
             qPrintable(writes.join(' ')));
    const qsizetype lastWrite = sent.lastIndexOf(writes.last());
    QVERIFY2(sent.mid(lastWrite + 1).contains("$01L1"), qPrintable(sent.join(' ')));
    QVERIFY2(!err.contains("read-back differs"), run.err.constData());
    QCOMPARE(m_sim->state(1).limits[1], QStringLiteral("+1.200"));
    QCOMPARE(m_sim->state(1).outLow, target.outLow);
}

void TestBadPeers::filesThatAreNotFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("said");
    for (const char *command : {"restore", "export"}) {
        for (const char *kind : {"fifo", "fifo with a writer", "/dev/zero", "folder"})
            QTest::addRow("%s %s", command, kind)
                << command << kind << QByteArray("not a regular file");
    }
    QTest::newRow("restore of a file over 1 MiB")
        << "restore"
        << "large" << QByteArray("larger than 1048576 bytes");
}

// Refused with a message that says why, at once and with nothing sent on the bus.
void TestBadPeers::filesThatAreNotFiles()
{
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QByteArray, said);
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    QString path = m_dir->filePath(QStringLiteral("input"));
    std::unique_ptr<QProcess> writer;
    if (kind.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind.contains(QLatin1String("writer"))) {
            writer = std::make_unique<QProcess>();
            writer->start(QStringLiteral("sh"), {"-c", "exec cat > \"$0\"", path});
            QVERIFY(writer->waitForStarted());
        }
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("large")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(R"({"format": "dialtrace-settings/1", "padding": ")"));
        f.write(QByteArray(1 << 20, 'x'));
        f.write(QByteArray(R"("})"));
    } else {
        path = kind;
    }
    const QStringList arguments =
        command == QLatin1String("restore")
            ? QStringList{"restore", "--port", "COM1", "--address", "1", path}
            : QStringList{"export", path, "--csv", m_dir->filePath(QStringLiteral("out.csv"))};
    m_sim->clearLog();
    auto process = start(DIALTRACE_CLI, arguments);
    const Run run = finish(*process, 10000);
    if (writer) {
        writer->kill();
        writer->waitForFinished();
    }
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QFile::encodeName(path)) && run.err.contains(said),
             run.err.constData());
    QCOMPARE(m_sim->requestsSent(), QStringList());
    if (command == QLatin1String("export") && kind != QLatin1String("large")) {
        // The viewer's loader refuses the same.
        RecordReader reader;
        QVERIFY(!reader.open(path));
        QCOMPARE(reader.errorText(), QString::fromLatin1(said));
    }
}

// 30 000 lines of junk: the first problems are listed with the line's start only, then one
// line counts the rest; the CSV is still written, and the export says it found no sample.
void TestBadPeers::exportOfJunkIsBounded()
{
    const QString record = m_dir->filePath(QStringLiteral("junk.txt"));
    QFile f(record);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray junk = QByteArray("junk ") + QByteArray(200, 'j') + "\r\n";
    for (int i = 0; i < 30000; ++i)
        f.write(junk);
    f.close();
    const QString csv = m_dir->filePath(QStringLiteral("out.csv"));
    const Run run = cli({"export", record, "--csv", csv});
    QCOMPARE(run.status, 1);
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 100 + 2);
    for (int i = 0; i < 100; ++i)
        QVERIFY2(lines[i].contains(QStringLiteral("第%1行").arg(i + 1).toUtf8()),
                 lines[i].constData());
    QVERIFY2(lines[100].contains("29900 more problems not listed (30000 in all)"),
             lines[100].constData());
    QVERIFY2(lines[101].contains("no sample"), lines[101].constData());
    QFile out(csv);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), QByteArray("\xEF\xBB\xBFtime\r\n"));
}

// A line far longer than any record line is passed over in pieces: its problem holds its start,
// and the lines around it are read as usual.
void TestBadPeers::longLineIsExcerpted()
{
    const QString record = m_dir->filePath(QStringLiteral("long.txt"));
    QFile f(record);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray bytes = QStringEncoder("GBK").encode(QStringLiteral("\r\n时间\t\t01(P1)MPa\r\n"));
    bytes += "10:00:00\t+0.812\t\r\n";
    bytes += QByteArray(8 << 20, 'z') + "\r\n";
    bytes += "10:00:01\t+0.813\t\r\n";
    f.write(bytes);
    f.close();

    struct Count : RecordVisitor {
        int rows = 0;
        void start(const QStringList &) override {}
        void blockStarted(const RecordBlock &) override {}
        void row(const RecordRow &) override { ++rows; }
        void blockFinished(const RecordBlock &) override {}
    } visitor;
    RecordReader reader;
    QVERIFY(reader.stream(record, visitor, QStringLiteral("GBK"), QLocale::c(), 64 * 1024));
    QCOMPARE(visitor.rows, 2);
    QCOMPARE(reader.problemTotal(), 2); // the long line, and the block without stop lines
    const RecordProblem &problem = reader.problems().front();
    QCOMPARE(problem.line, 4);
    QVERIFY(problem.text.startsWith(QStringLiteral("zzz")));
    QVERIFY(problem.text.size() <= 61);
}

// Each hour's UTC offset is worked out once: the hours around a change to summer time keep
// their own offsets, sample by sample.
void TestBadPeers::exportAcrossSummerTime()
{
    QStringList lines{"",
                      "时间\t\t01(P1)MPa",
                      "01:59:59\t+0.812\t",
                      "03:00:00\t+0.813\t",
                      "23:59:59\t+0.814\t",
                      "00:00:01\t+0.815\t"};
    lines << stopLines(QStringLiteral("0小时0分1秒"), QStringLiteral("www.vantor-sensor.cn"),
                       QDateTime(QDate(2026, 3, 30), QTime(0, 0, 2)), QLocale::c(),
                       QStringLiteral("/data/record.txt"));
    const QString record = m_dir->filePath(QStringLiteral("record.txt"));
    QFile file(record);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringEncoder("GBK").encode(lines.join(QStringLiteral("\r\n")) + "\r\n"));
    file.close();
    m_timeZone = QStringLiteral("Europe/Berlin");
    const QString csv = m_dir->filePath(QStringLiteral("out.csv"));
    const Run run = cli({"export", record, "--csv", csv});
    QVERIFY2(run.status == 0 && run.err.isEmpty(), run.err.constData());
    QFile out(csv);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(out.readAll().mid(3)),
             QStringLiteral("time,01(P1)MPa\r\n"
                            "2026-03-29T01:59:59+01:00,+0.812\r\n"
                            "2026-03-29T03:00:00+02:00,+0.813\r\n"
                            "2026-03-29T23:59:59+02:00,+0.814\r\n"
                            "2026-03-30T00:00:01+02:00,+0.815\r\n"));
}

// Under `ulimit -f` the record file's write fails with EFBIG and is reported; the patrol ends
// normally instead of being killed by SIGXFSZ.
void TestBadPeers::fileSizeLimitIsAWriteError()
{
    m_sim->addTransmitter(pressureTransmitter(1, 19200));
    // A record file already at the limit of 1 KiB: the patrol's first line reaches past it.
    const QString record = m_dir->filePath(QStringLiteral("record.txt"));
    QFile full(record);
    QVERIFY(full.open(QIODevice::WriteOnly));
    QCOMPARE(full.write(QByteArray("\r\n").repeated(512)), 1024);
    full.close();
    auto process = start(QStringLiteral("bash"),
                         {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", DIALTRACE_CLI, "patrol",
                          "--port", "COM1", "--channels", "1", "--count", "2", "--record", record});
    const Run run = finish(*process);
    QVERIFY2(run.status == 1, run.err.constData());
    QVERIFY2(run.err.contains("cannot write the record file") &&
                 run.err.contains(QByteArray(std::strerror(EFBIG))),
             run.err.constData());
    QCOMPARE(QFileInfo(record).size(), 1024);
}

// The window, started under the limit, is up (its port test connects) with the signal
// ignored, so its writes fail as writes rather than end it.
void TestBadPeers::windowSurvivesTheFileSizeLimit()
{
    QTcpServer serial;
    QVERIFY(serial.listen(QHostAddress::LocalHost));
    writeSettings(QStringLiteral("tcp://127.0.0.1:%1").arg(serial.serverPort()));
    auto process = start(QStringLiteral("bash"),
                         {"-c", "ulimit -f 0 && exec \"$0\"", QStringLiteral(DIALTRACE_GUI)});
    QVERIFY(process->waitForStarted());
    QVERIFY2(serial.waitForNewConnection(20000), process->readAllStandardError().constData());
    QFile status(QStringLiteral("/proc/%1/status").arg(process->processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("SigIgn:");
    QVERIFY(at >= 0);
    const quint64 ignored =
        text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().toULongLong(nullptr, 16);
    QVERIFY(ignored & (quint64(1) << (SIGXFSZ - 1)));
    process->terminate();
    QVERIFY(process->waitForFinished(10000));
}

// A transmitter holding "-0.000" is backed up as it reports it, and that backup restores: the
// read afterwards gives the same settings.
void TestBadPeers::negativeZeroRoundTrips()
{
    TransmitterConfig t = pressureTransmitter(1, 9600);
    t.limits = {"+1.500", "+1.200", "+1.000", "+0.300", "-0.000"};
    t.outLow = "-0.000";
    m_sim->addTransmitter(t);
    const Run backup = cli({"backup", "--port", "COM1", "--address", "1"});
    QCOMPARE(backup.status, 0);
    QVERIFY(backup.out.contains("\"-0.000\""));
    const QString file = m_dir->filePath(QStringLiteral("backup.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(backup.out);
    f.close();
    const Run restore = cli({"restore", "--port", "COM1", "--address", "1", file});
    QVERIFY2(restore.status == 0 && restore.err.isEmpty(), restore.err.constData());
    QVERIFY(m_sim->requestsSent().contains("$01L5+0.000"));
    const Run again = cli({"backup", "--port", "COM1", "--address", "1"});
    QCOMPARE(again.status, 0);
    const QJsonObject before = QJsonDocument::fromJson(backup.out).object();
    const QJsonObject after = QJsonDocument::fromJson(again.out).object();
    QCOMPARE(after.keys(), before.keys());
    // The same settings: each value the same number as before.
    for (const QString &key : before.keys()) {
        const QJsonValue was = before.value(key);
        const QJsonValue is = after.value(key);
        if (!was.isArray() && !was.isString()) {
            QCOMPARE(is, was);
            continue;
        }
        const QJsonArray a = was.isArray() ? was.toArray() : QJsonArray{was};
        const QJsonArray b = is.isArray() ? is.toArray() : QJsonArray{is};
        QCOMPARE(b.size(), a.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            const QString x = a[i].toString();
            const QString y = b[i].toString();
            QVERIFY2(x == y || x.toDouble() == y.toDouble(), qPrintable(key + ": " + x + " " + y));
        }
    }
}

void TestBadPeers::refusedArgumentsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("com1"); // what COM1 stands for; empty: the simulated bus
    QTest::addColumn<int>("status");
    QTest::newRow("address") << QStringList{"read", "--port", "COM1", "--address", "01\n"}
                             << QString() << 1;
    QTest::newRow("port name") << QStringList{"read", "--port", "COM1\n", "--address", "01"}
                               << QString() << 1;
    QTest::newRow("user and password in a port address")
        << QStringList{"read", "--port", "tcp://patrol:s3cret@127.0.0.1:1", "--address", "1"}
        << QString() << 1;
    QTest::newRow("user and password in COM1's address")
        << QStringList{"read", "--port", "COM1", "--address", "1"}
        << QStringLiteral("tcp://patrol:s3cret@127.0.0.1:1") << 2;
}

// Refused before anything is sent; a secret in the refused text is not repeated.
void TestBadPeers::refusedArgumentsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, com1);
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    if (!com1.isEmpty()) writeSettings(com1);
    const Run run = cli(arguments);
    QTEST(run.status, "status");
    QVERIFY(!run.err.isEmpty());
    QVERIFY2(!run.err.contains("s3cret"), run.err.constData());
    QCOMPARE(m_sim->requestsSent(), QStringList());
}

// A value the settings file holds out of range is replaced by the default, and said so: on
// standard error by the CLI, in the message panel by the window.
void TestBadPeers::extraTimeoutOutOfRangeIsSaid()
{
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    writeSettings(m_sim->devicePath(), QStringLiteral("[network]\nExtraTimeoutMs=90000\n"));
    const Run run = cli({"read", "--port", "COM1", "--address", "1"});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains("network/ExtraTimeoutMs=90000") && run.err.contains("20"),
             run.err.constData());

    QSettings file(m_dir->filePath(QStringLiteral("config/Vantor/dialtrace.conf")),
                   QSettings::IniFormat);
    const AppSettings settings = AppSettings::load(file);
    QCOMPARE(settings.networkExtraTimeoutMs, 20);
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, settings);
    window.load();
    QVERIFY2(window.panel("wizard")->text().contains("network/ExtraTimeoutMs=90000"),
             qPrintable(window.panel("wizard")->text()));
    window.ui().Timer1->stop();
}

QTEST_MAIN(TestBadPeers)
#include "tst_badpeers.moc"
