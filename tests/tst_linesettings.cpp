// The line settings as a value: the settings text it is made from and given back as, and the
// transmitters' line at a typed rate.
#include "linesettings.h"

#include <QTest>

using Parity = LineSettings::Parity;
using StopBits = LineSettings::StopBits;

// Qt Test runs a slot named like a test plus _data first and then runs the test once for each row
// it made. The test fetches the values by column name, so a renamed column has to change in both
// functions.
class TestLineSettings : public QObject
{
    Q_OBJECT
private slots:
    void fromText_data();
    void fromText();
    void transmitterAtTypedRate_data();
    void transmitterAtTypedRate();
};

void TestLineSettings::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("baud");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<StopBits>("stopBits");
    QTest::addColumn<QString>("canonical"); // text() of the value made

    // Streams the columns in the order they were added above. The order matters, because the value
    // types have to match the column types one by one.
    auto accept = [](const char *name, const char *text, int baud, Parity parity, int bits,
                     StopBits stop, const char *canonical) {
        QTest::newRow(name) << text << true << baud << parity << bits << stop << canonical;
    };
    // A row has to fill the later columns too, so zeros and defaults stand in them. fromText()
    // returns before it fetches them.
    auto refuse = [](const char *name, const char *text) {
        QTest::newRow(name) << text << false << 0 << Parity::None << 0 << StopBits::One << "";
    };
    accept("design value", "9600,n,8,1", 9600, Parity::None, 8, StopBits::One, "9600,n,8,1");
    // Capital parity letters are read, but text() gives the small letter back: "14400,M,7,2"
    // becomes "14400,m,7,2".
    accept("portprobe letters", "14400,M,7,2", 14400, Parity::Mark, 7, StopBits::Two,
           "14400,m,7,2");
    accept("even", "4800,E,8,1", 4800, Parity::Even, 8, StopBits::One, "4800,e,8,1");
    accept("odd", "300,o,6,2", 300, Parity::Odd, 6, StopBits::Two, "300,o,6,2");
    // A UART has one and a half stop bits only with 5 data bits; elsewhere 1.5 would be 1.
    accept("1.5 stop bits with 5 data bits", "1200,S,5,1.5", 1200, Parity::Space, 5,
           StopBits::OneAndHalf, "1200,s,5,1.5");
    // Spaces before and after a field are dropped, also at both ends of the text, and do not come
    // back in text().
    accept("spaces around the fields", " 19200 , N , 8 , 1 ", 19200, Parity::None, 8, StopBits::One,
           "19200,n,8,1");
    refuse("1.5 stop bits with 7 data bits", "14400,M,7,1.5");
    // The accepted rows cover 5 to 8 data bits; 4 and 9 lie just outside on either side.
    refuse("four data bits", "9600,N,4,1");
    refuse("nine data bits", "9600,N,9,1");
    refuse("no parity letter", "9600,,8,1");
    refuse("parity word", "9600,none,8,1");
    refuse("unknown parity", "9600,x,8,1");
    refuse("words", "fast,n,8,1");
    refuse("negative baud", "-9600,n,8,1");
    refuse("zero baud", "0,n,8,1");
    refuse("empty", "");
    // The text has exactly four fields: a missing one is not filled in, and a fifth one is not
    // ignored.
    refuse("three fields", "9600,n,8");
    refuse("five fields", "9600,n,8,1,0");
    refuse("odd stop bits", "9600,n,8,3");
}

void TestLineSettings::fromText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const std::optional<LineSettings> line = LineSettings::fromText(text);
    QCOMPARE(line.has_value(), accepted);
    // A refused text leaves the optional empty, so line-> below would be undefined behaviour.
    if (!accepted) return;
    QFETCH(int, baud);
    QFETCH(Parity, parity);
    QFETCH(int, dataBits);
    QFETCH(StopBits, stopBits);
    QFETCH(QString, canonical);
    QCOMPARE(line->baud, baud);
    QCOMPARE(line->parity, parity);
    QCOMPARE(line->dataBits, dataBits);
    QCOMPARE(line->stopBits, stopBits);
    // The four text fields say nothing about a handshake, so a line made from text has to come out
    // with none.
    QCOMPARE(line->handshake, LineSettings::Handshake::None);
    QVERIFY(line->isValid());
    QCOMPARE(line->text(), canonical);
    // The text given back makes the same value again.
    QVERIFY(LineSettings::fromText(line->text()) == line);
}

void TestLineSettings::transmitterAtTypedRate_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("baud"); // 0: refused
    QTest::newRow("list rate") << "9600" << 9600;
    QTest::newRow("rate not in the list") << "38400" << 38400;
    QTest::newRow("spaces") << " 1200 " << 1200;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("letters") << "fast" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-2400" << 0;
    // A comma would shift the fields behind it: "96,00" followed by ",n,8,1" has five fields, and
    // the whole settings text in the next row gives seven.
    QTest::newRow("a comma inside") << "96,00" << 0;
    QTest::newRow("a whole settings text") << "9600,n,8,1" << 0;
    QTest::newRow("fraction") << "9600.5" << 0;
}

// The last check holds for refused rows too, since two empty optionals compare equal: both ways of
// making the line have to refuse the same input.
void TestLineSettings::transmitterAtTypedRate()
{
    QFETCH(QString, typed);
    QFETCH(int, baud);
    const std::optional<LineSettings> line = LineSettings::transmitterAt(typed);
    QCOMPARE(line.has_value(), baud > 0);
    if (line) QVERIFY(*line == LineSettings::transmitter(baud));
    if (line) QCOMPARE(line->text(), QString::number(baud) + ",n,8,1");
    // A typed rate is taken as the rate field of the settings text would be.
    QVERIFY(line == LineSettings::fromText(typed + ",n,8,1"));
}

// Needs no display: the guiless main creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_linesettings.moc"
