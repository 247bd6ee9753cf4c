// Every fault the simulated bus can inject, against the transaction on a real pseudo-terminal:
// what goes on the wire, what the user is asked, and what the caller gets back.
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "frame.h"
#include "serialportadapter.h"
#include "testdoubles.h"
#include "testexchange.h"

#include <QTest>

#include <memory>

namespace
{
// Short time-outs: the values by baud rate are not the point here.
constexpr int kTimeoutMs = 50;
// Late replies: a time-out long enough that the reply reliably misses it, and arrives soon after.
// The settle before the same transmitter lasts a quarter of it (50 ms): the reply comes in the
// middle of that, with room either side for a busy machine.
constexpr int kLateTimeoutMs = 200;
constexpr int kLateByMs = 25;

QString prompt(const QString &code, const QString &request)
{
    return Transaction::promptText(code, buildFrame(toWire(request)));
}
} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void faultEndsInRepeatsAndPrompts_data();
    void faultEndsInRepeatsAndPrompts();
    void testExchangeFaultEndsInItsPrompt_data();
    void testExchangeFaultEndsInItsPrompt();
    void lateReplyIsNotTheAnswerToTheNextProbe();
    void lateReplyIsNotTheAnswerToTheNextCommand();
    void onlyTheSilentAddressIsKnownAsLate();
    void oneTransactionAtATimeOnTheWire();

private:
    std::unique_ptr<BusSimulator> bus;
    std::unique_ptr<SerialPortAdapter> port;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<RecordingExit> exit;
};

void TestFaults::init()
{
    bus = std::make_unique<BusSimulator>();
    TransmitterConfig t;
    t.address = 1;
    t.typeWord = QStringLiteral("Q21_0110"); // the "TY" data the cases below expect
    bus->addTransmitter(t);
    QVERIFY(bus->start());
    port = std::make_unique<SerialPortAdapter>([this](int) { return bus->devicePath(); });
    QVERIFY(port->setLine(LineSettings::transmitter(9600)).ok());
    QVERIFY(port->open().ok());
    boxes = std::make_unique<RecordingBoxes>();
    exit = std::make_unique<RecordingExit>();
}

void TestFaults::cleanup()
{
    port.reset();
    bus.reset();
}

// One row per fault and transaction kind. The prompt is answered Retry, then Ignore, so a
// persistent fault shows two prompts after five requests; an address request ("AD") gets one
// attempt and never a prompt.
void TestFaults::faultEndsInRepeatsAndPrompts_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("sends");
    QTest::addColumn<QString>("code"); // of the prompts; empty: no prompt
    QTest::addColumn<QString>("data"); // the reply as the windows read it

    const QString ty = "$01TY";
    // Writing address 28: the reply *0128 has the checksum 0B, so its lower-case form differs.
    const QString ad = "$01AD28";
    const QString typeWord = "Q21_0110";
    const QString nul8 = QString(QChar(0)) + typeWord + QChar(0xB5) + QChar(0xFF);
    struct Persistent {
        const char *name;
        Fault fault;
        int param;
        const char *code;
    };
    const Persistent persistent[] = {
        {"silence", Fault::Silence, 0, "error1"},
        {"wrong checksum", Fault::WrongChecksum, 0, "error3"},
        {"lower-case checksum", Fault::LowerCaseChecksum, 0, "error3"},
        {"+@OVER", Fault::Over, 0, "error4"},
        {"-@OVER", Fault::Over, 1, "error4"},
        {"noise before star", Fault::NoiseBeforeStar, 0, "error2"},
        {"characters after CR", Fault::CharsAfterCr, 0, "error2"},
        {"reply later than every attempt", Fault::Delay, 2000, "error1"},
    };
    for (const Persistent &p : persistent) {
        QTest::addRow("TY %s", p.name) << ty << int(p.fault) << p.param << 5 << p.code << "";
        QTest::addRow("AD %s", p.name) << ad << int(p.fault) << p.param << 1 << ""
                                       << "";
    }
    QTest::newRow("TY NUL and 8-bit") << ty << int(Fault::Nul8Bit) << 0 << 1 << "" << nul8;
    QTest::newRow("AD NUL and 8-bit") << ad << int(Fault::Nul8Bit) << 0 << 1 << ""
                                      << QString(QChar(0)) + "28" + QChar(0xB5) + QChar(0xFF);
    // Gaps shorter than the time-out: the pieces are joined into one reply.
    QTest::newRow("TY split") << ty << int(Fault::Split) << 5 << 1 << "" << typeWord;
    QTest::newRow("AD split") << ad << int(Fault::Split) << 5 << 1 << ""
                              << "28";
    QTest::newRow("TY delay within the time-out")
        << ty << int(Fault::Delay) << 5 << 1 << "" << typeWord;
    QTest::newRow("TY fails once") << ty << int(Fault::FailFirst) << 1 << 2 << "" << typeWord;
    QTest::newRow("TY fails three times")
        << ty << int(Fault::FailFirst) << 3 << 4 << "" << typeWord;
    // Four failures reach the prompt; its Retry is answered.
    QTest::newRow("TY fails four times")
        << ty << int(Fault::FailFirst) << 4 << 5 << "error1" << typeWord;
    QTest::newRow("AD fails once") << ad << int(Fault::FailFirst) << 1 << 1 << ""
                                   << "";
}

void TestFaults::faultEndsInRepeatsAndPrompts()
{
    QFETCH(QString, request);
    QFETCH(int, fault);
    QFETCH(int, param);
    QFETCH(int, sends);
    QFETCH(QString, code);
    QFETCH(QString, data);
    const bool delay = Fault(fault) == Fault::Delay;
    // A fault counted per request ("fails N times") must see every request.
    bus->setFault(1, "", {Fault(fault), -1, param});
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    boxes->answer(Retry);
    boxes->answer(Ignore);

    QCOMPARE(m.send(toWire(request), kTimeoutMs).textOrEmpty(), data);

    // The simulator logs a request once its thread has read it, which on a loaded machine can
    // come after the transaction has given up on it.
    bus->waitForRequests(delay ? 1 : sends, 2000);
    // A busy transmitter hears the repeats only once its late reply is out; it answers none.
    if (delay)
        QCOMPARE(bus->requestsSent().value(0), request);
    else
        QCOMPARE(bus->requestsSent(), QStringList(sends, request));
    const int prompts = code.isEmpty() ? 0 : (data.isEmpty() ? 2 : 1);
    QCOMPARE(boxes->count(), prompts);
    for (const BoxRequest &box : boxes->shown) {
        QCOMPARE(box.title, QString("错误信息"));
        QCOMPARE(box.icon, BoxIcon::Warning);
        QCOMPARE(box.buttons, int(Abort | Retry | Ignore));
        QCOMPARE(box.defaultButton, Abort);
        QCOMPARE(box.text, prompt(code, request));
    }
    QCOMPARE(exit->calls, 0);
    QVERIFY(port->isOpen());
}

// portprobe's test exchange meets the same faults: no repeats, a Retry/Cancel prompt with a
// readable text after every failed attempt (Retry, then Cancel here), none for "AD".
void TestFaults::testExchangeFaultEndsInItsPrompt_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("sends");
    QTest::addColumn<QString>("failure"); // of the prompts; empty: no prompt
    QTest::addColumn<QString>("data");

    const QString ty = "$01TY";
    const QString ad = "$01AD28";
    struct Persistent {
        const char *name;
        Fault fault;
        int param;
        const char *failure;
    };
    const Persistent persistent[] = {
        {"silence", Fault::Silence, 0, "没有收到字符串或缺少结束符！"},
        {"wrong checksum", Fault::WrongChecksum, 0, "校验错误！"},
        {"lower-case checksum", Fault::LowerCaseChecksum, 0, "校验错误！"},
        {"+@OVER", Fault::Over, 0, "溢出错误！"},
        {"-@OVER", Fault::Over, 1, "溢出错误！"},
        {"noise before star", Fault::NoiseBeforeStar, 0, "没有起始符!"},
        // The end is not checked, but the extra characters shift the checksum.
        {"characters after CR", Fault::CharsAfterCr, 0, "校验错误！"},
    };
    for (const Persistent &p : persistent) {
        QTest::addRow("TY %s", p.name) << ty << int(p.fault) << p.param << 2 << p.failure << "";
        QTest::addRow("AD %s", p.name) << ad << int(p.fault) << p.param << 1 << ""
                                       << "";
    }
    QTest::newRow("TY NUL and 8-bit") << ty << int(Fault::Nul8Bit) << 0 << 1 << ""
                                      << QString(QChar(0)) + "Q21_0110" + QChar(0xB5) + QChar(0xFF);
    QTest::newRow("TY split") << ty << int(Fault::Split) << 5 << 1 << ""
                              << "Q21_0110";
    QTest::newRow("AD split") << ad << int(Fault::Split) << 5 << 1 << ""
                              << "28";
    QTest::newRow("TY fails once")
        << ty << int(Fault::FailFirst) << 1 << 2 << "没有收到字符串或缺少结束符！"
        << "Q21_0110";
    QTest::newRow("AD fails once") << ad << int(Fault::FailFirst) << 1 << 1 << ""
                                   << "";
}

void TestFaults::testExchangeFaultEndsInItsPrompt()
{
    QFETCH(QString, request);
    QFETCH(int, fault);
    QFETCH(int, param);
    QFETCH(int, sends);
    QFETCH(QString, failure);
    QFETCH(QString, data);
    bus->setFault(1, "", {Fault(fault), -1, param});
    TestExchange exchange(*port, *boxes);
    boxes->answer(Retry);
    boxes->answer(Cancel);

    QCOMPARE(exchange.run(request, kTimeoutMs, ChecksumKind::Xor), data);

    bus->waitForRequests(sends, 2000); // logged by the simulator's thread, maybe a little later
    QCOMPARE(bus->requestsSent(), QStringList(sends, request));
    const int prompts = failure.isEmpty() ? 0 : (data.isEmpty() ? 2 : 1);
    QCOMPARE(boxes->count(), prompts);
    for (const BoxRequest &box : boxes->shown) {
        QCOMPARE(box.title, QString("错误信息"));
        QCOMPARE(box.icon, BoxIcon::Warning);
        QCOMPARE(box.buttons, int(Retry | Cancel));
        QCOMPARE(box.text, TestExchange::promptText(failure, buildFrame(toWire(request))));
    }
    QVERIFY(port->isOpen());
}

// The bus search probes address after address with one short attempt each. A transmitter
// that answers just after its time-out must not appear at the next, empty address.
void TestFaults::lateReplyIsNotTheAnswerToTheNextProbe()
{
    bus->setFault(1, "AD", {Fault::LateReply, 1, kLateTimeoutMs + kLateByMs});
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    QCOMPARE(m.send(toWire("$01AD"), kLateTimeoutMs).textOrEmpty(), QString());
    QCOMPARE(m.send(toWire("$02AD"), kLateTimeoutMs).textOrEmpty(), QString());
    QCOMPARE(m.send(toWire("$03AD"), kLateTimeoutMs).textOrEmpty(), QString());
    // The late reply did go out, while the next probe was under way.
    QVERIFY(bus->waitForRequests(3, 1000));
    QCOMPARE(bus->requestsSent(), QStringList({"$01AD", "$02AD", "$03AD"}));
    QCOMPARE(bus->log().first().reply, BusSimulator::replyFrame(1, "01"));
    // And the transmitter is still there for a probe of its own.
    QCOMPARE(m.send(toWire("$01AD"), kLateTimeoutMs).textOrEmpty(), QString("01"));
}

// The first attempt's reply comes late, the second is answered at once; the late reply then
// arrives during the next transaction, whose transmitter is silent.
void TestFaults::lateReplyIsNotTheAnswerToTheNextCommand()
{
    bus->setFault(1, "TY", {Fault::LateReply, 1, kLateTimeoutMs + kLateByMs});
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    QCOMPARE(m.send(toWire("$01TY"), kLateTimeoutMs).textOrEmpty(), QString("Q21_0110"));
    QCOMPARE(bus->requestsSent(), QStringList(2, "$01TY"));
    boxes->answer(Ignore);
    // The transmitter has no second pressure channel: "RP1" goes unanswered.
    QCOMPARE(m.send(toWire("$01RP1"), kLateTimeoutMs).textOrEmpty(), QString());
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().text, prompt("error1", "$01RP1"));
    QCOMPARE(m.send(toWire("$01ID"), kLateTimeoutMs).textOrEmpty(), QString("000001"));
}

// The reply's address is not compared with the request's. The one exception: right after a
// request that went unanswered, a reply carrying that request's address, coming to a request
// for another address, is its late reply and is passed over.
void TestFaults::onlyTheSilentAddressIsKnownAsLate()
{
    ScriptedPort scripted;
    scripted.open();
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(scripted, mPrompt, *exit, mTime);
    auto reply = [](const QByteArray &run) { return '*' + run + checksumText(run) + '\r'; };

    scripted.reply(reply("05Q21_0110"));
    QCOMPARE(m.send(toWire("$01TY"), 5).textOrEmpty(), QString("Q21_0110"));

    scripted.silence();
    QCOMPARE(m.send(toWire("$03AD"), 5).textOrEmpty(), QString());
    scripted.reply(reply("0303") + reply("0404"));
    QCOMPARE(m.send(toWire("$04AD"), 5).textOrEmpty(), QString("04"));

    scripted.silence();
    QCOMPARE(m.send(toWire("$03AD"), 5).textOrEmpty(), QString());
    scripted.reply(reply("0707"));
    QCOMPARE(m.send(toWire("$04AD"), 5).textOrEmpty(), QString("07"));

    // Only the request right after the silent one passes such a reply over.
    scripted.reply(reply("0303"));
    QCOMPARE(m.send(toWire("$04AD"), 5).textOrEmpty(), QString("03"));
    QCOMPARE(boxes->count(), 0);
}

// Each request on the wire comes after the previous attempt has ended: the log shows the
// repeats of one transaction, then the next transaction, never interleaved.
void TestFaults::oneTransactionAtATimeOnTheWire()
{
    bus->setFault(1, "TY", {Fault::FailFirst, -1, 2});
    bus->setFault(1, "ID", {Fault::WrongChecksum, 1});
    BoxFailurePrompt mPrompt(*boxes);
    Pacer mTime;
    Transaction m(*port, mPrompt, *exit, mTime);
    QCOMPARE(m.send(toWire("$01TY"), kTimeoutMs).textOrEmpty(), QString("Q21_0110"));
    QCOMPARE(m.send(toWire("$01ID"), kTimeoutMs).textOrEmpty(), QString("000001"));
    QCOMPARE(m.send(toWire("$01VR"), kTimeoutMs).textOrEmpty(), QString("2.01"));
    QCOMPARE(bus->requestsSent(),
             QStringList({"$01TY", "$01TY", "$01TY", "$01ID", "$01ID", "$01VR"}));
    const QList<WireEntry> log = bus->log();
    // The silent attempts were waited out: T, then T+100, before the next send.
    QVERIFY(log[1].elapsedMs - log[0].elapsedMs >= kTimeoutMs);
    QVERIFY(log[2].elapsedMs - log[1].elapsedMs >= kTimeoutMs + 100);
    QCOMPARE(boxes->count(), 0);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
