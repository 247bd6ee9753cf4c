// Sparkplug B and discovery messages: the payloads as the Eclipse Tahu library (npm
// sparkplug-payload, run with node) decodes them, the edge node against a real mosquitto, and
// the discovery messages' fields.
#include "bussimulator.h"
#include "discovery.h"
#include "patrolpublishing.h"
#include "samplereadings.h"
#include "simtransmitters.h"
#include "sparkplugpayload.h"
#include "sparkplugpublishing.h"
#include "testbroker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <csignal>
#include <mutex>

using namespace std::chrono_literals;

namespace
{

// Runs the Tahu library through tests/support/spdecode.js.
class Tahu
{
public:
    // Each payload decoded, as {"topic", "payload"} (or {"topic", "error"}).
    static QList<QJsonObject> decode(const std::vector<std::pair<QByteArray, QByteArray>> &messages)
    {
        // One line goes in per message: the topic, a tab, then the payload in base64. Base64 holds
        // neither tabs nor line breaks, so a binary payload cannot break the framing. One node
        // process decodes the whole batch, which is why callers pass all their messages at once.
        QByteArray input;
        for (const auto &[topic, payload] : messages)
            input += topic + '\t' + payload.toBase64() + '\n';
        QList<QJsonObject> out;
        // The output ends with a line break, so split() yields an empty last piece. Without the
        // check it would become an extra empty object, and the size comparisons in the tests would
        // be off by one.
        for (const QByteArray &line : run({}, input).split('\n'))
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        return out;
    }
    static QJsonObject decodeOne(const QByteArray &payload)
    {
        const QList<QJsonObject> all = decode({{QByteArrayLiteral("t"), payload}});
        return all.isEmpty() ? QJsonObject() : all.first().value(u"payload").toObject();
    }
    // A payload as the library encodes it from its JSON form.
    static QByteArray encode(const QJsonObject &payload)
    {
        // Compact JSON has no line breaks, so the payload reaches the script as a single line. The
        // answer is base64 text with a trailing newline, which trimmed() removes before decoding.
        // If node cannot be started the result is an empty array.
        return QByteArray::fromBase64(
            run({QStringLiteral("encode")},
                QJsonDocument(payload).toJson(QJsonDocument::Compact) + '\n')
                .trimmed());
    }

private:
    // Starts a fresh node process, feeds it the whole input and blocks until it ends or the time
    // is up. The words in `mode` follow the two paths: none for decoding, "encode" for the other
    // direction.
    static QByteArray run(const QStringList &mode, const QByteArray &input)
    {
        QProcess node;
        node.start(QStringLiteral("node"),
                   QStringList{QStringLiteral(SPDECODE), QStringLiteral(TAHU_MODULES)} + mode);
        // An empty result stands for a node that did not start. decode() then returns an empty
        // list, which the size checks in the tests report as a failure.
        if (!node.waitForStarted(10000)) return {};
        node.write(input);
        // Closing the channel gives the script its end of input. A script that reads to the end
        // would otherwise wait, and waitForFinished() would run into its 30 s limit.
        node.closeWriteChannel();
        node.waitForFinished(30000);
        const QByteArray err = node.readAllStandardError();
        // What the script writes to stderr goes to the test log as a warning. It does not fail the
        // test by itself, but it explains the missing or odd result that does.
        if (!err.isEmpty()) qWarning("node: %s", err.constData());
        return node.readAllStandardOutput();
    }
};

// The metric of that name in a decoded payload.
QJsonObject metric(const QJsonObject &payload, const QString &name)
{
    // The first metric of that name wins. If there is none the result is an empty object, so
    // chained calls such as value(u"value").toInt(-1) fall through to their default instead of
    // crashing.
    for (const QJsonValue &m : payload.value(u"metrics").toArray())
        if (m.toObject().value(u"name").toString() == name) return m.toObject();
    return {};
}

QStringList metricNames(const QJsonObject &payload)
{
    // Names keep the order of the payload, and duplicates stay in. Comparing this list with an
    // expected one therefore checks the order and the number of metrics too. A payload without
    // metrics gives an empty list.
    QStringList out;
    for (const QJsonValue &m : payload.value(u"metrics").toArray())
        out << m.toObject().value(u"name").toString();
    return out;
}

// A property of a metric as the library decodes a PropertySet: {"KEY": {"type", "value"}}.
QString propertyOf(const QJsonObject &metric, const QString &key)
{
    // Each missing step, be it the property set, the key or the value, turns into an empty object
    // or value, so an absent property reads as an empty string.
    return metric.value(u"properties").toObject().value(key).toObject().value(u"value").toString();
}

// The metrics are 32-bit floats that the library hands back as doubles, so 0.812 returns as
// roughly 0.81199998. Equality would fail. The tolerance lies far above that rounding for the
// values compared here and far below their last given digit.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-5;
}

// One received message decoded: its type (NBIRTH, DDATA, …), device ("" for the node) and payload.
struct Decoded {
    QString type;
    QString device;
    QJsonObject payload;
    // When the subscriber received the message, on the steady clock. Times of messages from one
    // subscriber can be subtracted from each other, and the rebirth and stall checks rely on that.
    std::chrono::steady_clock::time_point at;

    // -1 stands for a payload without seq, because 0 is a real number that each NBIRTH carries.
    int seq() const { return payload.value(u"seq").toInt(-1); }
    QJsonObject metricNamed(const QString &name) const { return metric(payload, name); }
};

// Decodes the messages in one run and pairs each result with its topic by position. For
// spBv1.0/plant/DDATA/edge1/07 level 2 is the type DDATA and level 4 the device 07. A node topic
// ends at level 3, and value(4) then yields an empty device.
QList<Decoded> decoded(const std::vector<TestSubscriber::Message> &messages)
{
    std::vector<std::pair<QByteArray, QByteArray>> raw;
    for (const auto &m : messages)
        raw.emplace_back(m.topic, m.payload);
    const QList<QJsonObject> all = Tahu::decode(raw);
    QList<Decoded> out;
    // The second bound covers a decoder that returned fewer objects than it was given. The list is
    // then shorter than the messages, and the loop does not read past the end of `all`.
    for (std::size_t i = 0; i < messages.size() && i < std::size_t(all.size()); ++i) {
        const QList<QByteArray> levels = messages[i].topic.split('/');
        out << Decoded{QString::fromUtf8(levels.value(2)), QString::fromUtf8(levels.value(4)),
                       all[int(i)].value(u"payload").toObject(), messages[i].at};
    }
    return out;
}

// seq runs without a gap from each NBIRTH on (NDEATH carries none).
void verifySeqFromEachBirth(const QList<Decoded> &all)
{
    // Starting at -1 makes the check fail if the list opens with a numbered message other than an
    // NBIRTH. QCOMPARE returns from this helper alone and marks the test as failed, so the tests
    // call it as their last step.
    int expectedSeq = -1;
    for (const Decoded &d : all) {
        if (d.type == QStringLiteral("NDEATH")) continue;
        if (d.type == QStringLiteral("NBIRTH")) expectedSeq = 0;
        QCOMPARE(d.seq(), expectedSeq);
        // The number is one byte wide: 254 is followed by 255, and 255 by 0.
        expectedSeq = (expectedSeq + 1) % 256;
    }
}

// Works on the topics alone and so needs no node process, which makes it cheap enough for the
// conditions that waitFor() evaluates. Topics with fewer than three levels give an empty type and
// do not count.
int countOf(const std::vector<TestSubscriber::Message> &messages, const QByteArray &type)
{
    int n = 0;
    for (const auto &m : messages)
        n += m.topic.split('/').value(2) == type;
    return n;
}

// The publisher's reports, which arrive on its own thread.
class Notices
{
public:
    // The returned function keeps a pointer to this object, so the Notices must outlive the
    // publisher that calls it. The tests declare it before the publisher, and it is destroyed
    // after it.
    SparkplugNode::Notice sink()
    {
        return [this](const QString &t) {
            std::lock_guard lock(m_mutex);
            m_list << t;
        };
    }
    // Returns a copy made under the lock, so the caller can walk through it while the publisher's
    // thread appends more.
    QStringList all() const
    {
        std::lock_guard lock(m_mutex);
        return m_list;
    }

private:
    // Mutable because all() is const and still has to lock.
    mutable std::mutex m_mutex;
    QStringList m_list;
};

// Checks the condition before the clock, so a condition that already holds succeeds even with no
// time left. msleep() blocks this thread without running its event loop. The condition must
// therefore change through another thread, as the connection state and the queue length of the
// publishers do.
template <typename T> bool waitUntil(T done, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QThread::msleep(10);
    }
    return true;
}

// Readings of the two test devices for sample number `n`: its number as 03's P1 and 05's P1.
QList<TransmitterSample> readingsFor(int n, bool withFive = true)
{
    // The sample number is written into P1 of both devices, which lets a test tell from any
    // received value which sample it belongs to. With n = 3 device 03 reports "3" MPa and device
    // 05 "3" kPa. T1 stays the same, and P2 of 05 is a text that is no number, so it must arrive
    // as null.
    QList<TestReading> out = {
        {3, QStringLiteral("P1"), QString::number(n), QStringLiteral("MPa")},
        {3, QStringLiteral("T1"), QStringLiteral("20.5"), QStringLiteral("℃")},
    };
    if (withFive) {
        out.push_back({5, QStringLiteral("P1"), QString::number(n), QStringLiteral("kPa")});
        out.push_back({5, QStringLiteral("P2"), QStringLiteral("----"), QStringLiteral("kPa")});
    }
    return transmitterSamples(out);
}

// A fixed time instead of the clock: the timestamps in the payloads can be computed from the
// sample number. sampleTime(2) is 1765000002000 ms, and a payload stamped with the time of sending
// would not match it.
const QDateTime sampleZero = QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC);

QDateTime sampleTime(int n)
{
    return sampleZero.addSecs(n);
}

// The channels listed here decide the metrics of the device's birth, in this order. This device
// has an identity text, VQ21-3, which shows up as the property Id in its birth and as the
// identifier in discovery. Its number 3 becomes 03 in topics.
const EdgeDevice pressureDevice{
    3,
    QStringLiteral("Q21_0110"),
    QStringLiteral("VQ21-3"),
    {{QStringLiteral("P1"), QStringLiteral("MPa")}, {QStringLiteral("T1"), QStringLiteral("℃")}}};

// The counterpart without an identity. Its P1 is in kPa where the other device's is in MPa, so
// properties that end up at the wrong device are noticed.
const EdgeDevice fiveDevice{
    5,
    QStringLiteral("Q21_0110"),
    QString(),
    {{QStringLiteral("P1"), QStringLiteral("kPa")}, {QStringLiteral("P2"), QStringLiteral("kPa")}}};

// The retained discovery configs under homeassistant/ as a hub finds them when it subscribes:
// topic → payload.
QMap<QString, QJsonObject> retainedConfigs(int brokerPort)
{
    // A new client stands for the hub. It ends after six messages (-C 6) or after five seconds (-W
    // 5), whichever comes first. With fewer configs on the broker the map simply stays smaller,
    // and the caller's size check reports it.
    QProcess hub;
    hub.start(QStringLiteral("mosquitto_sub"),
              {"-h", "127.0.0.1", "-p", QString::number(brokerPort), "-t", "homeassistant/#",
               "--retained-only", "-v", "-C", "6", "-W", "5"});
    hub.waitForFinished(10000);
    QMap<QString, QJsonObject> configs;
    for (const QByteArray &line : hub.readAllStandardOutput().split('\n')) {
        // With -v each line is the topic, a space and the payload. The config topics contain no
        // space, so the first one is the boundary, however many the JSON has. The blank piece
        // after the last line break gives -1 and is skipped.
        const int space = line.indexOf(' ');
        if (space > 0)
            configs.insert(QString::fromUtf8(line.left(space)),
                           QJsonDocument::fromJson(line.mid(space + 1)).object());
    }
    return configs;
}

// The six configs of the pressure transmitter 01 and the temperature transmitter 05 published
// under the topic prefix `prefix`.
void verifyDiscoveryConfigs(const QMap<QString, QJsonObject> &configs, const QString &prefix)
{
    // The channel key drives the other expected texts: "01_P1" gives the name "01 P1", the last
    // two topic levels "01/P1" and the device number "01". A caller must look at
    // QTest::currentTestFailed() afterwards, because a failed check leaves this function and not
    // the test.
    struct Expected {
        const char *channel;
        const char *unit;
        const char *deviceClass;
    };
    const Expected expected[] = {
        {"01_P1", "MPa", "pressure"}, {"01_P2", "MPa", "pressure"},
        {"05_P1", "kPa", "pressure"}, {"05_T1", "\u00b0C", "temperature"},
        {"05_P2", "kPa", "pressure"}, {"05_T2", "\u00b0C", "temperature"},
    };
    // With the prefix plant/bus-1 the node id is plant_bus_1, and the first config is expected
    // under the object id dialtrace_plant_bus_1_01_P1.
    const QString nodeId = discoveryNodeId(prefix);
    QCOMPARE(configs.size(), 6);
    for (const Expected &e : expected) {
        const QString channel = QString::fromLatin1(e.channel);
        const QString objectId = QStringLiteral("dialtrace_%1_%2").arg(nodeId, channel);
        const QJsonObject o =
            configs.value(QStringLiteral("homeassistant/sensor/%1/config").arg(objectId));
        QCOMPARE(o.value(u"unique_id").toString(), objectId);
        // replace() changes the string in place, hence the copy: `channel` is needed again
        // unchanged below.
        QCOMPARE(o.value(u"name").toString(), QString(channel).replace(u'_', u' '));
        QCOMPARE(o.value(u"state_topic").toString(),
                 prefix + u'/' + QString(channel).replace(u'_', u'/'));
        QCOMPARE(o.value(u"value_template").toString(), QStringLiteral("{{ value_json.value }}"));
        // The unit is read as UTF-8 and not as Latin-1 like the other texts, because the degree
        // sign takes two bytes in the table.
        QCOMPARE(o.value(u"unit_of_measurement").toString(), QString::fromUtf8(e.unit));
        QCOMPARE(o.value(u"device_class").toString(), QString::fromLatin1(e.deviceClass));
        QCOMPARE(o.value(u"state_class").toString(), QStringLiteral("measurement"));
        QCOMPARE(o.value(u"availability_topic").toString(), prefix + QStringLiteral("/status"));
        const QJsonObject device = o.value(u"device").toObject();
        QCOMPARE(device.value(u"manufacturer").toString(), QStringLiteral("Vantor"));
        // The channels of one transmitter share this identifier, for example plant_bus_1_01 for
        // both P1 and P2 of 01. A hub thereby groups them under one device.
        QCOMPARE(device.value(u"identifiers").toArray(),
                 QJsonArray{nodeId + u'_' + channel.left(2)});
        QVERIFY(!device.value(u"model").toString().isEmpty());
    }
}

} // namespace

// Three kinds of tests share this class: pure checks of payloads and names, an edge node or
// publisher running in this process against a broker, and dialtrace-cli as a child process with a
// simulated bus. The tests with a broker subscribe before the publishing side starts where they
// check the order of messages, so that the first ones are not missed.
class TestSparkplug : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for tests with data
    // once per row.
    void init();
    void cleanup();
    void payloadsAsTahuDecodesThem();
    void rebirthCommand_data();
    void rebirthCommand();
    void sparkplugName_data();
    void sparkplugName();

    void discoveryNodeId_data();
    void discoveryNodeId();
    void discoveryConfigPerChannel();
    void discoveryPrefix_data();
    void discoveryPrefix();
    void discoveryAgainAfterBrokerRestart();

    void birthsDataAndSeqAcrossTheWrap();
    void rebirthOnCommandWithinOneSecond();
    void rebirthBurstAndOversizedCommandsUnderLoad();
    void deviceDeathAndRebirth();
    void queuedSamplesGoOutHistoricalAfterBrokerRestart();

    void patrolPublishesDiscoveryBeforeTheFirstSample();
    void patrolAsEdgeNodeThroughSilenceAndKill();
    void patrolRefusesSparkplugAndDiscoveryMistakes_data();
    void patrolRefusesSparkplugAndDiscoveryMistakes();

    void serveAsEdgeNodeThroughSilence();
    void serveKeepsADeviceWithOneSilentChannelAlive();
    void servePublishesDiscoveryBeforeEachTransmittersReadings();

private:
    // The simulated bus as COM1 of dialtrace's settings.
    void writeBusSettings();
    // Hands back a process that has been started but perhaps is not running yet. Its owner must
    // keep it: destroying a QProcess kills the program, which also ends the child when a test
    // leaves early.
    std::unique_ptr<QProcess> startCli(const QStringList &arguments);
    // dialtrace-cli serve with `options` polling 01 and 05 of a simulated bus, publishing to a
    // broker of its own under `prefix`, with m_sub subscribed to `filter` before it starts.
    void startServe(const QString &prefix, const QString &filter, const QStringList &options);
    // Asks the running serve to end on its own terms and checks its exit code. The process object
    // stays in m_serve until cleanup().
    void stopServe();

    // The node of a patrol on the broker, with quick reconnects.
    std::unique_ptr<SparkplugPublishing> openNode(const TestBroker &broker, Notices &notices);

    // Declared first and so destroyed last: the broker, the bus and the child process are gone
    // before the folder they use is removed. It is shared by the tests of one run, and so file and
    // broker folder names below it must differ.
    QTemporaryDir m_home;
    // The data folder of the current test, set by init(). startCli() passes it on to the child
    // process, and startServe() puts its broker's folder below it.
    QString m_data;
    // Belongs to the tests that run dialtrace-cli. cleanup() leaves it in place, and the next
    // writeBusSettings() or startServe() replaces it with a fresh one.
    std::unique_ptr<BusSimulator> m_bus;
    // This and the next two are filled by startServe() alone. The other tests keep their broker
    // and subscriber as local variables.
    std::unique_ptr<TestBroker> m_broker;
    std::unique_ptr<TestSubscriber> m_sub;
    std::unique_ptr<QProcess> m_serve;
};

void TestSparkplug::init()
{
    // Each test its own data folder: no queue or bdSeq is left over from another test.
    static int n = 0;
    // The counter is static because it has to survive from one call to the next. The folders come
    // out as data1, data2 and so on, a new one for each data row as well. Expecting bdSeq 0 for a
    // first connection depends on this.
    m_data = m_home.filePath(QStringLiteral("data%1").arg(++n));
    // This covers publishers opened inside the test process. A child process gets the same folder
    // through startCli().
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
    // Qt builds its settings and data paths from these two names. They match the
    // Vantor/dialtrace.conf that writeBusSettings() writes.
    QCoreApplication::setApplicationName(QStringLiteral("dialtrace"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantor"));
}

std::unique_ptr<SparkplugPublishing> TestSparkplug::openNode(const TestBroker &broker,
                                                             Notices &notices)
{
    // Returns the node configured but not started, so a test can get its subscriber ready first
    // and then call start(). The name plant/edge1 leads to topics such as
    // spBv1.0/plant/NBIRTH/edge1. On an error the text goes to the log and the result is null,
    // which callers must check.
    SparkplugPublishing::Request request;
    request.url = broker.url(QStringLiteral("bus1"));
    request.name = QStringLiteral("plant/edge1");
    SparkplugOptions tuning;
    // Short pauses between connection attempts let the node find a restarted broker well within
    // the 5 to 10 s that the tests wait.
    tuning.reconnectMin = 50ms;
    tuning.reconnectMax = 200ms;
    auto opened = SparkplugPublishing::open(request, notices.sink(), tuning);
    if (auto *error = std::get_if<QString>(&opened)) {
        qWarning("%s", qPrintable(*error));
        return nullptr;
    }
    // open() returns either an error text or the publisher. The error was ruled out above, so this
    // std::get cannot throw, and ownership moves out of the variant to the caller.
    auto p = std::move(std::get<std::unique_ptr<SparkplugPublishing>>(opened));
    // The devices must be known before start(): the first connection then announces NBIRTH, DBIRTH
    // 03 and DBIRTH 05, in the order of this list. Those are the three messages that the tests
    // wait for before they send samples.
    p->node().setDevices({pressureDevice, fiveDevice});
    return p;
}

void TestSparkplug::payloadsAsTahuDecodesThem()
{
    // Milliseconds of this size lie far below 2^53, so a double holds them exactly and the
    // timestamps can be compared without a tolerance.
    const std::int64_t t = 1765000000123;
    // The node hands each device its own readings.
    const QList<ChannelReading> readings = channelReadings({
        {3, QStringLiteral("P1"), QStringLiteral("+0.812"), QStringLiteral("MPa")},
        {3, QStringLiteral("T1"), QStringLiteral("----"), QStringLiteral("℃")},
    });
    // T1 is empty text here and "----" above. Both are no number and must come out as null.
    const QList<ChannelReading> later = channelReadings({
        {3, QStringLiteral("P1"), QStringLiteral("-0.5"), QStringLiteral("MPa")},
        {3, QStringLiteral("T1"), QString(), QStringLiteral("℃")},
    });
    // The topics are mere labels here, and the results come back in the order of the input. The
    // numbers 0, 1, 255 and 0 cover both ends of the range of seq, and the last argument marks
    // just the DDATA as historical. nodeDeath() is used without sequenced(), which is why its
    // payload has no seq.
    const QList<QJsonObject> decoded = Tahu::decode({
        {"NBIRTH", *sparkplug::sequenced(sparkplug::nodeBirth(7, t), 0, false)},
        {"NDEATH", sparkplug::nodeDeath(7, t)},
        {"DBIRTH",
         *sparkplug::sequenced(sparkplug::deviceBirth(pressureDevice, readings, t), 1, false)},
        {"DDATA", *sparkplug::sequenced(sparkplug::deviceData(later, t + 1000), 255, true)},
        {"DDEATH", *sparkplug::sequenced(sparkplug::deviceDeath(t + 2000), 0, false)},
    });
    QCOMPARE(decoded.size(), 5);
    // The decoder answers a payload it cannot read with an "error" object. Printing the object
    // shows its reason instead of a bare failure.
    for (const QJsonObject &d : decoded)
        QVERIFY2(d.contains(u"payload"), QJsonDocument(d).toJson().constData());

    const QJsonObject nbirth = decoded[0].value(u"payload").toObject();
    // The default of -1 matters: with the usual default of 0 a payload that lacks seq would pass
    // for one that carries 0.
    QCOMPARE(nbirth.value(u"seq").toInt(-1), 0);
    QCOMPARE(nbirth.value(u"timestamp").toDouble(), double(t));
    QCOMPARE(metricNames(nbirth), QStringList({"bdSeq", "Node Control/Rebirth"}));
    QCOMPARE(metric(nbirth, "bdSeq").value(u"type").toString(), QStringLiteral("UInt64"));
    QCOMPARE(metric(nbirth, "bdSeq").value(u"value").toInt(), 7);
    QCOMPARE(metric(nbirth, "Node Control/Rebirth").value(u"type").toString(),
             QStringLiteral("Boolean"));
    // Compared as a JSON value and not through toBool(), which would turn a missing value into
    // false and let the check pass.
    QCOMPARE(metric(nbirth, "Node Control/Rebirth").value(u"value"), QJsonValue(false));

    // The death certificate has no seq: it is the will, registered before any message.
    const QJsonObject ndeath = decoded[1].value(u"payload").toObject();
    QVERIFY(!ndeath.contains(u"seq"));
    QCOMPARE(metricNames(ndeath), QStringList({"bdSeq"}));
    QCOMPARE(metric(ndeath, "bdSeq").value(u"type").toString(), QStringLiteral("UInt64"));
    QCOMPARE(metric(ndeath, "bdSeq").value(u"value").toInt(), 7);

    const QJsonObject dbirth = decoded[2].value(u"payload").toObject();
    QCOMPARE(dbirth.value(u"seq").toInt(-1), 1);
    QCOMPARE(metricNames(dbirth), QStringList({"P1", "T1"}));
    const QJsonObject p1 = metric(dbirth, "P1");
    QCOMPARE(p1.value(u"type").toString(), QStringLiteral("Float"));
    QVERIFY(near(p1.value(u"value").toDouble(), 0.812));
    QCOMPARE(p1.value(u"timestamp").toDouble(), double(t));
    QCOMPARE(propertyOf(p1, "Unit"), QStringLiteral("MPa"));
    QCOMPARE(propertyOf(p1, "Model"), QStringLiteral("Q21_0110"));
    QCOMPARE(propertyOf(p1, "Id"), QStringLiteral("VQ21-3"));
    const QJsonObject t1 = metric(dbirth, "T1");
    QCOMPARE(t1.value(u"type").toString(), QStringLiteral("Float"));
    QCOMPARE(propertyOf(t1, "Unit"), QString::fromUtf8("\u00b0C"));
    QVERIFY(t1.value(u"value").isNull()); // "----" is no number
    // A live reading may leave the flag out or set it to false, and both pass. The historical
    // readings further down have to carry an explicit true.
    QVERIFY(!p1.value(u"isHistorical").toBool());

    const QJsonObject ddata = decoded[3].value(u"payload").toObject();
    QCOMPARE(ddata.value(u"seq").toInt(-1), 255);
    QCOMPARE(metricNames(ddata), QStringList({"P1", "T1"}));
    QVERIFY(near(metric(ddata, "P1").value(u"value").toDouble(), -0.5));
    QCOMPARE(metric(ddata, "P1").value(u"timestamp").toDouble(), double(t + 1000));
    QVERIFY(metric(ddata, "T1").value(u"value").isNull());
    QCOMPARE(metric(ddata, "P1").value(u"isHistorical"), QJsonValue(true));
    QCOMPARE(metric(ddata, "T1").value(u"isHistorical"), QJsonValue(true));
    // Unit, Model and Id belong to the birth. Data messages leave them out.
    QVERIFY(metric(ddata, "P1").value(u"properties").toObject().isEmpty());

    const QJsonObject ddeath = decoded[4].value(u"payload").toObject();
    QCOMPARE(ddeath.value(u"seq").toInt(-1), 0);
    QCOMPARE(ddeath.value(u"timestamp").toDouble(), double(t + 2000));
    // A device death consists of the timestamp and the seq alone.
    QVERIFY(metricNames(ddeath).isEmpty());
}

void TestSparkplug::rebirthCommand_data()
{
    // The commands are encoded by the Tahu library and not by the code under test, so a misreading
    // shared by this program's own writer and reader cannot hide.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("rebirth");
    auto command = [](const QJsonArray &metrics) {
        return Tahu::encode(QJsonObject{{"timestamp", 5}, {"metrics", metrics}});
    };
    const QJsonObject rebirthTrue{
        {"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}};
    QTest::newRow("rebirth true") << command({rebirthTrue}) << true;
    QTest::newRow("rebirth false")
        << command({QJsonObject{
               {"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", false}}})
        << false;
    // The name decides: a Boolean true under another Node Control name must not cause a rebirth.
    QTest::newRow("another command")
        << command({QJsonObject{
               {"name", "Node Control/Next Server"}, {"type", "Boolean"}, {"value", true}}})
        << false;
    // The rebirth metric comes second here, so a reader that stops at the first metric fails this
    // row.
    QTest::newRow("rebirth among others")
        << command(
               {QJsonObject{{"name", "Node Control/Reboot"}, {"type", "Boolean"}, {"value", false}},
                rebirthTrue})
        << true;
    // A 1 of type Int32 does not count as true. The metric has to be a Boolean.
    QTest::newRow("rebirth as a number")
        << command({QJsonObject{{"name", "Node Control/Rebirth"}, {"type", "Int32"}, {"value", 1}}})
        << false;
    // Bytes that are no valid protobuf message must be refused quietly, since anybody on the
    // broker can publish to the command topic.
    QTest::newRow("not a payload") << QByteArrayLiteral("\xff\xff\xff garbage") << false;
    // Zero bytes are a valid protobuf message with no fields, hence a command without metrics, and
    // it asks for nothing.
    QTest::newRow("empty") << QByteArray() << false;
}

void TestSparkplug::rebirthCommand()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, rebirth);
    QCOMPARE(sparkplug::asksForRebirth(payload), rebirth);
}

void TestSparkplug::sparkplugName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("nbirth"); // empty when refused
    QTest::newRow("group and node") << "plant/edge1"
                                    << "spBv1.0/plant/NBIRTH/edge1";
    // A name is exactly two levels, neither of them empty. This row has one level, the next has
    // three, and the two after that leave one side blank.
    QTest::newRow("no node") << "plant"
                             << "";
    QTest::newRow("three levels") << "a/b/c"
                                  << "";
    QTest::newRow("empty group") << "/edge"
                                 << "";
    QTest::newRow("empty node") << "plant/"
                                << "";
    // MQTT reserves + and # for subscriptions and forbids them in a topic that is published to, so
    // a name with either could not be used.
    QTest::newRow("wildcard") << "plant/+"
                              << "";
    QTest::newRow("hash") << "pl#ant/e"
                          << "";
    QTest::newRow("space") << "my plant/e"
                           << "";
}

void TestSparkplug::sparkplugName()
{
    QFETCH(QString, text);
    QFETCH(QString, nbirth);
    const auto parsed = SparkplugName::parse(text);
    // A refused name comes back as an error text, and that text must quote what the user typed.
    if (nbirth.isEmpty()) {
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY(std::get<QString>(parsed).contains(text));
        return;
    }
    QVERIFY(std::holds_alternative<SparkplugName>(parsed));
    const SparkplugName n = std::get<SparkplugName>(parsed);
    // The message type goes between the group and the node, and the device number follows as a
    // last level padded to two digits: 7 becomes 07.
    QCOMPARE(QString::fromUtf8(n.nodeTopic("NBIRTH")), nbirth);
    QCOMPARE(n.deviceTopic("DDATA", 7), QByteArrayLiteral("spBv1.0/plant/DDATA/edge1/07"));
}

void TestSparkplug::discoveryNodeId_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("nodeId");
    // Letters, digits and the underscore stay as they are in these rows, and each other character
    // becomes one underscore. For "工厂/b" that makes three underscores and the b.
    QTest::newRow("levels and dash") << "plant/bus-1"
                                     << "plant_bus_1";
    QTest::newRow("kept as is") << "Plant_2"
                                << "Plant_2";
    QTest::newRow("han characters") << QStringLiteral("工厂/b") << "___b";
    // QString stores this character as two UTF-16 units. It still has to become one underscore, so
    // the conversion must go by character and not by unit.
    QTest::newRow("outside the BMP") << QStringLiteral("a\U0001F600b") << "a_b";
    QTest::newRow("dots and spaces") << "a.b c"
                                     << "a_b_c";
}

void TestSparkplug::discoveryNodeId()
{
    QFETCH(QString, prefix);
    QFETCH(QString, nodeId);
    // The leading :: is needed because this test slot has the same name as the function it tests
    // and would hide it.
    QCOMPARE(::discoveryNodeId(prefix), nodeId);
}

void TestSparkplug::discoveryConfigPerChannel()
{
    // Two devices with two channels each give four messages, in the order 01 P1, 01 P2, 03 P1, 03
    // T1. The first device has no identity and the second has one, which covers both ways of
    // forming the device identifier.
    const std::vector<EdgeDevice> devices = {
        {1,
         QStringLiteral("Q21_0110"),
         QString(),
         {{QStringLiteral("P1"), QStringLiteral("kPa")},
          {QStringLiteral("P2"), QStringLiteral("kPa")}}},
        pressureDevice,
    };
    const std::vector<MqttMessage> messages =
        discoveryMessages(QStringLiteral("homeassistant"), QStringLiteral("plant/bus-1"), devices);
    QCOMPARE(messages.size(), std::size_t(4));
    QCOMPARE(messages[0].topic,
             QByteArrayLiteral("homeassistant/sensor/dialtrace_plant_bus_1_01_P1/config"));
    QCOMPARE(messages[3].topic,
             QByteArrayLiteral("homeassistant/sensor/dialtrace_plant_bus_1_03_T1/config"));

    const QJsonObject p1 = QJsonDocument::fromJson(messages[0].payload).object();
    // The whole object is compared, so an extra or a missing key fails as much as a wrong value.
    // The order of the keys plays no part.
    const QJsonObject expected{
        {"name", "01 P1"},
        {"unique_id", "dialtrace_plant_bus_1_01_P1"},
        {"state_topic", "plant/bus-1/01/P1"},
        {"value_template", "{{ value_json.value }}"},
        {"unit_of_measurement", "kPa"},
        {"device_class", "pressure"},
        {"state_class", "measurement"},
        {"availability_topic", "plant/bus-1/status"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", QJsonObject{{"identifiers", QJsonArray{"plant_bus_1_01"}},
                               {"name", "01 Q21_0110"},
                               {"manufacturer", "Vantor"},
                               {"model", "Q21_0110"}}},
    };
    QCOMPARE(p1, expected);

    // A temperature: the degree sign and C, never the single character the record file uses;
    // a transmitter with an identity is known by it.
    const QJsonObject t1 = QJsonDocument::fromJson(messages[3].payload).object();
    // The check looks at the raw bytes, before any JSON decoding. The literal is in two pieces
    // because C is a hex digit: written together, the compiler would read it as part of the escape
    // \xb0.
    QVERIFY(messages[3].payload.contains("\xc2\xb0"
                                         "C"));
    // These three bytes are the UTF-8 form of ℃, the unit with which pressureDevice declares its
    // T1.
    QVERIFY(!messages[3].payload.contains("\xe2\x84\x83"));
    QCOMPARE(t1.value(u"unit_of_measurement").toString(), QString::fromUtf8("\u00b0C"));
    QCOMPARE(t1.value(u"device_class").toString(), QStringLiteral("temperature"));
    QCOMPARE(t1.value(u"device").toObject().value(u"identifiers").toArray(), QJsonArray{"VQ21-3"});
}

void TestSparkplug::discoveryPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix"); // empty when refused
    // Giving no prefix is not an error: the option may stand without a value, and the default
    // applies.
    QTest::newRow("default") << ""
                             << "homeassistant";
    QTest::newRow("own") << "hubs/discovery"
                         << "hubs/discovery";
    // The trailing slash is dropped because the topics add their own after the prefix. Kept, it
    // would create an empty level.
    QTest::newRow("trailing slash") << "hubs/"
                                    << "hubs";
    QTest::newRow("wildcard") << "hubs/+"
                              << "";
    QTest::newRow("leading slash") << "/hubs"
                                   << "";
}

void TestSparkplug::discoveryPrefix()
{
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    const auto parsed = parseDiscoveryPrefix(text);
    // Alternative 0 holds the accepted prefix and alternative 1 the error text. A refusal is
    // turned into an empty string so that it can be compared with the empty column of the row.
    QCOMPARE(parsed.index() == 0 ? std::get<0>(parsed) : QString(), prefix);
    if (prefix.isEmpty()) QVERIFY(std::get<1>(parsed).contains(text));
}

void TestSparkplug::birthsDataAndSeqAcrossTheWrap()
{
    TestBroker broker(m_home.filePath(QStringLiteral("b-wrap")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-wrap"), QStringLiteral("spBv1.0/#"),
                       false);
    // The subscription has to stand before the node starts, since the checks below expect NBIRTH
    // to be the first message received.
    QVERIFY(sub.waitSubscribed(5s));
    Notices notices;
    auto edge = openNode(broker, notices);
    QVERIFY(edge);
    edge->node().start();
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 3; }, 5s));

    // Two devices a sample: 280 DDATA after the three births, so seq wraps once.
    const int samples = 140;
    for (int n = 0; n < samples; ++n)
        QVERIFY(!edge->node().sample(sampleTime(n), readingsFor(n)));
    // Waits for all the data before stop() is called, so that the NDEATH can be expected as the
    // last message.
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 3 + 2 * samples; }, 10s));
    edge->node().stop();
    QVERIFY(sub.waitFor([](const auto &m) { return countOf(m, "NDEATH") == 1; }, 5s));

    const QList<Decoded> all = decoded(sub.messages());
    // Three births, 280 DDATA and one NDEATH: 284 messages.
    QCOMPARE(all.size(), 3 + 2 * samples + 1);
    QCOMPARE(all[0].type, QStringLiteral("NBIRTH"));
    QCOMPARE(all[0].seq(), 0);
    QCOMPARE(all[0].metricNamed("bdSeq").value(u"type").toString(), QStringLiteral("UInt64"));
    const int bdSeq = all[0].metricNamed("bdSeq").value(u"value").toInt(-1);
    QCOMPARE(bdSeq, 0); // the first connection of a new node
    QCOMPARE(all[0].metricNamed("Node Control/Rebirth").value(u"value"), QJsonValue(false));
    QCOMPARE(all[1].type, QStringLiteral("DBIRTH"));
    QCOMPARE(all[1].device, QStringLiteral("03"));
    QCOMPARE(metricNames(all[1].payload), QStringList({"P1", "T1"}));
    QCOMPARE(propertyOf(all[1].metricNamed("T1"), "Unit"), QString::fromUtf8("\u00b0C"));
    QCOMPARE(all[2].type, QStringLiteral("DBIRTH"));
    QCOMPARE(all[2].device, QStringLiteral("05"));
    QCOMPARE(metricNames(all[2].payload), QStringList({"P1", "P2"}));
    QCOMPARE(propertyOf(all[2].metricNamed("P2"), "Unit"), QStringLiteral("kPa"));

    // Births and data share one count. The 283 messages run from 0 to 255 and then from 0 to 26,
    // because 282 % 256 is 26. The NDEATH after them has no number and is left out of the loop.
    for (int i = 0; i < 3 + 2 * samples; ++i)
        QCOMPARE(all[i].seq(), i % 256);
    for (int n = 0; n < samples; ++n) {
        for (int k = 0; k < 2; ++k) {
            // Each sample takes two places after the three births, 03 first. For sample 5 the data
            // of 05 is at 3 + 10 + 1 = 14.
            const Decoded &d = all[3 + 2 * n + k];
            QCOMPARE(d.type, QStringLiteral("DDATA"));
            QCOMPARE(d.device, k == 0 ? QStringLiteral("03") : QStringLiteral("05"));
            // Each device gets its own readings of the sample, none of the other's.
            QCOMPARE(metricNames(d.payload),
                     k == 0 ? QStringList({"P1", "T1"}) : QStringList({"P1", "P2"}));
            const QJsonObject p1 = d.metricNamed("P1");
            // Whole numbers below 140 are exact in a 32-bit float, so no tolerance is needed.
            QCOMPARE(p1.value(u"value").toDouble(), double(n));
            QCOMPARE(p1.value(u"timestamp").toDouble(), double(sampleTime(n).toMSecsSinceEpoch()));
            QVERIFY(!p1.value(u"isHistorical").toBool());
        }
        // isNull() is true for a null that is really there and false for a missing metric, so P2
        // has to be sent even without a number.
        QVERIFY(all[3 + 2 * n + 1].metricNamed("P2").value(u"value").isNull());
    }
    // A stop on purpose also ends with the death certificate of this connection.
    QCOMPARE(all.last().type, QStringLiteral("NDEATH"));
    QCOMPARE(all.last().metricNamed("bdSeq").value(u"value").toInt(-1), bdSeq);
}

void TestSparkplug::rebirthOnCommandWithinOneSecond()
{
    TestBroker broker(m_home.filePath(QStringLiteral("b-rebirth")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    // The + lets the node's births, its data and the commands to it through. The # at the end also
    // matches the level above it, so topics that stop at edge1 arrive as well as those with a
    // device.
    TestSubscriber sub(broker.port(), QStringLiteral("sub-rebirth"),
                       QStringLiteral("spBv1.0/plant/+/edge1/#"), false);
    QVERIFY(sub.waitSubscribed(5s));
    Notices notices;
    auto edge = openNode(broker, notices);
    QVERIFY(edge);
    edge->node().start();
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 3; }, 5s));
    for (int n = 0; n < 3; ++n)
        edge->node().sample(sampleTime(n), readingsFor(n));
    // Three births and two DDATA for each of the three samples make nine.
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 9; }, 5s));

    // A command that writes false asks for nothing; the one that writes true is answered.
    auto command = [&](bool rebirth) {
        // The payload is binary, so it goes through a file that mosquitto_pub sends byte for byte.
        // On a command line a zero byte would cut it short.
        QFile file(m_home.filePath(QStringLiteral("ncmd-%1").arg(rebirth)));
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(Tahu::encode(
            QJsonObject{{"timestamp", 5},
                        {"metrics", QJsonArray{QJsonObject{{"name", "Node Control/Rebirth"},
                                                           {"type", "Boolean"},
                                                           {"value", rebirth}}}}}));
        file.close();
        return QProcess::execute(QStringLiteral("mosquitto_pub"),
                                 {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                                  "spBv1.0/plant/NCMD/edge1", "-f", file.fileName()}) == 0;
    };
    // The false command goes first. An answer to it would show up as an NBIRTH before the true
    // command or as one birth too many, and the checks below look for both.
    QVERIFY(command(false));
    QVERIFY(command(true));
    QVERIFY(sub.waitFor(
        [](const auto &m) { return countOf(m, "NBIRTH") >= 2 && countOf(m, "DBIRTH") >= 4; }, 5s));

    // The subscriber sees the command too: the answer is timed from its arrival there, so the
    // time mosquitto_pub takes to start does not count.
    QList<Decoded> all;
    std::optional<std::chrono::steady_clock::time_point> asked;
    // The commands are taken out of the list, since they are not the node's own messages and would
    // disturb the positions used below. The arrival of the true one is kept as the starting point
    // for the timing.
    for (const Decoded &d : decoded(sub.messages())) {
        if (d.type != QStringLiteral("NCMD")) {
            all << d;
        } else if (d.metricNamed("Node Control/Rebirth").value(u"value").toBool()) {
            asked = d.at;
        }
    }
    QVERIFY(asked);
    int births = 0;
    int at = -1;
    // `at` becomes the position of the second NBIRTH, the answer to the command. The count goes up
    // for NBIRTH alone, because && evaluates its right side only when the left side holds.
    for (int i = 0; i < all.size(); ++i)
        if (all[i].type == QStringLiteral("NBIRTH") && ++births == 2) at = i;
    QCOMPARE(births, 2);
    QVERIFY(at > 0);
    QVERIFY(all[at].at >= *asked);
    QVERIFY2(all[at].at - *asked < 1s, "the rebirth took a second or more");
    // The same connection, so the same bdSeq; seq starts again, the devices follow with the
    // values of the last sample.
    QCOMPARE(all[at].seq(), 0);
    // The two defaults differ on purpose: if bdSeq were missing from both births, -1 would not
    // equal -2 and the check would still fail.
    QCOMPARE(all[at].metricNamed("bdSeq").value(u"value").toInt(-1),
             all[0].metricNamed("bdSeq").value(u"value").toInt(-2));
    // Guards the two accesses that follow: the births of both devices must have arrived after the
    // NBIRTH.
    QVERIFY(at + 2 < all.size());
    QCOMPARE(all[at + 1].type + all[at + 1].device, QStringLiteral("DBIRTH03"));
    QCOMPARE(all[at + 2].type + all[at + 2].device, QStringLiteral("DBIRTH05"));
    QCOMPARE(all[at + 1].seq(), 1);
    QCOMPARE(all[at + 2].seq(), 2);
    // Samples 0, 1 and 2 were sent, so the last known P1 of both devices is 2.
    QCOMPARE(all[at + 1].metricNamed("P1").value(u"value").toDouble(), 2.0);
    QCOMPARE(all[at + 2].metricNamed("P1").value(u"value").toDouble(), 2.0);
}

void TestSparkplug::rebirthBurstAndOversizedCommandsUnderLoad()
{
    TestBroker broker(m_home.filePath(QStringLiteral("b-burst")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-burst"),
                       QStringLiteral("spBv1.0/plant/+/edge1/#"), false);
    QVERIFY(sub.waitSubscribed(5s));
    Notices notices;
    auto edge = openNode(broker, notices);
    QVERIFY(edge);
    edge->node().start();
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 3; }, 5s));

    // The node under load: a sample every 10 ms while the commands arrive.
    int n = 0;
    // `n` is raised after each sample, so it is the number of samples sent so far. qWait() runs
    // the event loop while it waits. The QProcess below needs that to notice its end, and with a
    // plain sleep its state would not change.
    const auto feedWhile = [&](const std::function<bool()> &going) {
        while (going()) {
            edge->node().sample(sampleTime(n), readingsFor(n));
            ++n;
            QTest::qWait(10);
        }
    };
    const auto feedFor = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        feedWhile([&] { return std::chrono::steady_clock::now() < until; });
    };
    // Sends the same file `times` times over one mosquitto_pub run and keeps the samples coming
    // until that program has ended. A failed QVERIFY in here leaves the lambda, not the test.
    const auto publish = [&](const QString &name, const QByteArray &payload, int times) {
        QFile file(m_home.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(payload);
        file.close();
        QProcess pub;
        pub.start(QStringLiteral("mosquitto_pub"),
                  {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                   "spBv1.0/plant/NCMD/edge1", "-f", file.fileName(), "--repeat",
                   QString::number(times)});
        QVERIFY(pub.waitForStarted());
        feedWhile([&] { return pub.state() != QProcess::NotRunning; });
        QCOMPARE(pub.exitCode(), 0);
    };

    publish(QStringLiteral("rebirth"),
            Tahu::encode(
                QJsonObject{{"timestamp", 5},
                            {"metrics", QJsonArray{QJsonObject{{"name", "Node Control/Rebirth"},
                                                               {"type", "Boolean"},
                                                               {"value", true}}}}}),
            1000);
    // A megabyte of empty metrics, five times: past the bound, dropped unread.
    QByteArray empties;
    // Two bytes, 524288 times over, make 1048576 bytes, well past the bound of 65536.
    // QByteArrayLiteral takes its length from the literal, so the zero byte is kept. An ordinary C
    // string would end in front of it.
    for (int i = 0; i < 512 * 1024; ++i)
        empties += QByteArrayLiteral("\x12\x00");
    publish(QStringLiteral("oversized"), empties, 5);
    // The oversized commands came after the burst: once they are told, the burst was read.
    const auto told = [&] {
        int k = 0;
        for (const QString &t : notices.all())
            k += t.contains(QStringLiteral("dropped unread"));
        return k;
    };
    // The limit on n keeps the loop from running forever if no notice arrives. The count of
    // notices checked further down then reports the failure.
    feedWhile([&] { return told() == 0 && n < 2000; });
    feedFor(300ms);
    // The requests that came while the first rebirth was a second old or less make one more,
    // and no other follows.
    const auto births = [&] { return countOf(sub.messages(), "NBIRTH"); };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Keeps the load on while waiting for the third NBIRTH, at most five seconds.
    feedWhile([&] { return births() < 3 && std::chrono::steady_clock::now() < deadline; });
    // Feeds on for longer than the one second between rebirths, so that an unwanted fourth NBIRTH
    // would have time to appear.
    feedFor(1500ms);
    // Samples are counted from 0, so the last one sent carries n - 1.
    const int last = n - 1;
    // The subscriber gets the commands as well: 1000 rebirths and 5 oversized ones. Each of the n
    // samples adds two DDATA, one per device. After this wait the list is complete for the checks.
    QVERIFY(sub.waitFor(
        [n](const auto &m) { return countOf(m, "NCMD") == 1005 && countOf(m, "DDATA") >= 2 * n; },
        10s));

    // The commands are dropped before decoding. They include five payloads of a megabyte each,
    // which would otherwise travel through the node process for nothing.
    std::vector<TestSubscriber::Message> ours;
    for (const auto &m : sub.messages())
        if (m.topic.split('/').value(2) != "NCMD") ours.push_back(m);
    // The connection's, the first request's and one for the other 999.
    QCOMPARE(countOf(ours, "NBIRTH"), 3);
    QCOMPARE(told(), 1); // said once, not five times
    QVERIFY2(notices.all().join('\n').contains(QStringLiteral("over 65536 bytes")),
             qPrintable(notices.all().join('\n')));
    // Every sample went out as data, the last one included, without a stall.
    const QList<Decoded> all = decoded(ours);
    // The gap is measured between DDATA of device 03 alone, because each sample produces one for
    // it. At a sample about every 10 ms, a gap of a second means that the commands held up the
    // data.
    std::optional<std::chrono::steady_clock::time_point> previous;
    std::chrono::steady_clock::duration longest{};
    int lastP1 = -1;
    for (const Decoded &d : all) {
        if (d.type != QStringLiteral("DDATA") || d.device != QStringLiteral("03")) continue;
        if (previous) longest = std::max(longest, d.at - *previous);
        previous = d.at;
        lastP1 = static_cast<int>(d.metricNamed("P1").value(u"value").toDouble());
    }
    QCOMPARE(lastP1, last);
    QVERIFY2(longest < 1s, "data stopped for a second or more");
    verifySeqFromEachBirth(all);
}

void TestSparkplug::deviceDeathAndRebirth()
{
    TestBroker broker(m_home.filePath(QStringLiteral("b-death")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-death"), QStringLiteral("spBv1.0/#"),
                       false);
    QVERIFY(sub.waitSubscribed(5s));
    Notices notices;
    auto edge = openNode(broker, notices);
    QVERIFY(edge);
    SparkplugNode &node = edge->node();
    node.start();
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 3; }, 5s));

    // Trace of what follows: sample 0 gives DDATA for both devices (seq 3 and 4), the failure
    // gives DDEATH 05 (5), sample 1 gives 03 alone (6), and sample 2 gives DDATA 03 (7) and, in
    // place of data, DBIRTH 05 (8).
    node.sample(sampleTime(0), readingsFor(0));
    node.transmitterFailed(5, sampleTime(1));
    node.transmitterFailed(5, sampleTime(1));   // told once
    node.sample(sampleTime(1), readingsFor(1)); // 05's readings of a failed sample are not sent
    // This call sends nothing yet. The birth goes out with the next sample, whose readings it
    // carries.
    node.transmitterAnswered(5);
    node.sample(sampleTime(2), readingsFor(2));
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 9; }, 5s));
    const QList<Decoded> all = decoded(sub.messages());
    QStringList seen;
    // The first three messages are the births at the start, so the list begins at seq 3.
    for (const Decoded &d : all.mid(3))
        seen << QStringLiteral("%1 %2 %3").arg(d.type, d.device).arg(d.seq());
    QCOMPARE(seen, QStringList({"DDATA 03 3", "DDATA 05 4", "DDEATH 05 5", "DDATA 03 6",
                                "DDATA 03 7", "DBIRTH 05 8"}));
    // The birth of a device that answers again carries its metrics, properties and readings.
    const Decoded &rebirth = all.last();
    // The subscriber waited for nine messages, and the last of them is the new birth of 05.
    QCOMPARE(metricNames(rebirth.payload), QStringList({"P1", "P2"}));
    QCOMPARE(rebirth.metricNamed("P1").value(u"value").toDouble(), 2.0);
    QCOMPARE(propertyOf(rebirth.metricNamed("P1"), "Unit"), QStringLiteral("kPa"));
    QCOMPARE(rebirth.metricNamed("P1").value(u"timestamp").toDouble(),
             double(sampleTime(2).toMSecsSinceEpoch()));
}

void TestSparkplug::queuedSamplesGoOutHistoricalAfterBrokerRestart()
{
    // The subscriber's session, with the QoS 0 data, survives the restart of the broker.
    TestBroker broker(m_home.filePath(QStringLiteral("b-restart")),
                      {QStringLiteral("queue_qos0_messages true")});
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-restart"), QStringLiteral("spBv1.0/#"),
                       true);
    QVERIFY(sub.waitSubscribed(5s));
    Notices notices;
    auto edge = openNode(broker, notices);
    QVERIFY(edge);
    SparkplugNode &node = edge->node();
    node.start();
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 3; }, 5s));
    for (int n = 0; n < 3; ++n)
        node.sample(sampleTime(n), readingsFor(n));
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 9; }, 5s));
    // The queue must be empty before the broker goes away. Anything left over would be replayed
    // later and upset the counts below.
    QVERIFY(waitUntil([&] { return node.queued() == 0; }, 5s));

    broker.stop();
    // Sampling before the node has noticed the loss could hand a message to the dying connection.
    // It would then be missing from the queue.
    QVERIFY(waitUntil([&] { return !node.connected(); }, 5s));
    // While the broker is away: two samples, then 05 fails, then one sample without it.
    node.sample(sampleTime(3), readingsFor(3));
    node.sample(sampleTime(4), readingsFor(4));
    node.transmitterFailed(5, sampleTime(5));
    node.sample(sampleTime(5), readingsFor(5));
    QCOMPARE(node.queued(), std::size_t(6));
    // Marks where the messages of the first connection end. What the node sends after the restart
    // is taken from this position on.
    const std::size_t before = sub.messages().size();
    QVERIFY2(broker.start(&error), qPrintable(error));
    // Sample 6 is taken on a live connection and must go out without the historical mark, but
    // still behind the replayed data.
    QVERIFY(waitUntil([&] { return node.connected(); }, 10s));
    node.sample(sampleTime(6), readingsFor(6));
    QVERIFY(sub.waitFor([&](const auto &m) { return m.size() >= before + 10; }, 10s));
    QVERIFY(waitUntil([&] { return node.queued() == 0; }, 5s));

    // The broker tells the death of the lost connection, with its bdSeq, whenever it gets to it
    // (at QoS 1, so perhaps twice across its restart).
    const QList<Decoded> everything = decoded(sub.messages());
    QList<Decoded> all;
    int deaths = 0;
    // The NDEATH may turn up on either side of `before`, so it is counted wherever it stands. The
    // other messages are kept only from that position on.
    for (int i = 0; i < everything.size(); ++i) {
        if (everything[i].type == QStringLiteral("NDEATH")) {
            ++deaths;
            // The node is still running when the messages are read, so any NDEATH can only come
            // from the first connection, whose bdSeq was 0.
            QCOMPARE(everything[i].metricNamed("bdSeq").value(u"value").toInt(-1), 0);
        } else if (i >= int(before)) {
            all << everything[i];
        }
    }
    QVERIFY(deaths >= 1);
    QStringList seen;
    for (const Decoded &d : all) {
        const QJsonObject p1 = d.metricNamed("P1");
        // The node's own messages have an empty device, which leaves two spaces in the line, as in
        // "NBIRTH  0".
        QString line = QStringLiteral("%1 %2 %3").arg(d.type, d.device).arg(d.seq());
        if (d.type == QStringLiteral("DDATA"))
            line += QStringLiteral(" %1%2")
                        .arg(p1.value(u"value").toInt())
                        .arg(p1.value(u"isHistorical").toBool() ? QStringLiteral(" historical")
                                                                : QString());
        seen << line;
    }
    // A new connection: the next bdSeq, every device born again so that the replayed data may
    // follow, the data in order and flagged, 05's death once the replay is through, then the
    // new sample.
    QCOMPARE(seen, QStringList({"NBIRTH  0", "DBIRTH 03 1", "DBIRTH 05 2",
                                "DDATA 03 3 3 historical", "DDATA 05 4 3 historical",
                                "DDATA 03 5 4 historical", "DDATA 05 6 4 historical",
                                "DDATA 03 7 5 historical", "DDEATH 05 8", "DDATA 03 9 6"}));
    QCOMPARE(all[0].metricNamed("bdSeq").value(u"value").toInt(-1), 1);
}

// Call this before adding transmitters and before startCli(): it replaces the simulator, and its
// device path is what the program reads as COM1. The file lies in the folder that startCli()
// passes as XDG_CONFIG_HOME. It is overwritten each time, because the folder is shared between
// tests and belongs to a new simulator each time.
void TestSparkplug::writeBusSettings()
{
    m_bus = std::make_unique<BusSimulator>();
    QVERIFY(m_bus->start());
    QDir(m_home.path()).mkpath(QStringLiteral("config/Vantor"));
    QFile file(m_home.filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[ports]\nCOM1=%1\n").arg(m_bus->devicePath()).toUtf8());
}

std::unique_ptr<QProcess> TestSparkplug::startCli(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    // Starts from the current environment so that PATH and the like stay. The changes keep the
    // program away from the settings and data of whoever runs the tests, and the fixed locale
    // makes its messages the same on each machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process->setProcessEnvironment(env);
    // start() returns at once. A program that cannot be started shows up at the caller's
    // waitForFinished() or at the messages that fail to arrive.
    process->start(QStringLiteral(DIALTRACE_CLI), arguments);
    return process;
}

void TestSparkplug::patrolPublishesDiscoveryBeforeTheFirstSample()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    m_bus->addTransmitter(temperatureTransmitter(5, 9600));
    TestBroker broker(m_home.filePath(QStringLiteral("b-discovery")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    // One subscription to everything lets configs and samples arrive in a single list, whose order
    // is checked below. Two subscribers could not show which came first.
    TestSubscriber sub(broker.port(), QStringLiteral("sub-discovery"), QStringLiteral("#"), false);
    QVERIFY(sub.waitSubscribed(5s));

    auto cli = startCli({"patrol", "--port", "COM1", "--channels", "01,05", "--count", "1",
                         "--mqtt", broker.url(QStringLiteral("plant/bus-1")), "--mqtt-discovery"});
    QVERIFY(cli->waitForFinished(20000));
    const QByteArray err = cli->readAllStandardError();
    QVERIFY2(cli->exitCode() == 0, err.constData());

    // What a hub finds when it subscribes later: the retained configs only.
    verifyDiscoveryConfigs(retainedConfigs(broker.port()), QStringLiteral("plant/bus-1"));
    // The checks in the helper return from the helper alone, so the test has to stop by itself
    // here.
    if (QTest::currentTestFailed()) return;

    // Every config reached the broker before the first sample.
    int configsSeen = 0;
    bool sampleSeen = false;
    for (const auto &m : sub.messages()) {
        if (m.topic.startsWith("homeassistant/")) {
            QVERIFY2(!sampleSeen, m.topic.constData());
            ++configsSeen;
        } else if (m.topic.startsWith("plant/bus-1/0")) {
            // The 0 at the end of the prefix picks the topics of 01 and 05 and leaves out
            // plant/bus-1/status, which is no sample.
            sampleSeen = true;
        }
    }
    QCOMPARE(configsSeen, 6);
    QVERIFY(sampleSeen);
}

void TestSparkplug::patrolAsEdgeNodeThroughSilenceAndKill()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    m_bus->addTransmitter(temperatureTransmitter(5, 9600));
    TestBroker broker(m_home.filePath(QStringLiteral("b-edge")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-edge"), QStringLiteral("spBv1.0/#"),
                       false);
    QVERIFY(sub.waitSubscribed(5s));
    // Without --count the patrol runs on until it is killed.
    const QStringList arguments = {"patrol",
                                   "--port",
                                   "COM1",
                                   "--channels",
                                   "01,05",
                                   "--mqtt",
                                   broker.url(QStringLiteral("bus1")),
                                   "--sparkplug",
                                   "plant/edge1"};
    // Looks through all messages received so far, so it suits the first appearance of a topic. For
    // the second birth of 05 it would succeed at once on the old one, and so the births are
    // counted there.
    auto has = [&sub](const QByteArray &topic) {
        return sub.waitFor(
            [topic](const auto &m) {
                return std::any_of(m.begin(), m.end(),
                                   [&topic](const auto &x) { return x.topic == topic; });
            },
            15s);
    };

    auto cli = startCli(arguments);
    QVERIFY(has("spBv1.0/plant/DDATA/edge1/05"));
    m_bus->setFault(5, QString(), FaultSpec{Fault::Silence});
    QVERIFY(has("spBv1.0/plant/DDEATH/edge1/05"));
    m_bus->setFault(5, QString(), FaultSpec{Fault::None});
    QVERIFY(sub.waitFor([](const auto &m) { return countOf(m, "DBIRTH") >= 3; }, 15s));
    ::kill(static_cast<pid_t>(cli->processId()), SIGKILL);
    // SIGKILL gives the program no chance to send anything more. The NDEATH that follows therefore
    // comes from the broker, which publishes the will of the broken connection.
    QVERIFY(cli->waitForFinished(5000));
    QVERIFY(has("spBv1.0/plant/NDEATH/edge1"));

    // A second run: the next bdSeq, kept on disk; its own stop ends with its own death.
    auto again = startCli(arguments + QStringList{"--count", "1"});
    QVERIFY(again->waitForFinished(20000));
    QVERIFY2(again->exitCode() == 0, again->readAllStandardError().constData());
    QVERIFY(sub.waitFor([](const auto &m) { return countOf(m, "NDEATH") >= 2; }, 5s));

    const QList<Decoded> all = decoded(sub.messages());
    QStringList story;
    QList<int> bdSeqs;
    for (const Decoded &d : all) {
        // How many DDATA arrive depends on timing, so they are left out. The births and deaths
        // come in a fixed order.
        if (d.type == QStringLiteral("DDATA")) continue;
        story << (d.type + u' ' + d.device).trimmed();
        // The N types are NBIRTH and NDEATH, so the list holds one pair per run, and a death must
        // repeat the bdSeq of its birth.
        if (d.type.startsWith(u'N')) bdSeqs << d.metricNamed("bdSeq").value(u"value").toInt(-1);
    }
    QCOMPARE(story, QStringList({"NBIRTH", "DBIRTH 01", "DBIRTH 05", "DDEATH 05", "DBIRTH 05",
                                 "NDEATH", "NBIRTH", "DBIRTH 01", "DBIRTH 05", "NDEATH"}));
    QCOMPARE(bdSeqs, QList<int>({0, 0, 1, 1}));
    // Between its death and its birth the silent transmitter sends no data; the other goes on.
    int death = -1, birth = -1;
    // Finds the first DDEATH and the first DBIRTH after it. The births at the start are passed
    // over because `death` is still negative then.
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].type == QStringLiteral("DDEATH") && death < 0) death = i;
        if (all[i].type == QStringLiteral("DBIRTH") && death >= 0 && birth < 0) birth = i;
    }
    QVERIFY(death > 0 && birth > death);
    for (int i = death + 1; i < birth; ++i)
        QCOMPARE(all[i].device, QStringLiteral("01"));
    QVERIFY(std::abs(all[birth].metricNamed("T1").value(u"value").toDouble() - 23.46) < 1e-4);
    verifySeqFromEachBirth(all);
}

void TestSparkplug::patrolRefusesSparkplugAndDiscoveryMistakes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    // The address only has to be well formed. The mistakes must be found before a connection is
    // attempted.
    const QString broker = QStringLiteral("mqtt://127.0.0.1:1/bus1");
    QTest::newRow("sparkplug without broker")
        << QStringList{"--sparkplug", "plant/edge1"} << "--sparkplug needs --mqtt";
    QTest::newRow("discovery without broker")
        << QStringList{"--mqtt-discovery"} << "--mqtt-discovery needs --mqtt";
    QTest::newRow("no node") << QStringList{"--mqtt", broker, "--sparkplug", "plant"}
                             << "--sparkplug: \"plant\" is not GROUP/NODE";
    QTest::newRow("wildcard discovery") << QStringList{"--mqtt", broker, "--mqtt-discovery", "ha/#"}
                                        << "--mqtt-discovery: \"ha/#\" is not a topic prefix";
    // The value can follow as its own word or after an equals sign, and both ways have to go
    // through the same check.
    QTest::newRow("wildcard discovery with =")
        << QStringList{"--mqtt", broker, "--mqtt-discovery=ha/+"}
        << "--mqtt-discovery: \"ha/+\" is not a topic prefix";
}

void TestSparkplug::patrolRefusesSparkplugAndDiscoveryMistakes()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    writeBusSettings();
    auto cli = startCli(QStringList{"patrol", "--port", "COM1", "--channels", "01"} + options);
    QVERIFY(cli->waitForFinished(10000));
    QCOMPARE(cli->exitCode(), 1);
    const QString err = QString::fromUtf8(cli->readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("MQTT:")), qPrintable(err)); // no broker was tried
    // The options are checked before the bus is used, so the simulator must not have seen a single
    // request.
    QVERIFY(m_bus->requestsSent().isEmpty());
}

void TestSparkplug::discoveryAgainAfterBrokerRestart()
{
    // A broker that forgets its retained messages when it restarts.
    TestBroker broker(m_home.filePath(QStringLiteral("b-forget")),
                      {QStringLiteral("persistence false")});
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    PatrolPublishing::Request request;
    request.url = broker.url(QStringLiteral("bus1"));
    Notices notices;
    PublisherOptions tuning;
    tuning.reconnectMin = 50ms;
    tuning.reconnectMax = 200ms;
    auto opened = PatrolPublishing::open(request, notices.sink(), tuning);
    QVERIFY(std::holds_alternative<std::unique_ptr<PatrolPublishing>>(opened));
    auto &publishing = *std::get<std::unique_ptr<PatrolPublishing>>(opened);
    // These messages are tied to connecting and not sent once, so the publisher repeats them after
    // a reconnect. The second look at the retained topics depends on that.
    publishing.publisher().setConnectMessages(
        discoveryMessages(QStringLiteral("hubs"), QStringLiteral("bus1"), {fiveDevice}));

    // Asks with a new client each time, as a hub would, and so sees what the broker holds at that
    // moment. It ends after two configs or three seconds.
    auto retained = [&broker] {
        QProcess hub;
        hub.start(QStringLiteral("mosquitto_sub"),
                  {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", "hubs/#",
                   "--retained-only", "-v", "-C", "2", "-W", "3"});
        hub.waitForFinished(10000);
        QStringList topics;
        for (const QByteArray &line : hub.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) topics << QString::fromUtf8(line.left(line.indexOf(' ')));
        // MQTT does not promise an order for retained messages of different topics, so the list is
        // sorted before it is compared.
        topics.sort();
        return topics;
    };
    const QStringList expected = {"hubs/sensor/dialtrace_bus1_05_P1/config",
                                  "hubs/sensor/dialtrace_bus1_05_P2/config"};
    QVERIFY(waitUntil([&] { return publishing.publisher().connected(); }, 5s));
    QCOMPARE(retained(), expected);

    broker.stop();
    // The loss has to be seen first. Otherwise the next wait for connected() could succeed on the
    // old connection, before anything was published again.
    QVERIFY(waitUntil([&] { return !publishing.publisher().connected(); }, 5s));
    QVERIFY2(broker.start(&error), qPrintable(error));
    QVERIFY(waitUntil([&] { return publishing.publisher().connected(); }, 10s));
    QCOMPARE(retained(), expected);
    publishing.stop();
}

void TestSparkplug::startServe(const QString &prefix, const QString &filter,
                               const QStringList &options)
{
    // The order matters: bus and broker must be running and the subscription confirmed before the
    // program starts, or its first messages could be missed. The bus is given by its device path,
    // so no settings file is needed. A failed check leaves this function alone, and callers
    // therefore test currentTestFailed() right after it.
    m_bus = std::make_unique<BusSimulator>();
    QVERIFY(m_bus->start());
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    m_bus->addTransmitter(temperatureTransmitter(5, 9600));
    m_broker = std::make_unique<TestBroker>(m_data + QStringLiteral("/broker"));
    QString error;
    QVERIFY2(m_broker->start(&error), qPrintable(error));
    m_sub = std::make_unique<TestSubscriber>(m_broker->port(), QStringLiteral("sub-serve"), filter,
                                             false);
    QVERIFY(m_sub->waitSubscribed(5s));
    m_serve = startCli(QStringList{"serve", "--port", m_bus->devicePath(), "--channels", "01,05",
                                   "--mqtt", m_broker->url(prefix)} +
                       options);
}

void TestSparkplug::stopServe()
{
    ::kill(static_cast<pid_t>(m_serve->processId()), SIGTERM);
    // SIGTERM lets serve run its own shutdown, whereas QProcess::kill() would send SIGKILL and cut
    // it off.
    QVERIFY(m_serve->waitForFinished(10000));
    QVERIFY2(m_serve->exitCode() == 0, m_serve->readAllStandardError().constData());
}

void TestSparkplug::cleanup()
{
    // Runs after failed tests too, when serve may still be running. On a process that has already
    // ended kill() has no effect.
    if (m_serve) {
        m_serve->kill();
        m_serve->waitForFinished();
    }
    // The program goes first, then the subscriber and the broker it was connected to, so that
    // neither client loses its broker while it is still running.
    m_serve.reset();
    m_sub.reset();
    m_broker.reset();
}

void TestSparkplug::serveAsEdgeNodeThroughSilence()
{
    startServe(QStringLiteral("gw"), QStringLiteral("spBv1.0/#"),
               {"--interval", "0.2", "--sparkplug", "plant/gw1"});
    if (QTest::currentTestFailed()) return;
    TestSubscriber &sub = *m_sub;
    // The count covers the whole run, not just what came since the last call. Three DBIRTH
    // therefore means 01, 05 and 05 once more.
    const auto count = [&sub](const QByteArray &type, int atLeast) {
        return sub.waitFor([&](const auto &m) { return countOf(m, type) >= atLeast; }, 15s);
    };

    QVERIFY(count("DBIRTH", 2));
    QVERIFY(count("DDATA", 4));
    m_bus->setFault(5, QString(), FaultSpec{Fault::Silence});
    QVERIFY(count("DDEATH", 1));
    m_bus->setFault(5, QString(), FaultSpec{Fault::None});
    QVERIFY(count("DBIRTH", 3));
    // Born again, it sends data again.
    QVERIFY(sub.waitFor(
        [](const auto &m) {
            // Goes through the messages in the order they arrived, so data of 05 counts only if it
            // stands behind the second birth of 05.
            int births = 0;
            for (const auto &x : m) {
                births += x.topic == "spBv1.0/plant/DBIRTH/gw1/05";
                if (births == 2 && x.topic == "spBv1.0/plant/DDATA/gw1/05") return true;
            }
            return false;
        },
        15s));
    stopServe();
    QVERIFY(count("NDEATH", 1));

    const QList<Decoded> all = decoded(sub.messages());
    QStringList story;
    for (const Decoded &d : all)
        if (d.type != QStringLiteral("DDATA")) story << (d.type + u' ' + d.device).trimmed();
    // The node is born at the start, each transmitter with its first readings.
    QCOMPARE(story,
             QStringList({"NBIRTH", "DBIRTH 01", "DBIRTH 05", "DDEATH 05", "DBIRTH 05", "NDEATH"}));
    int death = -1, rebirth = -1;
    for (int i = 0; i < all.size(); ++i) {
        const Decoded &d = all[i];
        // Just one DDEATH occurs, as the story above has shown, so the last one found is the right
        // one. The same holds for the DBIRTH after it.
        if (d.type == QStringLiteral("DDEATH")) death = i;
        if (d.type == QStringLiteral("DBIRTH") && death >= 0) rebirth = i;
        // A device's data follows its birth and carries its metrics with their values.
        if (d.type == QStringLiteral("DBIRTH") && d.device == QStringLiteral("05")) {
            const QJsonObject t1 = d.metricNamed(QStringLiteral("T1"));
            QVERIFY(near(t1.value(u"value").toDouble(), 23.46));
            QCOMPARE(propertyOf(t1, QStringLiteral("Unit")), QString::fromUtf8("\u00b0C"));
            // Sorted, because here the set of metrics matters and not their order.
            QStringList names = metricNames(d.payload);
            names.sort();
            QCOMPARE(names, QStringList({"P1", "P2", "T1", "T2"}));
        }
    }
    QVERIFY(death > 0 && rebirth > death);
    // While 05 is dead only 01 sends data.
    for (int i = death + 1; i < rebirth; ++i)
        QCOMPARE(all[i].device, QStringLiteral("01"));
    verifySeqFromEachBirth(all);
}

void TestSparkplug::serveKeepsADeviceWithOneSilentChannelAlive()
{
    // 01 stops answering on P2 only: its data goes on, P2 as a null metric beside P1's value,
    // and the device is never declared dead.
    startServe(QStringLiteral("gw"), QStringLiteral("spBv1.0/#"),
               {"--interval", "0.2", "--sparkplug", "plant/gw1"});
    if (QTest::currentTestFailed()) return;
    m_bus->setFault(1, QStringLiteral("RP1"), FaultSpec{Fault::Silence});
    // A P2 that is left out of the payload would read as undefined, for which isNull() is false.
    // Only a P2 that is present with a null value counts.
    const auto nullP2 = [](const Decoded &d) {
        return d.type == QStringLiteral("DDATA") && d.device == QStringLiteral("01") &&
               d.metricNamed(QStringLiteral("P2")).value(u"value").isNull();
    };
    QVERIFY(m_sub->waitFor(
        [&](const auto &m) {
            const QList<Decoded> all = decoded(m);
            return std::count_if(all.begin(), all.end(), nullP2) >= 3;
        },
        15s));
    stopServe();
    const QList<Decoded> all = decoded(m_sub->messages());
    for (const Decoded &d : all) {
        QVERIFY2(!(d.type == QStringLiteral("DDEATH") && d.device == QStringLiteral("01")),
                 "01 declared dead");
        // In the data with a null P2 the P1 beside it must still have its measured value, so one
        // silent channel does not spoil the whole device.
        if (nullP2(d))
            QVERIFY(near(d.metricNamed(QStringLiteral("P1")).value(u"value").toDouble(), 0.812));
    }
    verifySeqFromEachBirth(all);
}

void TestSparkplug::servePublishesDiscoveryBeforeEachTransmittersReadings()
{
    // The dash in the prefix becomes an underscore in the object ids, but stays in the topics of
    // the readings.
    startServe(QStringLiteral("plant/gw-2"), QStringLiteral("#"), {"--mqtt-discovery"});
    if (QTest::currentTestFailed()) return;
    TestSubscriber &sub = *m_sub;
    QVERIFY(sub.waitFor(
        [](const auto &messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [](const auto &m) { return m.topic == "plant/gw-2/05/T2"; });
        },
        15s));
    verifyDiscoveryConfigs(retainedConfigs(m_broker->port()), QStringLiteral("plant/gw-2"));
    if (QTest::currentTestFailed()) return;

    // Each transmitter's configs reached the broker before its first reading.
    QSet<QByteArray> configured, read;
    for (const auto &m : sub.messages()) {
        const QList<QByteArray> levels = m.topic.split('/');
        if (levels.value(0) == "homeassistant") {
            // Counted from the end, because the prefix adds a varying number of pieces.
            // dialtrace_plant_gw_2_01_P1 splits into six, and the one before the last is the
            // transmitter 01.
            const QList<QByteArray> objectId = levels.value(2).split('_');
            configured << objectId.value(objectId.size() - 2);
        } else if (levels.value(0) == "plant" && levels.size() == 4) {
            // A reading such as plant/gw-2/01/P1 has four levels with the transmitter third, while
            // plant/gw-2/status has three and is passed over. The transmitter must already be in
            // the set, because the list is in order of arrival.
            QVERIFY2(configured.contains(levels.value(2)), m.topic.constData());
            read << levels.value(2);
        }
    }
    // Without this the loop would also pass if no reading had been recognised at all.
    QCOMPARE(read, QSet<QByteArray>({"01", "05"}));
    stopServe();
}

// Sets up a QCoreApplication without a GUI, which is enough for QProcess and the event loop in
// qWait(), and lets the tests run on a machine without a display.
QTEST_GUILESS_MAIN(TestSparkplug)

#include "tst_sparkplug.moc"
