// Sparkplug B and discovery messages: the payloads as the Eclipse Tahu library (npm
// sparkplug-payload, run with node) decodes them, the edge node against a real mosquitto, and
// the discovery messages' fields.
#include "discovery.h"
#include "sparkplugpayload.h"
#include "testbroker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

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
        QByteArray input;
        for (const auto &[topic, payload] : messages)
            input += topic + '\t' + payload.toBase64() + '\n';
        QList<QJsonObject> out;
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
        return QByteArray::fromBase64(
            run({QStringLiteral("encode")},
                QJsonDocument(payload).toJson(QJsonDocument::Compact) + '\n')
                .trimmed());
    }

private:
    static QByteArray run(const QStringList &mode, const QByteArray &input)
    {
        QProcess node;
        node.start(QStringLiteral("node"),
                   QStringList{QStringLiteral(SPDECODE), QStringLiteral(TAHU_MODULES)} + mode);
        if (!node.waitForStarted(10000)) return {};
        node.write(input);
        node.closeWriteChannel();
        node.waitForFinished(30000);
        const QByteArray err = node.readAllStandardError();
        if (!err.isEmpty()) qWarning("node: %s", err.constData());
        return node.readAllStandardOutput();
    }
};

// The metric of that name in a decoded payload.
QJsonObject metric(const QJsonObject &payload, const QString &name)
{
    for (const QJsonValue &m : payload.value(u"metrics").toArray())
        if (m.toObject().value(u"name").toString() == name) return m.toObject();
    return {};
}

QStringList metricNames(const QJsonObject &payload)
{
    QStringList out;
    for (const QJsonValue &m : payload.value(u"metrics").toArray())
        out << m.toObject().value(u"name").toString();
    return out;
}

// A property of a metric as the library decodes a PropertySet: {"KEY": {"type", "value"}}.
QString propertyOf(const QJsonObject &metric, const QString &key)
{
    return metric.value(u"properties").toObject().value(key).toObject().value(u"value").toString();
}

bool near(double a, double b)
{
    return std::abs(a - b) < 1e-5;
}

const EdgeDevice pressureDevice{
    3,
    QStringLiteral("Q21_0110"),
    QStringLiteral("VQ21-3"),
    {{QStringLiteral("P1"), QStringLiteral("MPa")}, {QStringLiteral("T1"), QStringLiteral("℃")}}};

} // namespace

class TestSparkplug : public QObject
{
    Q_OBJECT

private slots:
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
};

void TestSparkplug::payloadsAsTahuDecodesThem()
{
    const std::int64_t t = 1765000000123;
    const std::vector<SampleReading> readings = {
        {3, QStringLiteral("P1"), QStringLiteral("+0.812"), QStringLiteral("MPa")},
        {3, QStringLiteral("T1"), QStringLiteral("----"), QStringLiteral("℃")},
        {4, QStringLiteral("P1"), QStringLiteral("+1.000"),
         QStringLiteral("MPa")}, // not this one's
    };
    const std::vector<SampleReading> later = {
        {3, QStringLiteral("P1"), QStringLiteral("-0.5"), QStringLiteral("MPa")},
        {3, QStringLiteral("T1"), QString(), QStringLiteral("℃")},
    };
    const QList<QJsonObject> decoded = Tahu::decode({
        {"NBIRTH", *sparkplug::sequenced(sparkplug::nodeBirth(7, t), 0, false)},
        {"NDEATH", sparkplug::nodeDeath(7, t)},
        {"DBIRTH",
         *sparkplug::sequenced(sparkplug::deviceBirth(pressureDevice, readings, t), 1, false)},
        {"DDATA", *sparkplug::sequenced(sparkplug::deviceData(later, t + 1000), 255, true)},
        {"DDEATH", *sparkplug::sequenced(sparkplug::deviceDeath(t + 2000), 0, false)},
    });
    QCOMPARE(decoded.size(), 5);
    for (const QJsonObject &d : decoded)
        QVERIFY2(d.contains(u"payload"), QJsonDocument(d).toJson().constData());

    const QJsonObject nbirth = decoded[0].value(u"payload").toObject();
    QCOMPARE(nbirth.value(u"seq").toInt(-1), 0);
    QCOMPARE(nbirth.value(u"timestamp").toDouble(), double(t));
    QCOMPARE(metricNames(nbirth), QStringList({"bdSeq", "Node Control/Rebirth"}));
    QCOMPARE(metric(nbirth, "bdSeq").value(u"type").toString(), QStringLiteral("UInt64"));
    QCOMPARE(metric(nbirth, "bdSeq").value(u"value").toInt(), 7);
    QCOMPARE(metric(nbirth, "Node Control/Rebirth").value(u"type").toString(),
             QStringLiteral("Boolean"));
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
    QVERIFY(!p1.value(u"isHistorical").toBool());

    const QJsonObject ddata = decoded[3].value(u"payload").toObject();
    QCOMPARE(ddata.value(u"seq").toInt(-1), 255);
    QCOMPARE(metricNames(ddata), QStringList({"P1", "T1"}));
    QVERIFY(near(metric(ddata, "P1").value(u"value").toDouble(), -0.5));
    QCOMPARE(metric(ddata, "P1").value(u"timestamp").toDouble(), double(t + 1000));
    QVERIFY(metric(ddata, "T1").value(u"value").isNull());
    QCOMPARE(metric(ddata, "P1").value(u"isHistorical"), QJsonValue(true));
    QCOMPARE(metric(ddata, "T1").value(u"isHistorical"), QJsonValue(true));
    QVERIFY(metric(ddata, "P1").value(u"properties").toObject().isEmpty());

    const QJsonObject ddeath = decoded[4].value(u"payload").toObject();
    QCOMPARE(ddeath.value(u"seq").toInt(-1), 0);
    QCOMPARE(ddeath.value(u"timestamp").toDouble(), double(t + 2000));
    QVERIFY(metricNames(ddeath).isEmpty());
}

void TestSparkplug::rebirthCommand_data()
{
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
    QTest::newRow("another command")
        << command({QJsonObject{
               {"name", "Node Control/Next Server"}, {"type", "Boolean"}, {"value", true}}})
        << false;
    QTest::newRow("rebirth among others")
        << command(
               {QJsonObject{{"name", "Node Control/Reboot"}, {"type", "Boolean"}, {"value", false}},
                rebirthTrue})
        << true;
    QTest::newRow("rebirth as a number")
        << command({QJsonObject{{"name", "Node Control/Rebirth"}, {"type", "Int32"}, {"value", 1}}})
        << false;
    QTest::newRow("not a payload") << QByteArrayLiteral("\xff\xff\xff garbage") << false;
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
    QTest::newRow("no node") << "plant"
                             << "";
    QTest::newRow("three levels") << "a/b/c"
                                  << "";
    QTest::newRow("empty group") << "/edge"
                                 << "";
    QTest::newRow("empty node") << "plant/"
                                << "";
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
    if (nbirth.isEmpty()) {
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY(std::get<QString>(parsed).contains(text));
        return;
    }
    QVERIFY(std::holds_alternative<SparkplugName>(parsed));
    const SparkplugName n = std::get<SparkplugName>(parsed);
    QCOMPARE(QString::fromUtf8(n.nodeTopic("NBIRTH")), nbirth);
    QCOMPARE(n.deviceTopic("DDATA", 7), QByteArrayLiteral("spBv1.0/plant/DDATA/edge1/07"));
}

void TestSparkplug::discoveryNodeId_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("nodeId");
    QTest::newRow("levels and dash") << "plant/bus-1"
                                     << "plant_bus_1";
    QTest::newRow("kept as is") << "Plant_2"
                                << "Plant_2";
    QTest::newRow("han characters") << QStringLiteral("工厂/b") << "___b";
    QTest::newRow("outside the BMP") << QStringLiteral("a\U0001F600b") << "a_b";
    QTest::newRow("dots and spaces") << "a.b c"
                                     << "a_b_c";
}

void TestSparkplug::discoveryNodeId()
{
    QFETCH(QString, prefix);
    QFETCH(QString, nodeId);
    QCOMPARE(::discoveryNodeId(prefix), nodeId);
}

void TestSparkplug::discoveryConfigPerChannel()
{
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
    QVERIFY(messages[3].payload.contains("\xc2\xb0"
                                         "C"));
    QVERIFY(!messages[3].payload.contains("\xe2\x84\x83"));
    QCOMPARE(t1.value(u"unit_of_measurement").toString(), QString::fromUtf8("\u00b0C"));
    QCOMPARE(t1.value(u"device_class").toString(), QStringLiteral("temperature"));
    QCOMPARE(t1.value(u"device").toObject().value(u"identifiers").toArray(), QJsonArray{"VQ21-3"});
}

void TestSparkplug::discoveryPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix"); // empty when refused
    QTest::newRow("default") << ""
                             << "homeassistant";
    QTest::newRow("own") << "hubs/discovery"
                         << "hubs/discovery";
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
    QCOMPARE(parsed.index() == 0 ? std::get<0>(parsed) : QString(), prefix);
    if (prefix.isEmpty()) QVERIFY(std::get<1>(parsed).contains(text));
}

QTEST_GUILESS_MAIN(TestSparkplug)
#include "tst_sparkplug.moc"
