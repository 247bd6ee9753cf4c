// The transaction against simulated transmitters on a real pseudo-terminal: what goes on the
// wire, what the user is asked, what the caller gets.
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "frame.h"
#include "serialportadapter.h"
#include "testdoubles.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

// Runs the request/reply transaction end to end through a real serial adapter, with a simulated
// bus at the other end of a pseudo-terminal. Before each test or data row a new bus with one
// transmitter, address 1 at 9600 baud, is started and the port opened on its device. A test then
// optionally sets a fault, queues the box answers, sends a command and compares three views: the
// text returned, the requests the bus logged and the boxes recorded. The answers must be queued
// before the send, because the boxes come up inside it.
class TestLinkPty : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void healthyReply();
    void silentAddressProbeHasOneAttempt();
    void silentCommandIsRepeatedAndPrompted();
    void overIsRepeatedAndRetrySendsOnceMore();
    void badRepliesGiveTheirCodes_data();
    void badRepliesGiveTheirCodes();
    void splitReplyIsAssembled();
    void recoversWhenTheTransmitterWakesUp();
    void vanishedPortFailsAtOnce();

private:
    // The logged requests without checksum and CR, so a repeated command shows up as equal
    // entries.
    QStringList sent() const { return bus->requestsSent(); }

    std::unique_ptr<BusSimulator> bus;
    std::unique_ptr<SerialPortAdapter> port;
    RecordingBoxes boxes;
    RecordingExit exit;
};

void TestLinkPty::init()
{
    bus = std::make_unique<BusSimulator>();
    TransmitterConfig t;
    t.address = 1;
    t.baud = 9600;
    t.typeWord = QStringLiteral("Q21_0110"); // the "TY" data the cases below expect
    bus->addTransmitter(t);
    QVERIFY(bus->start());
    // The path is looked up through the bus, whatever port number is passed, so the bus must be
    // started first and must outlive the port.
    port = std::make_unique<SerialPortAdapter>([this](int) { return bus->devicePath(); });
    QVERIFY(port->setLine(LineSettings::transmitter(9600)).ok());
    QVERIFY(port->open().ok());
    // The recorders are members shared by all tests; leftover answers or counts would carry over
    // into the next one.
    boxes = RecordingBoxes();
    exit.calls = 0;
}

void TestLinkPty::cleanup()
{
    // The port goes first, as its path callback dereferences the bus.
    port.reset();
    bus.reset();
}

void TestLinkPty::healthyReply()
{
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    QCOMPARE(m.send(toWire("$01TY"), 100).textOrEmpty(), QString("Q21_0110"));
    QCOMPARE(m.send(toWire("$01L2+0.700"), 100).textOrEmpty(), QString("+0.700"));
    QCOMPARE(sent(), QStringList({"$01TY", "$01L2+0.700"}));
    // The checksum is the XOR of the characters after the dollar sign: 30^31^54^59 hex gives 0C.
    QCOMPARE(bus->log().first().request, QByteArray("$01TY0C\r"));
    QCOMPARE(bus->requestBauds(), QList<int>({9600, 9600}));
    // Shows that the L2 command changed the transmitter's stored limit, index 1, and was not
    // merely echoed.
    QCOMPARE(bus->state(1).limits[1], QString("+0.700"));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(port->isOpen());
}

// No transmitter has address 9, so nothing answers. An AD request then gives up after one
// time-out, without a box, unlike the TY request in the next test.
void TestLinkPty::silentAddressProbeHasOneAttempt()
{
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m.send(toWire("$09AD"), 20).textOrEmpty(), QString());
    QVERIFY(clock.elapsed() >= 20);
    QCOMPARE(sent(), QStringList{"$09AD"});
    QCOMPARE(boxes.count(), 0);
}

void TestLinkPty::silentCommandIsRepeatedAndPrompted()
{
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    boxes.answer(Ignore);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m.send(toWire("$09TY"), 20).textOrEmpty(), QString());
    // Four waits: T, T+100, T+300, T+300.
    QVERIFY2(clock.elapsed() >= 4 * 20 + 700, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sent(), QStringList(4, "$09TY"));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text,
             QString("通讯中断，请检查线路或变送器是否正常工作。错误号error1\r$09TY04\r"));
    QCOMPARE(exit.calls, 0);
}

// Four automatic attempts end in the first box; Retry adds a single request, not another round of
// four, and its failure brings the second box. Hence five requests and two boxes.
void TestLinkPty::overIsRepeatedAndRetrySendsOnceMore()
{
    bus->setFault(1, "RP0", {Fault::Over});
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    boxes.answer(Retry);
    boxes.answer(Ignore);
    QCOMPARE(m.send(toWire("$01RP0"), 20).textOrEmpty(), QString());
    QCOMPARE(sent(), QStringList(5, "$01RP0"));
    QCOMPARE(boxes.count(), 2);
    for (const BoxRequest &box : boxes.shown)
        QVERIFY2(box.text.contains("错误号error4\r$01RP033\r"), qPrintable(box.text));
}

void TestLinkPty::badRepliesGiveTheirCodes_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("code");
    // The reply to TY has the checksum 0C, so its lower-case form differs.
    QTest::newRow("lower-case checksum") << int(Fault::LowerCaseChecksum) << "error3";
    QTest::newRow("wrong checksum") << int(Fault::WrongChecksum) << "error3";
    QTest::newRow("characters after CR") << int(Fault::CharsAfterCr) << "error2";
    QTest::newRow("noise before star") << int(Fault::NoiseBeforeStar) << "error2";
}

void TestLinkPty::badRepliesGiveTheirCodes()
{
    QFETCH(int, fault);
    QFETCH(QString, code);
    bus->setFault(1, "TY", {Fault(fault)});
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    boxes.answer(Ignore);
    QCOMPARE(m.send(toWire("$01TY"), 20).textOrEmpty(), QString());
    QCOMPARE(sent().size(), 4);
    QCOMPARE(boxes.count(), 1);
    // The CR after the code is part of the match, so a longer code starting with the same
    // characters would not pass.
    QVERIFY2(boxes.last().text.contains("错误号" + code + "\r"), qPrintable(boxes.last().text));
}

void TestLinkPty::splitReplyIsAssembled()
{
    bus->setFault(1, "TY", {Fault::Split, -1, 15});
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    // One request and no box show that the pieces were joined within the 200 ms time-out rather
    // than fetched by a repeat.
    QCOMPARE(m.send(toWire("$01TY"), 200).textOrEmpty(), QString("Q21_0110"));
    QCOMPARE(sent().size(), 1);
    QCOMPARE(boxes.count(), 0);
}

void TestLinkPty::recoversWhenTheTransmitterWakesUp()
{
    // The first two requests fail and the third is answered, which is within the four attempts, so
    // the user sees no box.
    bus->setFault(1, "", {Fault::FailFirst, -1, 2});
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    QCOMPARE(m.send(toWire("$01ID"), 20).textOrEmpty(), QString("000001"));
    QCOMPARE(sent().size(), 3);
    QCOMPARE(boxes.count(), 0);
}

void TestLinkPty::vanishedPortFailsAtOnce()
{
    BoxFailurePrompt mPrompt(boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, exit, mTime);
    bus->vanish();
    boxes.answer(Retry);
    boxes.answer(Ignore);
    QElapsedTimer clock;
    clock.start();
    // Waiting out the time-outs would take 1000 + 1100 + 1300 + 1300 ms and more.
    QCOMPARE(m.send(toWire("$01TY"), 1000).textOrEmpty(), QString());
    // Both the first send and the one after Retry must fail within this limit, which is shorter
    // than even a single time-out.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(boxes.count(), 2);
    // Faults carry no error code.
    QCOMPARE(boxes.last().text,
             QString("通讯中断，请检查线路或变送器是否正常工作。错误号\r$01TY0C\r"));
    QCOMPARE(exit.calls, 0);
}

// No GUI application or display is needed, since the boxes are only recorded.
QTEST_GUILESS_MAIN(TestLinkPty)
#include "tst_link_pty.moc"
