// Port addresses, the Telnet COM-PORT-OPTION codec, the link chosen for each mapping and the
// port listing's stable names: plain functions, no server needed.
#include "networkseriallink.h"
#include "portaddress.h"
#include "portlisting.h"
#include "portwatcher.h"
#include "rfc2217.h"
#include "routingseriallink.h"
#include "serialportadapter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Rfc2217;

// QTest runs the private slots in declaration order, and a slot ending in _data fills the table
// for the slot of the same name. Each test builds its own decoder, link or watcher, so no state
// passes from one to the next.
class TestNetLink : public QObject
{
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void commandsOnTheWire();
    void decoderSplitsDataFromOptionTraffic_data();
    void decoderSplitsDataFromOptionTraffic();
    void decoderAnswersUnknownOptionsOnce();
    void routingFollowsTheMapping();
    void byIdNamesPointAtTheirDevices();
    void watcherReportsChangesOfMappedDevicesOnly();
};

// The enum travels through a test table column as a meta-type, so addColumn and QFETCH need it
// declared.
Q_DECLARE_METATYPE(PortAddress::Kind)

static QByteArray bytes(std::initializer_list<int> values)
{
    // Built from integers rather than a string literal, so zero bytes survive and 255 becomes the
    // single byte 0xFF.
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

void TestNetLink::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PortAddress::Kind>("kind");
    // For Invalid rows this column is not compared; those rows only require a non-empty error
    // text.
    QTest::addColumn<QString>("where"); // device, or host:port
    using K = PortAddress::Kind;
    QTest::newRow("device") << "/dev/ttyUSB0" << K::Device << "/dev/ttyUSB0";
    QTest::newRow("by-id, spaces trimmed")
        << " /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 " << K::Device
        << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
    QTest::newRow("raw tcp") << "tcp://192.168.1.20:4001" << K::RawTcp << "192.168.1.20:4001";
    QTest::newRow("rfc2217, scheme in capitals")
        << "RFC2217://bus-server:2217" << K::Rfc2217 << "bus-server:2217";
    // The brackets only fence off the address in the text. The parsed host is the bare ::1, which
    // joined with the port reads ::1:7000.
    QTest::newRow("ipv6") << "rfc2217://[::1]:7000" << K::Rfc2217 << "::1:7000";
    QTest::newRow("trailing slash") << "tcp://host:1/" << K::RawTcp << "host:1";
    QTest::newRow("empty") << "" << K::Invalid << "";
    QTest::newRow("no port") << "tcp://host" << K::Invalid << "";
    QTest::newRow("port 0") << "tcp://host:0" << K::Invalid << "";
    // Valid ports run from 1 to 65535, so this is the first value past the upper end, as port 0 is
    // just below the lower one.
    QTest::newRow("port too big") << "rfc2217://host:65536" << K::Invalid << "";
    QTest::newRow("no host") << "rfc2217://:2217" << K::Invalid << "";
    // A lone trailing slash is accepted above, but anything after it makes the address invalid
    // instead of being ignored.
    QTest::newRow("a path") << "tcp://host:23/dev/ttyS0" << K::Invalid << "";
    QTest::newRow("unknown scheme") << "telnet://host:23" << K::Invalid << "";
}

void TestNetLink::addresses()
{
    QFETCH(QString, text);
    QFETCH(PortAddress::Kind, kind);
    QFETCH(QString, where);
    const PortAddress a = PortAddress::parse(text);
    QCOMPARE(a.kind, kind);
    if (kind == PortAddress::Kind::Device)
        QCOMPARE(a.device, where);
    else if (kind != PortAddress::Kind::Invalid)
        QCOMPARE(a.host + ':' + QString::number(a.port), where);
    else
        QVERIFY(!a.error.isEmpty());
    QCOMPARE(a.isNetwork(),
             kind == PortAddress::Kind::RawTcp || kind == PortAddress::Kind::Rfc2217);
}

void TestNetLink::commandsOnTheWire()
{
    // 19200 = 0x00004B00, big-endian.
    QCOMPARE(setBaudRate(19200), bytes({255, 250, 44, 1, 0, 0, 0x4B, 0, 255, 240}));
    // A value byte 0xFF is doubled inside the subnegotiation.
    QCOMPARE(setBaudRate(0xFF), bytes({255, 250, 44, 1, 0, 0, 0, 255, 255, 255, 240}));
    // The first 3 after option 44 is the parity command, the second is the value for even parity.
    QCOMPARE(setByte(SetParity, ParityEven), bytes({255, 250, 44, 3, 3, 255, 240}));
    QCOMPARE(negotiate(Will, ComPort), bytes({255, 251, 44}));
    // Only 0xFF needs escaping. The closing CR goes out as it is, with no NUL added after it.
    QCOMPARE(escapeData(QByteArray("$01TY\r")), QByteArray("$01TY\r"));
    QCOMPARE(escapeData(bytes({'a', 255, 'b'})), bytes({'a', 255, 255, 'b'}));
}

void TestNetLink::decoderSplitsDataFromOptionTraffic_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // as the socket delivers them
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("ackedBaud");                                            // -1: none
    // The server answers with the client's command number plus 100, so 101 acknowledges command 1.
    // The rate is four big-endian bytes: 0x2580 is 9600.
    const QByteArray ack = bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}); // 9600
    QTest::newRow("plain reply") << QList<QByteArray>{"*01OK12\r"} << QByteArray("*01OK12\r") << -1;
    QTest::newRow("ack between data")
        << QList<QByteArray>{"*01" + ack + "OK\r"} << QByteArray("*01OK\r") << 9600;
    // A socket may cut the stream anywhere, so the decoder has to carry its state from one feed to
    // the next. Here ten pieces of one byte each still make one acknowledgement and yield no data.
    QTest::newRow("ack split at every byte") << [&] {
        QList<QByteArray> out;
        for (char c : ack)
            out << QByteArray(1, c);
        return out;
    }() << QByteArray() << 9600;
    // The cut falls between the two 0xFF bytes: the first must be held back until the next piece
    // shows that it is data and not the start of a command.
    QTest::newRow("escaped 0xFF in data")
        << QList<QByteArray>{bytes({'x', 255}), bytes({255, 'y'})} << bytes({'x', 255, 'y'}) << -1;
    // Outside binary mode Telnet sends a bare CR as CR NUL, so the NUL is padding and not part of
    // the reply.
    QTest::newRow("CR NUL padding dropped without binary")
        << QList<QByteArray>{bytes({'a', '\r', 0, 'b'})} << QByteArray("a\rb") << -1;
    // The leading 255, 251, 0 is the server's WILL BINARY; from then on a NUL after CR is real
    // data.
    QTest::newRow("NUL kept when the server sends binary")
        << QList<QByteArray>{bytes({255, 251, 0, '\r', 0})} << bytes({'\r', 0}) << -1;
    QTest::newRow("one-byte commands vanish")
        << QList<QByteArray>{bytes({'a', 255, 241, 'b', 255, 249})} << QByteArray("ab") << -1;
}

void TestNetLink::decoderSplitsDataFromOptionTraffic()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, data);
    QFETCH(int, ackedBaud);
    Decoder decoder;
    QByteArray got;
    // All pieces of a row go through the same decoder, and only the joined output is compared, not
    // what each single feed returns.
    for (const QByteArray &piece : pieces)
        got += decoder.feed(piece).data;
    QCOMPARE(got, data);
    // The lookup takes the client's command number, although the answer on the wire carries that
    // number plus 100.
    const auto ack = decoder.acknowledged(SetBaudRate);
    QCOMPARE(ack.has_value(), ackedBaud >= 0);
    // Only the low two bytes are worked out, so a rate in the table must stay below 65536. For
    // 9600 they are 0x25 and 0x80.
    if (ack) QCOMPARE(*ack, bytes({0, 0, (ackedBaud >> 8) & 0xFF, ackedBaud & 0xFF}));
}

void TestNetLink::decoderAnswersUnknownOptionsOnce()
{
    Decoder decoder;
    // An empty optional means the server has not answered yet, which differs from a stored false,
    // its refusal.
    QVERIFY(!decoder.serverAccepts(ComPort));
    // The server's DO of the COM port and BINARY answer the client's WILL: no reply.
    Decoder::Result r = decoder.feed(bytes({255, 253, 44, 255, 253, 0}));
    QCOMPARE(r.reply, QByteArray());
    QCOMPARE(decoder.serverAccepts(ComPort), std::optional<bool>(true));
    // WILL ECHO and DO TERMINAL-TYPE are refused, each once however often they come.
    r = decoder.feed(bytes({255, 251, 1, 255, 253, 24, 255, 251, 1}));
    // WILL is refused with DONT (254) and DO with WONT (252). The second WILL ECHO in the same
    // piece adds nothing.
    QCOMPARE(r.reply, bytes({255, 254, 1, 255, 252, 24}));
    // The refusal is remembered across feeds as well, which keeps two ends from answering each
    // other endlessly.
    QCOMPARE(decoder.feed(bytes({255, 253, 24})).reply, QByteArray());
    // A server that refuses the COM port option says so.
    Decoder refusing;
    refusing.feed(bytes({255, 254, 44}));
    QCOMPARE(refusing.serverAccepts(ComPort), std::optional<bool>(false));
}

void TestNetLink::routingFollowsTheMapping()
{
    QCOMPARE(dynamic_cast<SerialPortAdapter *>(createSerialLink("/dev/ttyUSB7").get()) != nullptr,
             true);
    auto raw = createSerialLink("tcp://127.0.0.1:9", {7, 100});
    auto *rawLink = dynamic_cast<NetworkSerialLink *>(raw.get());
    QVERIFY(rawLink);
    QCOMPARE(rawLink->protocol(), NetworkSerialLink::Protocol::RawTcp);
    // A raw TCP link has no way to carry line settings to the far end, so it reports them as
    // fixed.
    QVERIFY(rawLink->lineSettingsFixed());
    QCOMPARE(rawLink->extraTimeoutMs(), 7);
    auto telnet = createSerialLink("rfc2217://127.0.0.1:9");
    QCOMPARE(dynamic_cast<NetworkSerialLink *>(telnet.get())->protocol(),
             NetworkSerialLink::Protocol::Rfc2217);
    QCOMPARE(createSerialLink("/dev/ttyUSB7")->extraTimeoutMs(), 0);

    // The mapping is read at every open; settings and the port number follow it.
    QStringList map{"/nonexistent/ttyA", "tcp://nohost:0", "/nonexistent/ttyB",
                    "tcp://127.0.0.1:9"};
    // Port numbers count from 1 and the list from 0. The map is captured by reference, so later
    // edits to it reach the port without a new object.
    RoutingSerialLink port([&map](int n) { return map.value(n - 1); }, {5, 100});
    QVERIFY(port.setLine(LineSettings::transmitter(19200)).ok());
    QVERIFY(!port.setLine(LineSettings::transmitter(0)).ok()); // no rate: the line is kept
    // The rejected rate of 0 left the earlier 19200 setting in place.
    QCOMPARE(port.line().text(), QString("19200,n,8,1"));
    QCOMPARE(port.open().fault, PortFault::Unavailable);
    QCOMPARE(port.extraTimeoutMs(), 0);
    QVERIFY(!port.lineSettingsFixed());
    port.setCommPort(2);
    // Port 2 maps to an address with port number 0, which does not parse. It gives the same fault
    // as a missing device, so the message has to tell the user what is wrong.
    const PortStatus bad = port.open();
    QCOMPARE(bad.fault, PortFault::Unavailable);
    QVERIFY2(bad.message.contains("tcp://"), qPrintable(bad.message));
    port.setCommPort(4);
    // No open has succeeded here: the timeout and the fixed flag come from the mapped address
    // alone.
    QCOMPARE(port.extraTimeoutMs(), 5);
    QVERIFY(port.lineSettingsFixed());
    QCOMPARE(port.commPort(), 4);
    // The port number stays 4 and nothing is reopened, yet both answers below change with the
    // entry.
    map[3] = "/nonexistent/ttyC";
    QVERIFY(!port.lineSettingsFixed());
    QCOMPARE(port.extraTimeoutMs(), 0);
    // A closed port refuses the buffer members.
    QVERIFY(!port.isOpen());
    QVERIFY(!port.output("x"));
    QVERIFY(!port.input());
    // Failed, not a timeout: waiting on a closed port is an error rather than a quiet line.
    QCOMPARE(port.waitForInput(10), WaitResult::Failed);
}

void TestNetLink::byIdNamesPointAtTheirDevices()
{
    QTemporaryDir dir;
    QDir root(dir.path());
    QVERIFY(root.mkpath("dev/serial/by-id"));
    // Plain files stand in for devices. ttyUSB1 gets no link, so it must not appear in the result.
    for (const char *name : {"dev/ttyUSB0", "dev/ttyUSB1"}) {
        QFile f(root.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The relative target resolves from the link's own directory: two levels up from
    // dev/serial/by-id is dev.
    QVERIFY(QFile::link("../../ttyUSB0", root.filePath("dev/serial/by-id/usb-FTDI_A-if00-port0")));
    // This link dangles, since dev/gone is never created, and must be left out.
    QVERIFY(QFile::link(root.filePath("dev/gone"), root.filePath("dev/serial/by-id/usb-gone")));
    const QHash<QString, QString> names = byIdNames(root.filePath("dev/serial/by-id"));
    QCOMPARE(names.size(), 1);
    // The key is the canonical device path, so it matches even if the temporary directory is
    // itself reached through a symlink. The value is the link's path, unresolved.
    QCOMPARE(names.value(QFileInfo(root.filePath("dev/ttyUSB0")).canonicalFilePath()),
             root.filePath("dev/serial/by-id/usb-FTDI_A-if00-port0"));
    QVERIFY(byIdNames(root.filePath("nothing-here")).isEmpty());
}

// A device that goes and comes back is news; a path seen for the first time (a new mapping, or
// one mapped again after another) is taken as it is, and network ports are not looked at.
void TestNetLink::watcherReportsChangesOfMappedDevicesOnly()
{
    QTemporaryDir dir;
    const QString a = dir.filePath("ttyA");
    const QString b = dir.filePath("ttyB");
    // Opening for writing creates the file, and the temporary QFile closes it again at once.
    auto plugIn = [](const QString &path) { return QFile(path).open(QIODevice::WriteOnly); };
    QVERIFY(plugIn(a));
    QStringList mapping{"tcp://127.0.0.1:1", a, "", "rfc2217://127.0.0.1:2"};
    PortWatcher watcher([&mapping] { return mapping; });
    QSignalSpy gone(&watcher, &PortWatcher::deviceGone);
    QSignalSpy back(&watcher, &PortWatcher::deviceBack);
    auto events = [&gone, &back] { return gone.count() + back.count(); };

    // The first check only records that the device is present; without it the removal below would
    // have no earlier state to differ from.
    watcher.check();
    QCOMPARE(events(), 0);
    QVERIFY(QFile::remove(a));
    watcher.check();
    QCOMPARE(gone.count(), 1);
    // The signal carries the port number, counted from 1, and the path: list index 1 is port 2.
    QCOMPARE(gone.first(), QVariantList({2, a}));
    watcher.check();
    QCOMPARE(events(), 1); // reported once

    mapping[1] = b; // missing too, but new: no news
    watcher.check();
    QCOMPARE(events(), 1);
    QVERIFY(plugIn(b));
    watcher.check();
    QCOMPARE(back.count(), 1);
    QCOMPARE(back.first(), QVariantList({2, b}));

    mapping[1] = a; // mapped again: its earlier state is not news either
    QVERIFY(plugIn(a));
    watcher.check();
    // One gone and one back so far. The watcher last saw this path missing, but its return under a
    // new mapping adds no event.
    QCOMPARE(events(), 2);
    mapping[2] = b; // the same device behind a second number: watched on its own
    // This check takes b as present for port 3. Were the file removed first, b would be new and
    // missing, and nothing would be reported.
    watcher.check();
    QVERIFY(QFile::remove(b));
    watcher.check();
    QCOMPARE(gone.count(), 2);
    QCOMPARE(gone.last(), QVariantList({3, b}));
    QCOMPARE(back.count(), 1);
}

// Creates a QCoreApplication without the GUI part, so the tests run without a display.
QTEST_GUILESS_MAIN(TestNetLink)
#include "tst_netlink.moc"
