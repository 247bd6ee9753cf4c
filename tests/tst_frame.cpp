/*
 * Checks how request frames are put together and how reply frames are judged, with literal bytes
 * as the expected result in nearly all rows. A request is the text from the dollar sign on,
 * followed by a checksum of what comes after the dollar and a carriage return. A reply starts with
 * a star and two address characters, and only an accepted one yields data. Enum values travel
 * through the data tables as int and are cast back in the test functions.
 */
#include "frame.h"

#include <QTest>

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void buildFrame_data();
    void buildFrame();
    void checkReply_data();
    void checkReply();
    void addressRequest();
};

void TestFrame::buildFrame_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("frame");
    const int x = int(ChecksumKind::Xor), s = int(ChecksumKind::Sum);
    // The dollar is left out of the checksum: the codes of 0, 1, T and Y combine by xor to 0x0C,
    // written as two upper-case digits with a leading zero.
    QTest::newRow("TY read") << QByteArray("$01TY") << x << QByteArray("$01TY0C\r");
    QTest::newRow("AD read") << QByteArray("$01AD") << x << QByteArray("$01AD04\r");
    // The same text added up: 0x30 + 0x31 + 0x41 + 0x44 = 0xE6.
    QTest::newRow("AD sum") << QByteArray("$01AD") << s << QByteArray("$01ADE6\r");
    QTest::newRow("xor below 16 gets a leading zero")
        << QByteArray("$0") << x << QByteArray("$030\r");
    // Nothing follows the dollar, so the checksum is zero: two digits for xor, a single one for
    // the sum in the next row.
    QTest::newRow("dollar alone xor") << QByteArray("$") << x << QByteArray("$00\r");
    QTest::newRow("dollar alone sum") << QByteArray("$") << s << QByteArray("$0\r");
    // The expected literal is split because a hex escape takes in all hex digits that follow;
    // joined, the 5 would become part of the escape.
    QTest::newRow("sum below 16 is one digit") << QByteArray("$\x05") << s
                                               << QByteArray("$\x05"
                                                             "5\r");
    // The checksum comes from checksumText() here, so this row proves that the two functions
    // agree, not the digits themselves.
    QTest::newRow("trim write") << QByteArray("$01ZF+0012") << x
                                << QByteArray("$01ZF+0012") + checksumText("01ZF+0012") + "\r";
}

void TestFrame::buildFrame()
{
    QFETCH(QByteArray, request);
    QFETCH(int, kind);
    QFETCH(QByteArray, frame);
    // The leading :: is needed, because the test slot of the same name hides the free function.
    QCOMPARE(::buildFrame(request, ChecksumKind(kind)), frame);
}

void TestFrame::checkReply_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("lastMustBeCr");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QByteArray>("data");
    const int x = int(ChecksumKind::Xor), s = int(ChecksumKind::Sum);
    using V = ReplyVerdict;
    // 01OK gives 0x05 by xor. The data is what lies between the address and the checksum.
    QTest::newRow("OK reply") << QByteArray("*01OK05\r") << x << true << int(V::Ok)
                              << QByteArray("OK");
    QTest::newRow("address data") << QByteArray("*010100\r") << x << true << int(V::Ok)
                                  << QByteArray("01");
    // The address in the reply is not compared with anything; a caller that cares must do so
    // itself.
    QTest::newRow("other address accepted")
        << QByteArray("*02OK06\r") << x << true << int(V::Ok) << QByteArray("OK");
    QTest::newRow("no data") << QByteArray("*0101\r") << x << true << int(V::Ok) << QByteArray("");
    QTest::newRow("nothing") << QByteArray("") << x << true << int(V::NoTerminator) << QByteArray();
    QTest::newRow("no CR") << QByteArray("*01OK05") << x << true << int(V::NoTerminator)
                           << QByteArray();
    QTest::newRow("trailing noise")
        << QByteArray("*01OK05\rxx") << x << true << int(V::BadFraming) << QByteArray();
    QTest::newRow("noise before star")
        << QByteArray("x*01OK05\r") << x << true << int(V::BadFraming) << QByteArray();
    // 01J gives 0x4B, and the digits are compared as text, so 4b does not match 4B.
    QTest::newRow("lower-case checksum")
        << QByteArray("*01J4b\r") << x << true << int(V::BadChecksum) << QByteArray();
    QTest::newRow("wrong checksum")
        << QByteArray("*01OK06\r") << x << true << int(V::BadChecksum) << QByteArray();
    // The overrange mark counts only directly after the address and with its sign; without the
    // sign, two rows down, it passes as ordinary data.
    QTest::newRow("plus over") << QByteArray("*01+@OVER") + checksumText("01+@OVER") + "\r" << x
                               << true << int(V::Over) << QByteArray();
    QTest::newRow("minus over") << QByteArray("*01-@OVER") + checksumText("01-@OVER") + "\r" << x
                                << true << int(V::Over) << QByteArray();
    QTest::newRow("over inside data passes")
        << QByteArray("*01@OVER") + checksumText("01@OVER") + "\r" << x << true << int(V::Ok)
        << QByteArray("@OVER");
    QTest::newRow("star and CR only")
        << QByteArray("*\r") << x << true << int(V::Fault) << QByteArray();
    // Too short to hold more than a checksum: the verdict is Fault although 01 does not match the
    // empty text, so length is judged first.
    QTest::newRow("two characters")
        << QByteArray("*01\r") << x << true << int(V::Fault) << QByteArray();
    QTest::newRow("three characters mismatch")
        << QByteArray("*1AB\r") << x << true << int(V::BadChecksum) << QByteArray();
    // The single character 1 has the code 0x31, so the checksum matches, but a two-character
    // address is lacking. With a wrong checksum, as in the row above, that verdict wins.
    QTest::newRow("three characters match")
        << QByteArray("*131\r") << x << true << int(V::Fault) << QByteArray();
    QTest::newRow("sum kind") << QByteArray("*01OKFB\r") << s << true << int(V::Ok)
                              << QByteArray("OK");
    QTest::newRow("xor reply under sum")
        << QByteArray("*01OK05\r") << s << true << int(V::BadChecksum) << QByteArray();
    // The lenient mode drops the last character whatever it is. Here the carriage return then
    // stays, and the checksum is looked for in the 5 and the return.
    QTest::newRow("last char dropped when lenient")
        << QByteArray("*01OK05\rX") << x << false << int(V::BadChecksum) << QByteArray();
    QTest::newRow("lenient with CR last")
        << QByteArray("*01OK05\r") << x << false << int(V::Ok) << QByteArray("OK");
}

void TestFrame::checkReply()
{
    QFETCH(QByteArray, received);
    QFETCH(int, kind);
    QFETCH(bool, lastMustBeCr);
    QFETCH(int, verdict);
    QFETCH(QByteArray, data);
    const ReplyCheck check = ::checkReply(received, {ChecksumKind(kind), lastMustBeCr});
    QCOMPARE(int(check.verdict), verdict);
    // The data column matters for accepted replies alone; in the other rows it is a filler.
    if (check.verdict == ReplyVerdict::Ok) QCOMPARE(check.data, data);
}

void TestFrame::addressRequest()
{
    // A checksum may follow the command, but the address needs two digits and the command upper
    // case.
    QVERIFY(isAddressRequest("$01AD"));
    QVERIFY(isAddressRequest("$05AD07"));
    QVERIFY(!isAddressRequest("$01ad"));
    QVERIFY(!isAddressRequest("$7AD"));
    QVERIFY(!isAddressRequest("$01TY"));
}

// Plain byte functions need no application object.
QTEST_APPLESS_MAIN(TestFrame)
#include "tst_frame.moc"
