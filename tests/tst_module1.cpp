#include "frame.h"
#include "module1.h"
#include "testdoubles.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

namespace {
QByteArray reply(const QByteArray &addressAndData)
{
    return "*" + addressAndData + checksumText(addressAndData) + "\r";
}
} // namespace

class TestModule1 : public QObject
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
    void waitTicksRunsEvents();

private:
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
};

void TestModule1::init()
{
    port.~ScriptedPort();
    new (&port) ScriptedPort;
    boxes.~RecordingBoxes();
    new (&boxes) RecordingBoxes;
    exit.calls = 0;
    port.open();
}

void TestModule1::answeredFirstTime()
{
    Module1 m(port, boxes, exit);
    port.reply(reply("01OK"));
    QCOMPARE(m.SendCommand("$01WU", 5), QString("OK"));
    QCOMPARE(port.written, QList<QByteArray>{buildFrame("$01WU")});
    QCOMPARE(boxes.count(), 0);
    QVERIFY(port.isOpen()); // left open as it was found
}

void TestModule1::failureCodes_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("code");
    QTest::newRow("silence") << QByteArray() << "error1";
    QTest::newRow("noise before star") << QByteArray("x") + reply("01OK") << "error2";
    QTest::newRow("characters after CR") << reply("01OK") + "zz" << "error2";
    QTest::newRow("lower-case checksum") << QByteArray("*01J4b\r") << "error3";
    QTest::newRow("plus over") << reply("01+@OVER") << "error4";
    QTest::newRow("minus over") << reply("01-@OVER") << "error4";
}

void TestModule1::failureCodes()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, code);
    Module1 m(port, boxes, exit);
    for (int i = 0; i < 4; ++i)
        bad.isEmpty() ? port.silence() : port.reply(bad);
    boxes.answer(Ignore);
    QCOMPARE(m.SendCommand("$01TY", 2), QString());
    QCOMPARE(port.written.size(), 4);
    QCOMPARE(boxes.count(), 1);
    const BoxRequest &box = boxes.last();
    QCOMPARE(box.title, QString("错误信息"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QCOMPARE(box.buttons, Abort | Retry | Ignore);
    QCOMPARE(box.defaultButton, Abort);
    QCOMPARE(box.text, QString("通讯中断，请检查线路或变送器是否正常工作。错误号") + code + "\r$01TY0C\r");
    QCOMPARE(exit.calls, 0);
}

void TestModule1::timeoutsGrowAndRetryKeepsThem()
{
    Module1 m(port, boxes, exit);
    boxes.answer(Retry);
    boxes.answer(Ignore);
    QCOMPARE(m.SendCommand("$01TY", 5), QString());
    QCOMPARE(port.written.size(), 5);
    QCOMPARE(boxes.count(), 2);
    const QList<int> expected{5, 105, 305, 305, 305};
    QCOMPARE(port.waits.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(port.waits[i] <= expected[i] && port.waits[i] >= expected[i] - 2,
                 qPrintable(QString("attempt %1 waited %2").arg(i).arg(port.waits[i])));
}

void TestModule1::abortEndsProgram()
{
    Module1 m(port, boxes, exit);
    boxes.answer(Abort);
    QCOMPARE(m.SendCommand("$01RP0", 1), QString());
    QCOMPARE(exit.calls, 1);
    // Nothing more goes on the wire once the program has ended.
    port.written.clear();
    QCOMPARE(m.SendCommand("$01RP0", 1), QString());
    QVERIFY(port.written.isEmpty());
}

void TestModule1::addressRequestOneAttempt()
{
    Module1 m(port, boxes, exit);
    QCOMPARE(m.SendCommand("$09AD", 3), QString());
    QCOMPARE(port.written, QList<QByteArray>{"$09AD0C\r"});
    QCOMPARE(boxes.count(), 0);
    port.reply(reply("01" "+@OVER"));
    QCOMPARE(m.SendCommand("$05AD07", 3), QString());
    QCOMPARE(port.written.size(), 2);
    QCOMPARE(boxes.count(), 0);
}

void TestModule1::addressExemptionIsCaseSensitive()
{
    Module1 m(port, boxes, exit);
    boxes.answer(Ignore);
    m.SendCommand("$09ad", 1);
    QCOMPARE(port.written.size(), 4);
    QCOMPARE(boxes.count(), 1);
}

void TestModule1::faultsKeepLastCode()
{
    Module1 m(port, boxes, exit);
    port.reply(reply("01-@OVER")); // error4
    port.failOutput();
    port.failWait();
    port.reply("*1\r"); // too short: a fault
    boxes.answer(Ignore);
    m.SendCommand("$01RP0", 2);
    QCOMPARE(boxes.count(), 1);
    QVERIFY(boxes.last().text.contains("错误号error4\r"));
}

void TestModule1::faultWithoutCodeLeavesCodeEmpty()
{
    Module1 m(port, boxes, exit);
    port.close(); // every buffer member fails on a closed port
    boxes.answer(Ignore);
    QCOMPARE(m.SendCommand("$01RP0", 50), QString());
    QCOMPARE(boxes.count(), 1);
    QVERIFY(boxes.last().text.contains("错误号\r$01RP0"));
}

void TestModule1::recoversOnSecondAttempt()
{
    Module1 m(port, boxes, exit);
    port.reply(reply("01+1.2") + "junk");
    port.reply(reply("01+1.25"));
    QCOMPARE(m.SendCommand("$01RP0", 2), QString("+1.25"));
    QCOMPARE(port.written.size(), 2);
    QCOMPARE(boxes.count(), 0);
}

void TestModule1::waitTicksRunsEvents()
{
    Module1 m(port, boxes, exit);
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    m.WaitTicks(0);
    QCOMPARE(fired, 1);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(10);
    QElapsedTimer clock;
    clock.start();
    m.WaitTicks(120);
    QVERIFY(clock.elapsed() >= 120);
    QVERIFY(fired >= 5);
}

QTEST_GUILESS_MAIN(TestModule1)
#include "tst_module1.moc"
