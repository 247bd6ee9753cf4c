// Serial servers on the network, with a real ser2net in front of the simulated bus: the
// Telnet COM-PORT-OPTION sets the line's rate (the simulator sees it change), raw TCP works at
// the server's own rate, and a server that goes away is a port fault, never a hang.
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "frame.h"
#include "mainwindow.h"
#include "routingseriallink.h"
#include "serialserver.h"
#include "testdoubles.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

#include <csignal>

class TestSerialServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rfc2217SetsTheRateOnTheServersLine();
    void rawTcpWorksAtTheServersRate();
    void searchThroughRfc2217FindsBothRates();
    void searchOnAFixedRateRunsOnePass();
    void serverKilledDuringSearchGivesThePortMessage();
    void lostConnectionEndsEachAttemptAtOnce();
    void refusedConnectionIsUnavailable();
};

namespace
{
TransmitterConfig transmitter(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = QStringLiteral("Q21_0110"); // the "TY" data the cases below expect
    t.identity = QStringLiteral("ID%1").arg(address, 4, 10, QLatin1Char('0'));
    return t;
}

// The bus behind a ser2net, COM1 mapped to one of its ports.
struct ServedBus {
    BusSimulator sim;
    SerialServer server;
    AppSettings settings = AppSettings::defaults();
    RoutingSerialLink port{[this](int n) { return settings.devicePathFor(n); }};
    RecordingBoxes boxes;
    RecordingExit exit;

    ServedBus(const QList<TransmitterConfig> &transmitters, const QString &serverLine, bool rfc2217)
    {
        for (const TransmitterConfig &t : transmitters)
            sim.addTransmitter(t);
        QString error;
        if (!sim.start(&error)) qFatal("simulator: %s", qPrintable(error));
        if (!server.start(sim.devicePath(), serverLine, &error))
            qFatal("ser2net: %s", qPrintable(error));
        settings.portPaths[0] = rfc2217 ? server.rfc2217Url() : server.rawUrl();
        sim.clearLog();
    }
};
} // namespace

void TestSerialServer::initTestCase()
{
    if (!SerialServer::available())
        QSKIP("ser2net is not installed (scripts/install-deps.sh installs it)");
}

// Each change of settings reaches the server's line before the next frame: the simulated
// transmitters, each answering only at its own rate, both answer on one open connection.
void TestSerialServer::rfc2217SetsTheRateOnTheServersLine()
{
    ServedBus bus({transmitter(3, 19200), transmitter(12, 9600)}, "9600n81", true);
    BoxFailurePrompt linkPrompt(bus.boxes);
    Pacer linkTime;
    Transaction link(bus.port, linkPrompt, bus.exit, linkTime);
    QVERIFY(bus.port.setLine(LineSettings::transmitter(19200)).ok());
    const PortStatus opened = bus.port.open();
    QVERIFY2(opened.ok(), qPrintable(opened.message + bus.server.output()));
    QVERIFY(!bus.port.lineSettingsFixed());
    QCOMPARE(bus.port.extraTimeoutMs(), 20);
    QCOMPARE(link.send(toWire("$03TY"), 40).textOrEmpty(), QString("Q21_0110"));
    QVERIFY(bus.port.setLine(LineSettings::transmitter(9600)).ok());
    QCOMPARE(link.send(toWire("$12ID"), 50).textOrEmpty(), QString("ID0012"));
    bus.port.close();
    QCOMPARE(bus.sim.requestsSent(), QStringList({"$03TY", "$12ID"}));
    QCOMPARE(bus.sim.requestBauds(), QList<int>({19200, 9600}));
    QCOMPARE(bus.boxes.count(), 0);
}

// Raw TCP: the server's line stays at its own rate whatever the settings say.
void TestSerialServer::rawTcpWorksAtTheServersRate()
{
    ServedBus bus({transmitter(1, 19200)}, "19200n81", false);
    BoxFailurePrompt linkPrompt(bus.boxes);
    Pacer linkTime;
    Transaction link(bus.port, linkPrompt, bus.exit, linkTime);
    QVERIFY(bus.port.lineSettingsFixed());
    QVERIFY(bus.port.setLine(LineSettings::transmitter(9600)).ok());
    QVERIFY(bus.port.open().ok());
    QCOMPARE(link.send(toWire("$01TY"), 50).textOrEmpty(), QString("Q21_0110"));
    QCOMPARE(link.send(toWire("$01RP0"), 50).textOrEmpty(), QString("+0.000"));
    bus.port.close();
    QCOMPARE(bus.sim.requestBauds(), QList<int>({19200, 19200}));
    QCOMPARE(bus.boxes.count(), 0);
}

void TestSerialServer::searchThroughRfc2217FindsBothRates()
{
    ServedBus bus({transmitter(12, 9600), transmitter(3, 19200)}, "9600n81", true);
    MainWindow window(bus.port, bus.boxes, bus.exit, bus.settings);
    window.load();
    QVERIFY(window.ui().cmsearch->isEnabled()); // the port test connected
    bus.sim.clearLog();
    window.ui().cmsearch->click();
    QCOMPARE(bus.boxes.count(), 0);
    QComboBox *list = window.ui().Comboad;
    QCOMPARE(list->count(), 2);
    QVERIFY(list->itemText(0).startsWith("03  ID0003"));
    QVERIFY(list->itemText(0).contains("19200bps"));
    QVERIFY(list->itemText(1).startsWith("12  ID0012"));
    QVERIFY(list->itemText(1).contains("9600bps"));
    // The simulator saw the server's line at both rates.
    const QStringList requests = bus.sim.requestsSent();
    const QList<int> bauds = bus.sim.requestBauds();
    QCOMPARE(bauds.at(requests.lastIndexOf("$03AD")), 19200);
    QCOMPARE(bauds.at(requests.lastIndexOf("$12AD")), 9600);
    QCOMPARE(window.panel("wizard")->text(), QString("搜索已完成！找到2个变送器！"));
    window.ui().Timer1->stop();
}

// Every pass would meet the same transmitters at the server's one rate: a single pass, and no
// transmitter taken for a second one at the same address.
void TestSerialServer::searchOnAFixedRateRunsOnePass()
{
    ServedBus bus({transmitter(2, 19200)}, "19200n81", false);
    MainWindow window(bus.port, bus.boxes, bus.exit, bus.settings);
    window.load();
    bus.sim.clearLog();
    window.ui().cmsearch->click();
    QCOMPARE(bus.boxes.count(), 0);
    QCOMPARE(window.ui().Comboad->count(), 1);
    QVERIFY(window.ui().Comboad->itemText(0).startsWith("02  ID0002"));
    const QStringList probes = bus.sim.requestsSent().filter(QRegularExpression("^\\$\\d\\dAD$"));
    QCOMPARE(probes.size(), 99 + 1); // one pass, then the selection's read-back asks "AD" again
    QCOMPARE(probes.first(), QString("$01AD"));
    QCOMPARE(probes.at(98), QString("$99AD"));
    window.ui().Timer1->stop();
}

// The server dies while the first pass probes: the rest of the pass fails at once, the next
// pass cannot connect and says so; a server that is back is reached by the next open.
void TestSerialServer::serverKilledDuringSearchGivesThePortMessage()
{
    ServedBus bus({transmitter(40, 9600)}, "9600n81", true);
    MainWindow window(bus.port, bus.boxes, bus.exit, bus.settings);
    window.load();
    bus.sim.clearLog();
    bool killed = false;
    // Killed when the simulator sees the probe of address 10.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!killed && bus.sim.requestsSent().contains("$10AD")) {
            bus.server.kill();
            killed = true;
        }
    });
    watch.start(0);
    QElapsedTimer clock;
    clock.start();
    window.ui().cmsearch->click();
    const qint64 searchMs = clock.elapsed();
    watch.stop();
    QVERIFY(killed);
    // A fast search at the real time-outs takes about 10 s; a hang would wait out far more.
    QVERIFY2(searchMs < 8000, qPrintable(QString::number(searchMs)));
    QCOMPARE(bus.boxes.count(), 1);
    QCOMPARE(bus.boxes.last().text, QString("端口Com1无效或正在使用，请更换一个可用端口!"));
    QCOMPARE(bus.boxes.last().title, QString("提示信息"));
    QVERIFY(!bus.port.isOpen());
    QVERIFY(!bus.exit.ended());
    QCOMPARE(window.ui().Comboad->count(), 0);
    // The bus was not searched to its end: nothing is said about transmitters missing.
    QCOMPARE(window.panel("wizard")->text(), QString("请铵搜索键查找在线的变送器！"));

    QString error;
    QVERIFY2(bus.server.restart(&error), qPrintable(error));
    window.selectPort(0);
    QCOMPARE(bus.boxes.count(), 1);
    QCOMPARE(window.panel("com")->text(), QString("端口：COM1"));
    QCOMPARE(window.panel("wizard")->text(), QString("请铵搜索键查找在线的变送器！"));
}

// A connection lost while a reply is awaited: every attempt fails at once, the prompt comes,
// and the next open connects again.
void TestSerialServer::lostConnectionEndsEachAttemptAtOnce()
{
    ServedBus bus({transmitter(1, 9600)}, "9600n81", true);
    bus.sim.setFault(1, "TY", {Fault::Silence});
    BoxFailurePrompt linkPrompt(bus.boxes);
    Pacer linkTime;
    Transaction link(bus.port, linkPrompt, bus.exit, linkTime);
    QVERIFY(bus.port.open().ok());
    // The transaction blocks without handling events: the server dies from another thread
    // once the request is on the line.
    const pid_t server = pid_t(bus.server.processId());
    std::thread killer([&bus, server] {
        bus.sim.waitForRequests(1, 2000);
        ::kill(server, SIGKILL);
    });
    bus.boxes.answer(Ignore);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(link.send(toWire("$01TY"), 2000).textOrEmpty(), QString());
    killer.join();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bus.boxes.count(), 1);
    QVERIFY(bus.boxes.last().text.startsWith("通讯中断"));
    bus.port.close();

    QString error;
    QVERIFY2(bus.server.restart(&error), qPrintable(error));
    bus.sim.clearFaults();
    QVERIFY(bus.port.open().ok());
    QCOMPARE(link.send(toWire("$01TY"), 50).textOrEmpty(), QString("Q21_0110"));
}

void TestSerialServer::refusedConnectionIsUnavailable()
{
    ServedBus bus({transmitter(1, 9600)}, "9600n81", true);
    bus.server.kill();
    for (const QString &url : {bus.server.rfc2217Url(), bus.server.rawUrl()}) {
        bus.settings.portPaths[0] = url;
        const PortStatus status = bus.port.open();
        QCOMPARE(status.fault, PortFault::Unavailable);
        QVERIFY(status.message.contains("127.0.0.1"));
        QVERIFY(!bus.port.isOpen());
    }
}

QTEST_MAIN(TestSerialServer)
#include "tst_serialserver.moc"
