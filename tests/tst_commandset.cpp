/*
 * Checks the plain functions that decode a transmitter's type word, translate its codes and build
 * request strings. Type words run from a table: typeWord_data() fills the rows and Qt Test calls
 * typeWord() once for each. The other slots compare fixed inputs with literal results, so they
 * share no state and need no order.
 */
#include "commandset.h"

#include <QTest>

class TestCommandSet : public QObject
{
    Q_OBJECT
private slots:
    void typeWord_data();
    void typeWord();
    void codes();
    void channels();
    void requests();
};

void TestCommandSet::typeWord_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("channels");
    QTest::newRow("Q21 two channels") << "Q21_0110"
                                      << "KVQ21"
                                      << "表压"
                                      << "4-20mADC" << 2;
    // Three extra leading characters change none of the four results, so the codes cannot be
    // counted from the left end of the whole word.
    QTest::newRow("longer prefix") << "XYZQ21_0110"
                                   << "KVQ21"
                                   << "表压"
                                   << "4-20mADC" << 2;
    QTest::newRow("no output") << "Q35E3000"
                               << "KVQ35E"
                               << "差压"
                               << "" << 1;
    QTest::newRow("T580 unknown codes") << "T5809990"
                                        << "KVT580"
                                        << "???"
                                        << "???" << 1;
    QTest::newRow("other model") << "Z1231500"
                                 << "Z123"
                                 << "密封表压"
                                 << "1-5VDC" << 1;
    QTest::newRow("Q35S") << "Q35S2400"
                          << "KVQ35SL"
                          << "绝压"
                          << "0-5VDC" << 1;
    // Too short to hold any codes, so the word itself is kept as the model.
    QTest::newRow("short word") << "T5"
                                << "T5"
                                << "???"
                                << "???" << 1;
    QTest::newRow("empty") << ""
                           << ""
                           << "???"
                           << "???" << 1;
}

void TestCommandSet::typeWord()
{
    QFETCH(QString, data);
    const TypeWord word = decodeTypeWord(data);
    // The quoted name must match a column in typeWord_data(); QTEST takes the expected value from
    // the current row.
    QTEST(word.model, "model");
    QTEST(word.pressureKind, "kind");
    QTEST(word.signal, "signal");
    QTEST(word.channels, "channels");
}

void TestCommandSet::codes()
{
    QCOMPARE(unitText("0"), QString("kPa"));
    QCOMPARE(unitText("5"), QString("mbar"));
    QCOMPARE(unitText("7"), QString("???"));
    // The whole text counts as the code: "12" must not pass as "1".
    QCOMPARE(unitText("12"), QString("???"));
    QCOMPARE(baudList().at(3), QString("9600"));
    QCOMPARE(baudCode("19200"), 4);
    QCOMPARE(baudCode("14400"), -1);
    QCOMPARE(numberLayoutFor(1), QString("000.0"));
    QCOMPARE(numberLayoutFor(3), QString("0.000"));
    // The layout has four digits in all, so 3 places give "0.000", while 4 cannot fit and fall
    // back to no point.
    QCOMPARE(numberLayoutFor(4), QString("0000"));
    QCOMPARE(limitPatternItems().at(0),
             QString("下限\u3000\u3000下限\u3000\u3000下限\u3000\u3000下限\u3000\u3000下限"));
    QCOMPARE(limitPatternItems().at(3),
             QString("上限\u3000\u3000上限\u3000\u3000上限\u3000\u3000下限\u3000\u3000下限"));
    QCOMPARE(subDisplayItems().at(5), QString("显示第五限位值"));
    QCOMPARE(familyOf("KVQ35SL"), ModelFamily::Pressure);
    QCOMPARE(familyOf("KVT550"), ModelFamily::Temperature);
    QCOMPARE(familyOf("Z123"), ModelFamily::Other);
    QVERIFY(answersAddress("0912", "09"));
    // The address must lead the reply; "09" at its end does not count.
    QVERIFY(!answersAddress("1009", "09"));
    QVERIFY(!answersAddress("0", "09"));
    QVERIFY(isBadTypeWord(""));
    QVERIFY(isBadTypeWord("+@oVeR"));
    QVERIFY(!isBadTypeWord("Q21_0110"));
}

void TestCommandSet::channels()
{
    // The one mapping of request codes to channels, both ways, and nothing else maps.
    const QList<std::pair<const char *, QString>> words = {
        {"RP0", "P1"}, {"RT0", "T1"}, {"RP1", "P2"}, {"RT1", "T2"}};
    for (const auto &[code, name] : words) {
        const std::optional<Channel> c = channelOfCode(QString::fromLatin1(code));
        // A failure returns from the slot here, so the dereferences below never meet an empty
        // optional.
        QVERIFY2(c, code);
        QCOMPARE(channelName(*c), name);
        QCOMPARE(requestCode(*c), QString::fromLatin1(code));
        QCOMPARE(isTemperature(*c), name.startsWith(u'T'));
    }
    // Matching is exact: lower case, a missing index and an index past 1 are all refused.
    for (const char *other : {"RP", "RP2", "rp0", "TY", ""})
        QVERIFY2(!channelOfCode(QString::fromLatin1(other)), other);
    QCOMPARE(channelHeading(Channel::P2, "05", "MPa"), QString("05(P2)MPa"));
    // A temperature channel ignores the unit passed in and shows ℃.
    QCOMPARE(channelHeading(Channel::T1, "05", "MPa"), QString("05(T1)℃"));
    // The order asked, by family and channel count; the codes follow it.
    QCOMPARE(readingChannels("KVT580", "2"),
             (QList<Channel>{Channel::P1, Channel::T1, Channel::P2, Channel::T2}));
    QCOMPARE(readingChannels("KVQ21", "2"), (QList<Channel>{Channel::P1, Channel::P2}));
    // A model of neither known family is asked for P1 only, even with a channel count of "2".
    QCOMPARE(readingChannels("Z123", "2"), QList<Channel>{Channel::P1});
    QCOMPARE(readingCommands("KVT580", "1"), (QStringList{"RP0", "RT0"}));
}

void TestCommandSet::requests()
{
    QCOMPARE(request("01", "TY"), QString("$01TY"));
    QCOMPARE(request("05", "AD", "07"), QString("$05AD07"));
    QCOMPARE(request("03", "BD", "3"), QString("$03BD3"));
    QCOMPARE(twoDigits(7), QString("07"));
    QCOMPARE(twoDigits(42), QString("42"));
}

QTEST_APPLESS_MAIN(TestCommandSet)
#include "tst_commandset.moc"
