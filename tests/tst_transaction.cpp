/*
 * Checks how Transaction takes one request through repeats, growing time-outs, failure codes and
 * the operator's choice of abort, retry or ignore. A test queues the port's behaviour and the box
 * answers, calls send, then looks at the frames written, the waits asked for and the boxes raised.
 * The queues are used up in order, one port entry an attempt and one answer a box, so they must be
 * filled before send is called. The last two slots check the Pacer, which keeps events running
 * during a pause.
 */
#include "boxfailureprompt.h"
#include "frame.h"
#include "testdoubles.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{
// Builds a well-formed answer: 01OK becomes the data OK from address 01, with its checksum and
// carriage return.
QByteArray reply(const QByteArray &addressAndData)
{
    return "*" + addressAndData + checksumText(addressAndData) + "\r";
}
} // namespace

class TestTransaction : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void answeredFirstTime();
    void failureCodes_data();
    void failureCodes();
    void timeoutsGrowAndRetryKeepsThem();
    void abortEndsProgram();
    void addressRequestOneAttempt();
    void addressExemptionIsCaseSensitive();
    void faultsKeepLastCode();
    void faultWithoutCodeLeavesCodeEmpty();
    void recoversOnSecondAttempt();
    void pauseRunsEvents();
    void pauseEndsWithTheProgram();

private:
    // Fresh doubles for every test function.
    struct Doubles {
        // The transaction works on the members it is given, so it stands last: built after them
        // and destroyed before them. The same holds for the prompt and its boxes.
        ScriptedPort port;
        RecordingBoxes boxes;
        RecordingExit exit;
        // The transaction as the windows build it: their box as its failure prompt.
        BoxFailurePrompt prompt{boxes};
        Pacer time;
        Transaction transaction{port, prompt, exit, time};
    };
    std::unique_ptr<Doubles> d;
};

void TestTransaction::init()
{
    // Qt Test calls this before each test function and each data row, so no queued reply or answer
    // carries over. send does not open the port itself; it has to be open already.
    d = std::make_unique<Doubles>();
    d->port.open();
}

void TestTransaction::answeredFirstTime()
{
    Transaction &m = d->transaction;
    d->port.reply(reply("01OK"));
    QCOMPARE(m.send(toWire("$01WU"), 5).textOrEmpty(), QString("OK"));
    QCOMPARE(d->port.written, QList<QByteArray>{buildFrame("$01WU")});
    QCOMPARE(d->boxes.count(), 0);
    QVERIFY(d->port.isOpen()); // left open as it was found
}

// An empty byte array stands for silence. Stray characters give error2 on either side of the
// frame, even though the frame itself is good.
void TestTransaction::failureCodes_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("code");
    QTest::newRow("silence") << QByteArray() << "error1";
    QTest::newRow("noise before star") << QByteArray("x") + reply("01OK") << "error2";
    QTest::newRow("characters after CR") << reply("01OK") + "zz"
                                         << "error2";
    // The checksum of 01J is 4B, from 30, 31 and 4A combined by XOR. Written as 4b it is refused,
    // so the comparison is case-sensitive.
    QTest::newRow("lower-case checksum") << QByteArray("*01J4b\r") << "error3";
    QTest::newRow("plus over") << reply("01+@OVER") << "error4";
    QTest::newRow("minus over") << reply("01-@OVER") << "error4";
}

void TestTransaction::failureCodes()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, code);
    Transaction &m = d->transaction;
    // One send makes four attempts before it prompts, so the failure is queued four times. A
    // shorter queue would end in silence and report error1.
    for (int i = 0; i < 4; ++i)
        bad.isEmpty() ? d->port.silence() : d->port.reply(bad);
    d->boxes.answer(Ignore);
    QCOMPARE(m.send(toWire("$01TY"), 2).textOrEmpty(), QString());
    QCOMPARE(d->port.written.size(), 4);
    QCOMPARE(d->boxes.count(), 1);
    const BoxRequest &box = d->boxes.last();
    QCOMPARE(box.title, QString("错误信息"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QCOMPARE(box.buttons, Abort | Retry | Ignore);
    QCOMPARE(box.defaultButton, Abort);
    QCOMPARE(box.text,
             QString("通讯中断，请检查线路或变送器是否正常工作。错误号") + code + "\r$01TY0C\r");
    QCOMPARE(d->exit.calls, 0);
}

void TestTransaction::timeoutsGrowAndRetryKeepsThem()
{
    // The time-out starts at the 5 ms passed in, grows by 100 and then by 200, and stays at 305.
    // Retry grants one more attempt at 305 instead of starting over, so the second box follows the
    // fifth frame.
    Transaction &m = d->transaction;
    d->boxes.answer(Retry);
    d->boxes.answer(Ignore);
    QCOMPARE(m.send(toWire("$01TY"), 5).textOrEmpty(), QString());
    QCOMPARE(d->port.written.size(), 5);
    QCOMPARE(d->boxes.count(), 2);
    const QList<int> expected{5, 105, 305, 305, 305};
    QCOMPARE(d->port.waits.size(), expected.size());
    // Each wait asks for what is left of its time-out: the steps of 100 and 200 ms tell the
    // attempts apart, however long the machine took between sending and waiting.
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(d->port.waits[i] <= expected[i] && d->port.waits[i] > expected[i] - 100,
                 qPrintable(QString("attempt %1 waited %2").arg(i).arg(d->port.waits[i])));
}

void TestTransaction::abortEndsProgram()
{
    Transaction &m = d->transaction;
    d->boxes.answer(Abort);
    // RecordingExit only notes the call, so send has to return by itself, with an empty text.
    QCOMPARE(m.send(toWire("$01RP0"), 1).textOrEmpty(), QString());
    QCOMPARE(d->exit.calls, 1);
    // Nothing more goes on the wire once the program has ended.
    d->port.written.clear();
    QCOMPARE(m.send(toWire("$01RP0"), 1).textOrEmpty(), QString());
    QVERIFY(d->port.written.isEmpty());
}

void TestTransaction::addressRequestOneAttempt()
{
    Transaction &m = d->transaction;
    QCOMPARE(m.send(toWire("$09AD"), 3).textOrEmpty(), QString());
    QCOMPARE(d->port.written, QList<QByteArray>{"$09AD0C\r"});
    QCOMPARE(d->boxes.count(), 0);
    // An OVER answer is a failure, yet after AD it is neither repeated nor prompted. The
    // characters 07 behind AD do not lift the exemption.
    d->port.reply(reply("01"
                        "+@OVER"));
    QCOMPARE(m.send(toWire("$05AD07"), 3).textOrEmpty(), QString());
    QCOMPARE(d->port.written.size(), 2);
    QCOMPARE(d->boxes.count(), 0);
}

void TestTransaction::addressExemptionIsCaseSensitive()
{
    Transaction &m = d->transaction;
    d->boxes.answer(Ignore);
    m.send(toWire("$09ad"), 1).textOrEmpty();
    QCOMPARE(d->port.written.size(), 4);
    QCOMPARE(d->boxes.count(), 1);
}

void TestTransaction::faultsKeepLastCode()
{
    Transaction &m = d->transaction;
    // Only the first of the four attempts yields a code. The three faults after it count as
    // attempts but neither set nor clear the code, so the box still names error4.
    d->port.reply(reply("01-@OVER")); // error4
    d->port.failOutput();
    d->port.failWait();
    d->port.reply("*1\r"); // too short: a fault
    d->boxes.answer(Ignore);
    m.send(toWire("$01RP0"), 2).textOrEmpty();
    QCOMPARE(d->boxes.count(), 1);
    QVERIFY(d->boxes.last().text.contains("错误号error4\r"));
}

void TestTransaction::faultWithoutCodeLeavesCodeEmpty()
{
    Transaction &m = d->transaction;
    // No attempt gets as far as judging a reply, so no code is ever set and the box text goes
    // straight from 错误号 to the carriage return.
    d->port.close(); // every buffer member fails on a closed port
    d->boxes.answer(Ignore);
    QCOMPARE(m.send(toWire("$01RP0"), 50).textOrEmpty(), QString());
    QCOMPARE(d->boxes.count(), 1);
    QVERIFY(d->boxes.last().text.contains("错误号\r$01RP0"));
}

void TestTransaction::recoversOnSecondAttempt()
{
    Transaction &m = d->transaction;
    // The junk behind the frame spoils the whole answer, so its +1.2 must not be returned and a
    // second frame goes out.
    d->port.reply(reply("01+1.2") + "junk");
    d->port.reply(reply("01+1.25"));
    QCOMPARE(m.send(toWire("$01RP0"), 2).textOrEmpty(), QString("+1.25"));
    QCOMPARE(d->port.written.size(), 2);
    QCOMPARE(d->boxes.count(), 0);
}

// The windows' pauses (a transmitter settling, a trim's step) handle events meanwhile.
void TestTransaction::pauseRunsEvents()
{
    Pacer &time = d->transaction.pacer();
    const auto ended = [this] { return d->exit.ended(); };
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    // A pause of zero still handles the events that are already due.
    time.runEvents(std::chrono::milliseconds(0), ended);
    QCOMPARE(fired, 1);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(10);
    QElapsedTimer clock;
    clock.start();
    time.runEvents(std::chrono::milliseconds(120), ended);
    QVERIFY(clock.elapsed() >= 120);
    // fired is already 1, so the 10 ms timer must add at least four. About twelve fit into 120 ms,
    // which leaves room for a slow machine.
    QVERIFY(fired >= 5);
}

// A pause asked once the program has ended returns at once, its events handled.
void TestTransaction::pauseEndsWithTheProgram()
{
    d->exit.endNow();
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    QElapsedTimer clock;
    clock.start();
    d->transaction.pacer().runEvents(std::chrono::milliseconds(5000),
                                     [this] { return d->exit.ended(); });
    // 1000 ms is far below the 5000 asked for, so passing means that the ended check cut the pause
    // short.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fired, 1);
}

// Timers need an event loop but nothing here needs a widget, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
