/*
 * Fills a ReadingCache by hand, serves it through a ModbusGateway on a loopback port and checks
 * what outside Modbus clients get back. Before each test init() builds a fresh cache and gateway;
 * the test then feeds the cache through sampleArrived() and pollFailed() and asks through
 * pymodbus() or mbpoll(), each a separate process, or through plain sockets. The age of cached
 * values follows m_clock, which the tests advance by hand, while the connection time-outs elapse
 * in real waiting. Tests that need other options replace the gateway and keep the cache.
 */
#include "commandset.h"
#include "coredoubles.h"
#include "modbusgateway.h"
#include "readingcache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <cmath>

// The gateway's registers as control systems read them: pymodbus and mbpoll, started by the
// test, against the gateway fed by the test with the poller's calls.
class TestGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void floatsAsMbpollReadsThem_data();
    void floatsAsMbpollReadsThem();
    void wholeBlockByBothFunctions();
    void refusedRequests_data();
    void refusedRequests();
    void statusAndAgeAfterAFailedPollThenStale();
    void garbageAndIdleClientsAreDroppedWhileAnotherReads();
    void fullSlotsMakeRoomForANewClient();
    void clientsInMidRequestKeepTheirSlots();
    void aConnectionMustAskWithinItsFirstRequestTime();

private:
    // Gives one result object per request, in the order asked, so callers compare the two sizes
    // before they index.
    QList<QJsonObject> pymodbus(const QJsonArray &requests);
    QByteArray mbpoll(const QStringList &arguments);

    // The cache is built on this clock and the gateway on the cache, so the declaration order
    // matters: members are destroyed in reverse, users before what they use.
    VirtualPacer m_clock;
    std::unique_ptr<ReadingCache> m_cache;
    std::unique_ptr<ModbusGateway> m_gateway;
};

namespace
{
// One entry of the helper's JSON list. Entries whose fc is a word instead of a number start a
// longer scenario in the helper and are built by hand in the tests below.
QJsonObject request(int fc, int unit, int start, int count)
{
    return {{"fc", fc}, {"unit", unit}, {"start", start}, {"count", count}};
}

// A set as the poller hands it over, for the model a type word names.
ReadingSet readings(int address, const QString &typeWord, const QStringList &values)
{
    const TypeWord type = decodeTypeWord(typeWord);
    // The address must be one fromNumber() accepts, because its result is dereferenced without a
    // test.
    const FoundTransmitter t =
        describedTransmitter(*BusAddress::fromNumber(address), BaudRate::B9600, type.model,
                             QString::number(type.channels), QStringLiteral("MPa"));
    TransmitterSample sample{t, {}, false};
    // The number of readings gathered so far is also the index of the next text, so values follow
    // the order of readingChannels(). A list that is too short gives null strings: {"----"} for a
    // two-channel model leaves the second channel without text.
    for (const Channel c : t.readingChannels())
        sample.readings << channelReading(c, values.value(sample.readings.size()), t.unit);
    return readingSetOf(sample, {});
}

float floatOf(const QJsonArray &registers, int at)
{
    // The first register is the high half. 0.5f is 0x3F000000, so it arrives as 0x3F00 and 0x0000.
    const auto bits = static_cast<std::uint32_t>(registers[at].toInt()) << 16 |
                      static_cast<std::uint32_t>(registers[at + 1].toInt());
    return std::bit_cast<float>(bits);
}
} // namespace

void TestGateway::init()
{
    m_clock.now = std::chrono::hours(1);
    // Ten seconds is the age limit the stale test works against: values 9.9 s old are still
    // served, at 10.1 s the unit is refused.
    m_cache =
        std::make_unique<ReadingCache>(QList<int>{1, 5, 7, 8}, std::chrono::seconds(10), m_clock);
    // A two-channel pressure model, a two-channel temperature model, one whose reply is not
    // a number; 7 never answers.
    m_cache->sampleArrived(readings(1, "Q21_0110", {"+0.812", "+0.500"}));
    m_cache->sampleArrived(readings(5, "T5000111", {"+120.5", "23.46", "+080.2", "-4"}));
    m_cache->sampleArrived(readings(8, "Q21_0110", {"----"}));
    ModbusGateway::Options options;
    // Port 0 lets the system choose a free port, so parallel runs do not collide; boundPort() then
    // tells the clients where to connect.
    options.port = QStringLiteral("0");
    // Short enough to run out within the 3 s for which the garbage test's client stays idle.
    options.idleTimeout = std::chrono::seconds(1);
    m_gateway = std::make_unique<ModbusGateway>(*m_cache, options);
    // start() returns an error text on failure and an empty optional on success, hence the negated
    // checks here and below.
    const auto error = m_gateway->start();
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QVERIFY(m_gateway->boundPort() > 0);
}

void TestGateway::cleanup()
{
    // The gateway holds a reference to the cache, so it has to go first.
    m_gateway.reset();
    m_cache.reset();
}

QList<QJsonObject> TestGateway::pymodbus(const QJsonArray &requests)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(MODBUS_CLIENT), QString::number(m_gateway->boundPort()),
             QString::fromUtf8(QJsonDocument(requests).toJson(QJsonDocument::Compact))});
    // Waiting blocks this thread without running its event loop, so the tests work only with a
    // gateway that answers independently of that loop. A helper that hangs is killed after 30 s
    // and yields too few results.
    if (!p.waitForFinished(30000)) p.kill();
    QList<QJsonObject> results;
    // The helper prints one JSON object per line; the empty piece after the last newline is
    // skipped.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) results << QJsonDocument::fromJson(line).object();
    if (results.size() != requests.size()) qWarning() << p.readAllStandardError();
    return results;
}

QByteArray TestGateway::mbpoll(const QStringList &arguments)
{
    QProcess p;
    // -1 polls once instead of repeating, and -0 counts references from zero, so the printed
    // indexes equal the register offsets.
    p.start(QStringLiteral("mbpoll"),
            QStringList{"-m", "tcp", "-p", QString::number(m_gateway->boundPort()), "-1", "-0"} +
                arguments + QStringList{"127.0.0.1"});
    if (!p.waitForFinished(30000)) p.kill();
    // Both streams are returned so that a failed check shows mbpoll's own error message too.
    return p.readAllStandardOutput() + p.readAllStandardError();
}

void TestGateway::floatsAsMbpollReadsThem_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("lines");
    // A float takes two registers, so the four values print at 0, 2, 4 and 6. The pressure model
    // has no value for the second and fourth, which must read as NaN and not as zero.
    QTest::newRow("pressure, input registers")
        << 1 << "3:float" << QStringList{"[0]: \t0.812", "[2]: \tnan", "[4]: \t0.5", "[6]: \tnan"};
    QTest::newRow("temperature, holding registers")
        << 5 << "4:float"
        << QStringList{"[0]: \t120.5", "[2]: \t23.46", "[4]: \t80.2", "[6]: \t-4"};
    QTest::newRow("reply not a number") << 8 << "3:float" << QStringList{"[0]: \tnan"};
}

void TestGateway::floatsAsMbpollReadsThem()
{
    QFETCH(int, unit);
    QFETCH(QString, type);
    QFETCH(QStringList, lines);
    // Four floats, high word first (-B), so eight registers are read from 0.
    const QByteArray out =
        mbpoll({"-a", QString::number(unit), "-t", type, "-B", "-r", "0", "-c", "4"});
    for (const QString &line : lines)
        QVERIFY2(out.contains(line.toUtf8()), out);
}

void TestGateway::wholeBlockByBothFunctions()
{
    // The failure comes before a good sample, so the status returns to 0 while the failure stays
    // counted. With the sample from init() that makes two answered and one failed.
    m_cache->pollFailed(1, false);
    m_cache->sampleArrived(readings(1, "Q21_0110", {"+0.812", "+0.500"}));
    // The age register counts tenths of a second and drops the rest: 2345 ms reads as 23.
    m_clock.now += std::chrono::milliseconds(2345);
    const auto results =
        pymodbus({request(4, 1, 0, 14), request(3, 1, 0, 14), request(4, 5, 8, 6)});
    QCOMPARE(results.size(), 3);
    const QJsonArray input = results[0]["registers"].toArray();
    QCOMPARE(input.size(), 14);
    // Equality holds for the age as well, since the virtual clock stands still between the two
    // requests.
    QCOMPARE(results[1]["registers"].toArray(), input);
    QCOMPARE(floatOf(input, 0), 0.812f);
    QVERIFY(std::isnan(floatOf(input, 2)));
    QCOMPARE(floatOf(input, 4), 0.5f);
    QCOMPARE(input[8].toInt(), 0);  // answered every channel
    QCOMPARE(input[9].toInt(), 23); // 2.345 s
    QCOMPARE(input[10].toInt(), 0);
    QCOMPARE(input[11].toInt(), 2); // two polls answered
    QCOMPARE(input[12].toInt(), 0);
    QCOMPARE(input[13].toInt(), 1); // one failed
    // A range inside the block starts where it was asked.
    QCOMPARE(results[2]["registers"].toArray(), (QJsonArray{0, 23, 0, 1, 0, 0}));
}

void TestGateway::refusedRequests_data()
{
    QTest::addColumn<int>("fc");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("code");
    // Standard Modbus exception codes: 0x0B for a target that does not respond, 0x02 for an
    // illegal data address, 0x01 for an illegal function. The block is registers 0 to 13, so 12
    // with a count of 3 runs one past it and a start of 14 is already outside.
    QTest::newRow("unit not polled") << 4 << 9 << 0 << 14 << 0x0B;
    QTest::newRow("unit never answered") << 3 << 7 << 0 << 2 << 0x0B;
    QTest::newRow("past the last register") << 4 << 1 << 12 << 3 << 0x02;
    QTest::newRow("starts past the block") << 3 << 1 << 14 << 1 << 0x02;
    QTest::newRow("write one register") << 6 << 1 << 0 << 1 << 0x01;
    QTest::newRow("write registers") << 16 << 1 << 0 << 2 << 0x01;
    QTest::newRow("read coils") << 1 << 1 << 0 << 1 << 0x01;
    QTest::newRow("read exception status") << 7 << 1 << 0 << 0 << 0x01;
    QTest::newRow("diagnostics") << 8 << 1 << 0 << 0 << 0x01;
    QTest::newRow("report server id") << 0x11 << 1 << 0 << 0 << 0x01;
    QTest::newRow("device identification") << 0x2B << 1 << 0 << 0 << 0x01;
}

void TestGateway::refusedRequests()
{
    QFETCH(int, fc);
    QFETCH(int, unit);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(int, code);
    const auto results = pymodbus({request(fc, unit, start, count), request(4, 1, 0, 1)});
    QCOMPARE(results.size(), 2);
    // A reply without an exception gives -1, which matches no expected code, so an answered
    // request cannot pass as a refused one.
    QCOMPARE(results[0]["exception"].toInt(-1), code);
    // The connection stays usable after a refusal.
    QCOMPARE(results[1]["registers"].toArray().size(), 1);
}

void TestGateway::statusAndAgeAfterAFailedPollThenStale()
{
    // The second argument marks the failure as a checksum error, which the counter check below
    // relies on.
    m_cache->pollFailed(5, true);
    m_clock.now += std::chrono::milliseconds(9900);
    auto results = pymodbus({request(4, 5, 0, 14)});
    QCOMPARE(results.size(), 1);
    const QJsonArray r = results[0]["registers"].toArray();
    QCOMPARE(r[8].toInt(), 1);  // the latest poll failed
    QCOMPARE(r[9].toInt(), 99); // the last good values' age
    QCOMPARE(floatOf(r, 2), 23.46f);
    QCOMPARE(r[13].toInt(), 1);
    QCOMPARE(m_cache->transmitter(5)->counters.checksumErrors, 1u);

    // 9.9 s plus 0.2 s is 10.1 s since the last good sample, past the 10 s limit. The failed poll
    // did not renew the age.
    m_clock.now += std::chrono::milliseconds(200);
    results = pymodbus({request(4, 5, 0, 14)});
    QCOMPARE(results[0]["exception"].toInt(-1), 0x0B);

    // One good sample brings the unit back, with status 0 and age 0 because the clock has not
    // moved since.
    m_cache->sampleArrived(readings(5, "T5000111", {"+121.0", "23.50", "+080.2", "-4"}));
    results = pymodbus({request(4, 5, 8, 2)});
    QCOMPARE(results[0]["registers"].toArray(), (QJsonArray{0, 0}));
}

void TestGateway::garbageAndIdleClientsAreDroppedWhileAnotherReads()
{
    QJsonObject r{{"fc", "garbage"}, {"unit", 1}, {"repeat", 200}, {"idle_wait", 3.0}};
    const auto results = pymodbus({r});
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0]["reads"].toInt(), 200);
    QVERIFY(results[0]["garbage_dropped"].toBool());
    QVERIFY(results[0]["idle_dropped"].toBool());
    QVERIFY(results[0]["after"].toBool());
}

void TestGateway::fullSlotsMakeRoomForANewClient()
{
    // 32 connections that never ask, then 32 that each ask once and fall silent: every slot is
    // taken, yet a control system that comes now is answered at once.
    // The default time-outs: none of the silent ones leaves by itself during the test.
    m_gateway.reset();
    ModbusGateway::Options options;
    options.port = QStringLiteral("0");
    // The counts below are worked out for 32 slots, so a changed default is reported here first.
    QCOMPARE(options.maxClients, 32);
    m_gateway = std::make_unique<ModbusGateway>(*m_cache, options);
    QVERIFY(!m_gateway->start());
    const QJsonObject r{{"fc", "flood"}, {"unit", 1}, {"idle", 32}, {"chatty", 32}};
    const auto results = pymodbus({r});
    QCOMPARE(results.size(), 1);
    QVERIFY(results[0]["answered"].toBool());
    QVERIFY2(results[0]["seconds"].toDouble() < 1.0,
             qPrintable(QString::number(results[0]["seconds"].toDouble())));
    // The silent ones went first, the longest idle first.
    QCOMPARE(results[0]["idle_closed"].toInt(), 32);
    // The helper's own connection, 32 idle, 32 chatty and the reader: 66 for 32 slots.
    const ModbusGateway::ClientCounts counts = m_gateway->takeCounts();
    // 66 connections less 32 slots is 34, of which 32 are the ones that never asked.
    QCOMPARE(counts.evicted, 34u);
    QCOMPARE(counts.refused, 0u);
    // takeCounts() also clears the counts, so a second call starts from zero.
    QCOMPARE(m_gateway->takeCounts().evicted, 0u);
}

void TestGateway::clientsInMidRequestKeepTheirSlots()
{
    m_gateway.reset();
    ModbusGateway::Options options;
    options.port = QStringLiteral("0");
    options.frameTimeout = std::chrono::seconds(5); // room for the helper to finish its frames
    m_gateway = std::make_unique<ModbusGateway>(*m_cache, options);
    QVERIFY(!m_gateway->start());
    const QJsonObject r{{"fc", "mid_request"}, {"unit", 1}, {"count", 32}};
    const auto results = pymodbus({r});
    QCOMPARE(results.size(), 1);
    QVERIFY(results[0]["newcomer_closed"].toBool());
    QCOMPARE(results[0]["answered"].toInt(), 32);
    const ModbusGateway::ClientCounts counts = m_gateway->takeCounts();
    // The helper's own connection, 32 in mid-request and the newcomer make 34 for 32 slots. One
    // idle connection can be evicted; the newcomer then finds only clients in mid-request and is
    // refused.
    QCOMPARE(counts.refused, 1u);
    QCOMPARE(counts.evicted, 1u); // the helper's own idle connection
}

void TestGateway::aConnectionMustAskWithinItsFirstRequestTime()
{
    m_gateway.reset();
    ModbusGateway::Options options;
    options.port = QStringLiteral("0");
    // Far below the 3 s allowed for the silent socket to be dropped, and the only time-out changed
    // from its default.
    options.firstRequestTimeout = std::chrono::milliseconds(300);
    m_gateway = std::make_unique<ModbusGateway>(*m_cache, options);
    QVERIFY(!m_gateway->start());
    QTcpSocket silent, asking;
    for (QTcpSocket *s : {&silent, &asking}) {
        s->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_gateway->boundPort()));
        QVERIFY(s->waitForConnected(2000));
    }
    // One read of unit 1's status register: it has asked, so the idle time-out (60 s) holds.
    asking.write(QByteArray::fromHex("000100000006010400080001"));
    QVERIFY(asking.waitForReadyRead(2000));
    // The reply repeats transaction 1, then gives length 5, unit 1, function 4, two data bytes and
    // the status value 0.
    QCOMPARE(asking.readAll().toHex(), QByteArray("00010000000501040200") + "00");
    QVERIFY(silent.waitForDisconnected(3000));
    // The silent socket's limit has run out by now, so the asking one has outlived the same limit.
    QCOMPARE(asking.state(), QAbstractSocket::ConnectedState);
    asking.write(QByteArray::fromHex("000200000006010400080001"));
    QVERIFY(asking.waitForReadyRead(2000));
    // The first two bytes are the transaction number, enough to show that the second request was
    // answered.
    QCOMPARE(asking.readAll().left(2).toHex(), QByteArray("0002"));
}

// No widgets are used, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
