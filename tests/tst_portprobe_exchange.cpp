/*
 * Drives one request and reply exchange against a scripted port and recorded message boxes, and
 * checks the bytes written, the data returned and the prompt text. init() gives a test function or
 * data row a fresh open port and box recorder; the test then queues replies and box answers, and
 * run() builds a TestExchange on both. Answers have to be queued before run(), because the
 * exchange asks for them while it is running. Port, boxes and the two shown lists outlive a run(),
 * so a second call in one test adds to what the first recorded.
 */
#include "frame.h"
#include "testdoubles.h"
#include "testexchange.h"

#include <QTest>

#include <memory>

namespace
{
// A prompt is put together as Sentence, then the text of the failed check, then a CR and the frame
// that was sent. NoReply stands for silence and for a reply without CR alike.
const QString Sentence = QStringLiteral("通讯中断，请检查线路或变送器是否正常工作。");
const QString NoReply = QStringLiteral("没有收到字符串或缺少结束符！");
const QString NoStart = QStringLiteral("没有起始符!");
const QString BadSum = QStringLiteral("校验错误！");
const QString Overflow = QStringLiteral("溢出错误！");

QByteArray reply(const QByteArray &run, ChecksumKind kind = ChecksumKind::Xor)
{
    // The checksum covers the run without the star: "01OK" gives 30^31^4F^4B = 05 hex, so the
    // reply is "*01OK05" and a CR.
    return "*" + run + checksumText(run, kind) + "\r";
}
} // namespace

// addColumn and QFETCH need the enum known as a metatype, and the macro has to stand at global
// scope.
Q_DECLARE_METATYPE(ChecksumKind)

class TestPortprobeExchange : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void framesOnTheWire_data();
    void framesOnTheWire();
    void replyChecks_data();
    void replyChecks();
    void retrySendsSameFrameWithSameTimeout();
    void addressRequestReturnsAtOnce();
    void timeoutZeroReadsOnce();
    void faultsKeepLastFailureText();
    void faultBeforeAnyCheckHasNoText();

private:
    QString run(const QString &request, qint32 timeoutMs = 5,
                ChecksumKind kind = ChecksumKind::Xor);

    std::unique_ptr<ScriptedPort> port;
    std::unique_ptr<RecordingBoxes> boxes;
    QStringList framesShown;
    QStringList receivedShown;
};

void TestPortprobeExchange::init()
{
    port = std::make_unique<ScriptedPort>();
    boxes = std::make_unique<RecordingBoxes>();
    // A broken exchange that prompts without end must not hang the suite.
    boxes->onShow = [this](const BoxRequest &) {
        if (boxes->count() > 20) boxes->answer(Cancel);
    };
    framesShown.clear();
    receivedShown.clear();
    // The exchange expects an open port and leaves it open; opening and closing are the caller's
    // part.
    port->open();
}

QString TestPortprobeExchange::run(const QString &request, qint32 timeoutMs, ChecksumKind kind)
{
    TestExchange exchange(*port, *boxes);
    exchange.onFrameSent = [this](const QString &f) { framesShown << f; };
    exchange.onReceived = [this](const QString &r) { receivedShown << r; };
    return exchange.run(request, timeoutMs, kind);
}

void TestPortprobeExchange::framesOnTheWire_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<ChecksumKind>("kind");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("xor") << "$01AD" << ChecksumKind::Xor << QByteArray("$01AD04\r");
    QTest::newRow("sum") << "$01AD" << ChecksumKind::Sum << QByteArray("$01ADE6\r");
    // 30+31+54+59 hex is 10E; the low byte 0E is kept and written with two digits.
    QTest::newRow("sum keeps the low byte with its zero")
        << "$01TY" << ChecksumKind::Sum << QByteArray("$01TY0E\r");
    QTest::newRow("dollar alone, xor") << "$" << ChecksumKind::Xor << QByteArray("$00\r");
    // With nothing after the dollar both kinds yield zero, written "00" by the exclusive-or and
    // "0" by the sum.
    QTest::newRow("dollar alone, sum has one digit")
        << "$" << ChecksumKind::Sum << QByteArray("$0\r");
    QTest::newRow("first character left out whatever it is")
        << "#01TY" << ChecksumKind::Xor << QByteArray("#01TY0C\r");
}

void TestPortprobeExchange::framesOnTheWire()
{
    QFETCH(QString, request);
    QFETCH(ChecksumKind, kind);
    QFETCH(QByteArray, frame);
    // Nothing is queued on the port, so a request that prompts ends by Cancel after its first
    // attempt. The "$01AD" rows show no box and leave the answer unused.
    boxes->answer(Cancel);
    QCOMPARE(run(request, 1, kind), QString());
    QCOMPARE(port->written, QList<QByteArray>{frame});
    QCOMPARE(framesShown, QStringList{QString::fromLatin1(frame)});
    QVERIFY(port->isOpen()); // the caller closes it
}

void TestPortprobeExchange::replyChecks_data()
{
    QTest::addColumn<QByteArray>("received"); // empty: silence
    QTest::addColumn<ChecksumKind>("kind");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("failure"); // empty: no prompt

    QTest::newRow("xor reply") << QByteArray("*01OK05\r") << ChecksumKind::Xor << "OK"
                               << "";
    QTest::newRow("sum reply") << QByteArray("*01OKFB\r") << ChecksumKind::Sum << "OK"
                               << "";
    QTest::newRow("xor reply checked as sum")
        << QByteArray("*01OK05\r") << ChecksumKind::Sum << "" << BadSum;
    // The request goes to 01 and 77 answers: the two address characters are cut off, not compared.
    QTest::newRow("address not compared") << reply("77+12.5") << ChecksumKind::Xor << "+12.5"
                                          << "";
    QTest::newRow("address and checksum only") << QByteArray("*0101\r") << ChecksumKind::Xor << ""
                                               << "";
    QTest::newRow("silence") << QByteArray() << ChecksumKind::Xor << "" << NoReply;
    QTest::newRow("no CR") << QByteArray("*01OK05") << ChecksumKind::Xor << "" << NoReply;
    QTest::newRow("noise before star") << "x" + reply("01OK") << ChecksumKind::Xor << "" << NoStart;
    QTest::newRow("lower-case checksum")
        << QByteArray("*01J47f\r") << ChecksumKind::Xor << "" << BadSum;
    // With the LF dropped the last two characters are "5" and CR, which cannot match a checksum of
    // two hex digits.
    QTest::newRow("CR LF: the LF is dropped, the CR is read as checksum")
        << QByteArray("*01OK05\r\n") << ChecksumKind::Xor << "" << BadSum;
    QTest::newRow("last character not required to be CR")
        << QByteArray("*01O\rK") + checksumText("01O\rK") + "X" << ChecksumKind::Xor << "O\rK"
        << "";
    QTest::newRow("plus over") << reply("01+@OVER") << ChecksumKind::Xor << "" << Overflow;
    QTest::newRow("minus over, sum")
        << reply("01-@OVER", ChecksumKind::Sum) << ChecksumKind::Sum << "" << Overflow;
}

void TestPortprobeExchange::replyChecks()
{
    QFETCH(QByteArray, received);
    QFETCH(ChecksumKind, kind);
    QFETCH(QString, data);
    QFETCH(QString, failure);
    received.isEmpty() ? port->silence() : port->reply(received);
    boxes->answer(Cancel);
    QCOMPARE(run("$01RP0", 5, kind), data);
    QCOMPARE(port->written.size(), 1);
    QCOMPARE(receivedShown, QStringList{QString::fromLatin1(received)});
    if (failure.isEmpty()) {
        QCOMPARE(boxes->count(), 0);
    } else {
        QCOMPARE(boxes->count(), 1);
        // Both kinds give "$01RP0" the checksum 33.
        QCOMPARE(boxes->last().text, Sentence + failure + "\r$01RP033\r");
    }
}

void TestPortprobeExchange::retrySendsSameFrameWithSameTimeout()
{
    port->silence();
    port->reply("*01OK"
                "05"
                "\r"
                "trailing");
    boxes->answer(Retry);
    boxes->answer(Cancel);
    QCOMPARE(run("$01WU", 30), QString()); // the second reply fails: text after the CR
    QCOMPARE(boxes->count(), 2);

    const BoxRequest &box = boxes->shown.first();
    QCOMPARE(box.title, QString("错误信息"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QCOMPARE(box.buttons, Retry | Cancel);
    QCOMPARE(box.text, Sentence + NoReply + "\r$01WU03\r");
    // The last character g is dropped and "in" is taken as the checksum, so the CR in the middle
    // gets the reply past the NoReply check but not past the checksum.
    QCOMPARE(boxes->last().text, Sentence + BadSum + "\r$01WU03\r");

    QCOMPARE(port->written, (QList<QByteArray>{"$01WU03\r", "$01WU03\r"}));
    QCOMPARE(framesShown.size(), 1);
    QCOMPARE(receivedShown, (QStringList{"", "*01OK05\rtrailing"}));
    // The first attempt waited out the whole time-out; no growth on the retry.
    QVERIFY(!port->waits.isEmpty());
    QVERIFY2(port->waits.first() > 0 && port->waits.first() <= 30,
             qPrintable(QString::number(port->waits.first())));

    port->written.clear();
    port->waits.clear();
    port->silence();
    port->silence();
    boxes->answer(Retry);
    boxes->answer(Cancel);
    QCOMPARE(run("$01WU", 30), QString());
    QCOMPARE(port->written.size(), 2);
    QCOMPARE(port->waits.size(), 2);
    // The second attempt gets a fresh 30 ms: neither what the first left over nor a longer wait.
    QVERIFY(port->waits[1] > 25 && port->waits[1] <= 30);
}

void TestPortprobeExchange::addressRequestReturnsAtOnce()
{
    QCOMPARE(run("$01AD", 5), QString());
    QCOMPARE(port->written, QList<QByteArray>{"$01AD04\r"});
    // Checked as a sum this reply fails as well, since it carries the exclusive-or 60 and the sum
    // is 0C. Still there is no box, no second frame and no data.
    port->reply(reply("05+@OVER"));
    QCOMPARE(run("$05AD", 5, ChecksumKind::Sum), QString());
    QCOMPARE(port->written.size(), 2);
    QCOMPARE(boxes->count(), 0);

    // Compared case-sensitively: a lower-case request is prompted like any other.
    boxes->answer(Cancel);
    QCOMPARE(run("$01ad", 5), QString());
    QCOMPARE(boxes->count(), 1);
}

void TestPortprobeExchange::timeoutZeroReadsOnce()
{
    boxes->answer(Cancel);
    // No reply and a time-out of 0: the port is read without a single wait and the attempt counts
    // as silence.
    QCOMPARE(run("$01RP0", 0), QString());
    QVERIFY(port->waits.isEmpty());
    QCOMPARE(boxes->last().text, Sentence + NoReply + "\r$01RP033\r");

    port->reply("*01OK05\r"); // already there at the first read
    QCOMPARE(run("$01RP0", 0), QString("OK"));
    QCOMPARE(boxes->count(), 1);
}

void TestPortprobeExchange::faultsKeepLastFailureText()
{
    // Four attempts, four different failures. Only the first reaches a verdict with a text,
    // BadSum; the output fault, the wait fault and the short reply set no text of their own, so
    // the later prompts repeat it.
    port->reply("*01OK06\r"); // bad checksum
    port->failOutput();
    port->failWait();
    port->reply("*1\r"); // too short to take apart
    for (int i = 0; i < 3; ++i)
        boxes->answer(Retry);
    boxes->answer(Cancel);
    QCOMPARE(run("$01RP0", 5), QString());
    QCOMPARE(port->written.size(), 4);
    QCOMPARE(boxes->count(), 4);
    for (const BoxRequest &box : std::as_const(boxes->shown))
        QCOMPARE(box.text, Sentence + BadSum + "\r$01RP033\r");
    QCOMPARE(receivedShown, (QStringList{"*01OK06\r", "", "", "*1\r"}));
}

void TestPortprobeExchange::faultBeforeAnyCheckHasNoText()
{
    port->close(); // every buffer member fails on a closed port
    boxes->answer(Cancel);
    QCOMPARE(run("$01RP0", 50), QString());
    QCOMPARE(boxes->count(), 1);
    // No check has run yet, so between Sentence and the CR there is no failure text.
    QCOMPARE(boxes->last().text, Sentence + "\r$01RP033\r");

    boxes->clear();
    QCOMPARE(run("$01AD", 50), QString()); // no prompt for an address request, fault or not
    QCOMPARE(boxes->count(), 0);
}

// The boxes are recorded and not drawn, so a core application without GUI is enough.
QTEST_GUILESS_MAIN(TestPortprobeExchange)
#include "tst_portprobe_exchange.moc"
