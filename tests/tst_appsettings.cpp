/*
 * Checks how AppSettings turns an INI file into usable values and what it writes back as defaults.
 * Tests that need a file put it in a temporary folder, fill it as raw bytes or through QSettings,
 * and compare the fields that AppSettings::load returns. One rule runs through them: a missing or
 * unusable entry yields a default instead of a failure, and an unusable network timeout is also
 * noted in the problems list.
 */
#include "appsettings.h"

#include <QTemporaryDir>
#include <QTest>

class TestAppSettings : public QObject
{
    Q_OBJECT
private slots:
    void defaultsWrittenWithoutTheAccessCode();
    void nonsenseFallsBackToDefaults();
    void portsMapToDevices();
    void certificateIssuerFollowsTheWebAddress();
    void networkExtraTimeout_data();
    void networkExtraTimeout();
};

void TestAppSettings::defaultsWrittenWithoutTheAccessCode()
{
    QTemporaryDir dir;
    // QSettings finds the user's configuration folder through this variable, so it has to be set
    // before openSettings runs; otherwise the test would work on the real settings of whoever runs
    // it.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    {
        // The inner block ends before the text is read, since QSettings may hold changes back
        // until it syncs or is destroyed.
        auto file = openSettings("dialtrace");
        AppSettings::writeMissingDefaults(*file);
    }
    QFile written(dir.filePath("Vantor/dialtrace.conf"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY(text.contains("COM1=/dev/ttyS0"));
    QVERIFY(text.contains("Encoding=GBK"));
    QVERIFY(!text.contains("tamberlodge"));
    QVERIFY(!text.contains("ExtraTimeoutMs")); // a key for network ports only, read if present
    // The written text lacks the access code, yet load returns it: this default is supplied in
    // memory only.
    auto file = openSettings("dialtrace");
    QCOMPARE(AppSettings::load(*file).accessCode, QString("tamberlodge"));
    // portprobe keeps a file of its own
    QVERIFY(!QFile::exists(dir.filePath("Vantor/portprobe.conf")));
}

void TestAppSettings::nonsenseFallsBackToDefaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Empty COM2 and EditorPath values count as missing. The broken line and stray bytes must not
    // keep the parser from the service group after them.
    f.write("[files]\nEncoding=NO-SUCH-CODEPAGE\n[ports]\nCOM2=\n[editor]\nEditorPath=\n"
            "garbage line without equals\n\x01\x02\xff\n[service]\nAccessCode=Secret1\n");
    f.close();
    QSettings file(path, QSettings::IniFormat);
    const AppSettings s = AppSettings::load(file);
    QCOMPARE(s.encoding, QString("GBK"));
    QCOMPARE(s.portPaths.at(1), QString("/dev/ttyS1"));
    QCOMPARE(s.editorPath, QString("xdg-open"));
    QCOMPARE(s.accessCode, QString("Secret1"));
}

void TestAppSettings::portsMapToDevices()
{
    AppSettings s = AppSettings::defaults();
    s.portPaths[0] = "/dev/ttyUSB0";
    // Port numbers count from 1 and the list from 0, so port 4 reads index 3; 0 and 5 lie outside
    // and give an empty string.
    QCOMPARE(s.devicePathFor(1), QString("/dev/ttyUSB0"));
    QCOMPARE(s.devicePathFor(4), QString("/dev/ttyS3"));
    QCOMPARE(s.devicePathFor(0), QString());
    QCOMPARE(s.devicePathFor(5), QString());
}

void TestAppSettings::certificateIssuerFollowsTheWebAddress()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("issuer.conf");
    QSettings file(path, QSettings::IniFormat);
    file.setValue("maker/WebAddress", "www.example.cn");
    QCOMPARE(AppSettings::load(file).calibrationIssuer, QString("www.example.cn"));
    file.setValue("calibration/Issuer", "计量站 Example Lab");
    QCOMPARE(AppSettings::load(file).calibrationIssuer, QString("计量站 Example Lab"));
    QCOMPARE(AppSettings::load(file).webAddress, QString("www.example.cn"));
}

void TestAppSettings::networkExtraTimeout_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("extra");
    QTest::addColumn<bool>("replaced"); // the value was there and unusable: it is said
    QTest::newRow("absent") << QByteArray() << 20 << false;
    QTest::newRow("set") << QByteArray("ExtraTimeoutMs=150") << 150 << false;
    QTest::newRow("zero") << QByteArray("ExtraTimeoutMs=0") << 0 << false;
    QTest::newRow("a minute") << QByteArray("ExtraTimeoutMs=60000") << 60000 << false;
    // 60000 is the largest value accepted; one more falls back to 20 and adds one problem.
    QTest::newRow("over a minute") << QByteArray("ExtraTimeoutMs=60001") << 20 << true;
    QTest::newRow("negative") << QByteArray("ExtraTimeoutMs=-5") << 20 << true;
    QTest::newRow("not a number") << QByteArray("ExtraTimeoutMs=fast") << 20 << true;
}

void TestAppSettings::networkExtraTimeout()
{
    QFETCH(QByteArray, line);
    QFETCH(int, extra);
    QTemporaryDir dir;
    QFile f(dir.filePath("net.conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[network]\n" + line + "\n");
    f.close();
    QSettings file(f.fileName(), QSettings::IniFormat);
    const AppSettings s = AppSettings::load(file);
    QCOMPARE(s.networkExtraTimeoutMs, extra);
    QFETCH(bool, replaced);
    QCOMPARE(s.problems.size(), replaced ? 1 : 0);
    if (replaced)
        QVERIFY2(s.problems[0].contains(QString::fromLatin1(line)) && s.problems[0].contains("20"),
                 qPrintable(s.problems[0]));
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
