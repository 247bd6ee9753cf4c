#include "serialportadapter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSerialPortAdapter : public QObject
{
    Q_OBJECT
private slots:
    void settingsText_data();
    void settingsText();
    void missingDeviceIsTheComponentsOwnError();
    void faultReasonNamesDeviceAndCause();
    void closedPortFaults();
};

void TestSerialPortAdapter::settingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("design value") << "9600,n,8,1" << true;
    QTest::newRow("portprobe letters") << "14400,M,7,2" << true;
    // A UART has one and a half stop bits only with 5 data bits; elsewhere 1.5 would be 1.
    QTest::newRow("1.5 stop bits with 5 data bits") << "1200,S,5,1.5" << true;
    QTest::newRow("1.5 stop bits with 7 data bits") << "14400,M,7,1.5" << false;
    QTest::newRow("two stop bits") << "1200,E,5,2" << true;
    QTest::newRow("four data bits") << "9600,N,4,1" << false;
    QTest::newRow("no parity letter") << "9600,,8,1" << false;
    QTest::newRow("words") << "fast,n,8,1" << false;
    QTest::newRow("negative baud") << "-9600,n,8,1" << false;
    QTest::newRow("three fields") << "9600,n,8" << false;
    QTest::newRow("odd stop bits") << "9600,n,8,3" << false;
}

void TestSerialPortAdapter::settingsText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    SerialPortAdapter port([](int) { return QString(); });
    const PortStatus status = port.setSettings(text);
    QCOMPARE(status.ok(), accepted);
    QCOMPARE(port.settings(), accepted ? text : QString("9600,n,8,1"));
    if (!accepted)
        QCOMPARE(status.fault, PortFault::Other);
}

void TestSerialPortAdapter::missingDeviceIsTheComponentsOwnError()
{
    SerialPortAdapter port([](int n) { return n == 2 ? QString("/dev/does-not-exist") : QString(); });
    port.setCommPort(2);
    PortStatus status = port.open();
    QCOMPARE(status.fault, PortFault::Unavailable);
    QCOMPARE(status.source, QString("MSComm1"));
    QVERIFY(!port.isOpen());
    port.setCommPort(3); // mapped to nothing
    QCOMPARE(port.open().fault, PortFault::Unavailable);
}

void TestSerialPortAdapter::faultReasonNamesDeviceAndCause()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.txt");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {"/dev/does-not-exist", "设备/dev/does-not-exist不存在"},
        {plain, "设备" + plain + "不是串口设备"},
        {"/dev/null", "设备/dev/null不是串口设备"},
    };
    for (const auto &c : cases) {
        SerialPortAdapter port([&c](int) { return c.path; });
        const PortStatus status = port.open();
        QVERIFY2(!status.ok(), qPrintable(c.path));
        QCOMPARE(status.reason, c.reason);
        QVERIFY(!port.isOpen());
    }
    SerialPortAdapter unmapped([](int) { return QString(); });
    QCOMPARE(unmapped.open().reason, QString("没有对应的设备"));
}

void TestSerialPortAdapter::closedPortFaults()
{
    SerialPortAdapter port([](int) { return QString(); });
    QVERIFY(!port.discardBuffers());
    QVERIFY(!port.output("$01AD04\r"));
    QVERIFY(!port.input().has_value());
    QCOMPARE(port.waitForInput(10), WaitResult::Failed);
}

QTEST_GUILESS_MAIN(TestSerialPortAdapter)
#include "tst_serialportadapter.moc"
