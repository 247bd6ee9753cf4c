// Publishing patrol samples to MQTT: the broker address, credentials, payloads, the disk queue,
// and the publisher against a real mosquitto started on a loopback port of the test's own.
#include "bussimulator.h"
#include "diskqueue.h"
#include "patrolpublishing.h"
#include "samplemessage.h"
#include "samplereadings.h"
#include "simtransmitters.h"
#include "testbroker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

QString writeFile(const QString &path, const QByteArray &content, int mode)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

std::vector<MqttMessage> oneMessage(const QByteArray &topic, const QByteArray &payload)
{
    return {MqttMessage{topic, payload}};
}

// The publisher's reports, which arrive on its own thread.
class Notices
{
public:
    MqttPublisher::Notice sink()
    {
        return [this](const QString &t) {
            std::lock_guard lock(m_mutex);
            m_list << t;
        };
    }
    QStringList all() const
    {
        std::lock_guard lock(m_mutex);
        return m_list;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_list;
};

// The refusal text of a result, or an empty text when there is none.
template <typename T> QString errorOf(const std::variant<T, QString> &v)
{
    return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
}

QList<QByteArray> payloadsOf(const std::vector<DiskQueue::Entry> &entries)
{
    QList<QByteArray> out;
    for (const auto &e : entries)
        out << e.message.payload;
    return out;
}

// The numbers the driver put into its samples ("+7.000" → 7), in order of first arrival.
QList<int> sampleNumbers(const std::vector<TestSubscriber::Message> &messages)
{
    QList<int> out;
    for (const auto &[topic, payload] : uniqueSamples(messages))
        out << QJsonDocument::fromJson(payload).object().value(u"value").toInt();
    return out;
}

// The times of the sample lines of a record file, in order.
QStringList recordSampleTimes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList times;
    static const QRegularExpression sample(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d)\t"));
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QRegularExpressionMatch m = sample.match(QString::fromLatin1(line));
        if (m.hasMatch()) times << m.captured(1);
    }
    return times;
}

QList<int> range(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void brokerUrl_data();
    void brokerUrl();
    void readingValue_data();
    void readingValue();
    void payloadAndTopic();
    void credentials_data();
    void credentials();

    void queueKeepsOrderAcrossReopen();
    void queueCutsTornRecord();
    void queueDropsOldestAtLimit();
    void queueRefusesSecondUser();

    void publishesEverySampleWithStatus();
    void persistentSubscriberGetsEverySampleAcrossBrokerRestart();
    void tlsChecksTheBrokersCertificate();
    void patrolPublishesEveryChannelOfTwoFamilies();
    void killedPatrolDeliversItsQueueWhenStartedAgain();
    void lastWillSaysOfflineWhenThePatrolDies();
    void loginFromCredentialsFile();
    void credentialsReadableByOthersRefused();
    void emptyCredentialsArgumentRefused();

    void queueHeadIsWrittenWhenTheQueueOpens();
    void failedCommitIsReported();
    void stopIsBoundedWhenTheBrokerDropsConnections();
    void oneBrokerSpelledTwoWaysIsInUse();

private:
    // The simulated bus as COM1 of dialtrace's settings.
    void writeBusSettings();
    std::unique_ptr<QProcess> startCli(const QStringList &arguments);

    QTemporaryDir m_home;
    QString m_data;
    std::unique_ptr<BusSimulator> m_bus;
};

void TestMqtt::initTestCase()
{
    QVERIFY(m_home.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("dialtrace"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantor"));
}

void TestMqtt::init()
{
    // Each test its own data folder, so no queue is left over from another test.
    static int n = 0;
    m_data = m_home.filePath(QStringLiteral("data%1").arg(++n));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
}

void TestMqtt::brokerUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("error"); // part of the refusal; empty when accepted

    QTest::newRow("plain, default port")
        << "mqtt://broker.local/plant" << false << "broker.local" << 1883 << "plant"
        << "";
    QTest::newRow("tls, default port")
        << "mqtts://broker.local/plant/bus1" << true << "broker.local" << 8883 << "plant/bus1"
        << "";
    QTest::newRow("port and trailing slash")
        << "mqtt://127.0.0.1:18830/a/b/" << false << "127.0.0.1" << 18830 << "a/b"
        << "";
    QTest::newRow("ipv6") << "mqtt://[::1]:1884/x" << false << "::1" << 1884 << "x"
                          << "";
    QTest::newRow("password in address") << "mqtt://u:secret@host/p" << false << "" << 0 << ""
                                         << "--mqtt-credentials";
    QTest::newRow("other scheme") << "http://host/p" << false << "" << 0 << ""
                                  << "mqtt://";
    QTest::newRow("no prefix") << "mqtt://host" << false << "" << 0 << ""
                               << "topic prefix";
    QTest::newRow("wildcard prefix") << "mqtt://host/a/#" << false << "" << 0 << ""
                                     << "'#'";
    QTest::newRow("fragment-like wildcard") << "mqtt://host/a/#x" << false << "" << 0 << ""
                                            << "'#'";
    QTest::newRow("plus in prefix") << "mqtt://host/a/+/b" << false << "" << 0 << ""
                                    << "'+'";
    QTest::newRow("query") << "mqtt://host/a?x=1" << false << "" << 0 << ""
                           << "query";
    QTest::newRow("no host") << "mqtt:///a" << false << "" << 0 << ""
                             << "no host";
}

void TestMqtt::brokerUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const auto parsed = BrokerUrl::parse(text);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY2(std::get<QString>(parsed).contains(error), qPrintable(errorOf(parsed)));
        QVERIFY(!std::get<QString>(parsed).contains(u"secret"));
        return;
    }
    QVERIFY2(std::holds_alternative<BrokerUrl>(parsed), qPrintable(errorOf(parsed)));
    const BrokerUrl b = std::get<BrokerUrl>(parsed);
    QTEST(b.tls, "tls");
    QTEST(b.host, "host");
    QTEST(b.port, "port");
    QTEST(b.prefix, "prefix");
}

void TestMqtt::readingValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<double>("value");
    QTest::newRow("signed") << "+0.1234" << true << 0.1234;
    QTest::newRow("negative") << "-12.50" << true << -12.5;
    QTest::newRow("padded") << " 3.2 " << true << 3.2;
    QTest::newRow("sign apart") << "- 1.5" << true << -1.5;
    QTest::newRow("integer") << "100" << true << 100.0;
    QTest::newRow("empty after a failure") << "" << false << 0.0;
    QTest::newRow("dashes") << "-----" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("inf") << "+inf" << false << 0.0;
    QTest::newRow("exponent") << "1e3" << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
}

void TestMqtt::readingValue()
{
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    QFETCH(double, value);
    const std::optional<double> v = ::readingValue(text);
    QCOMPARE(v.has_value(), isNumber);
    if (isNumber) QCOMPARE(*v, value);
}

void TestMqtt::payloadAndTopic()
{
    const QDateTime at(QDate(2026, 1, 5), QTime(10, 0, 30, 250), Qt::OffsetFromUTC, 8 * 3600);
    const MqttMessage p = sampleMessage(
        QStringLiteral("plant/bus1"), at, *BusAddress::fromNumber(5),
        channelReading(Channel::P1, QStringLiteral("+0.1234"), QStringLiteral("MPa")));
    QCOMPARE(p.topic, QByteArray("plant/bus1/05/P1"));
    QCOMPARE(p.payload, QByteArray(R"({"text":"+0.1234","time":"2026-01-05T10:00:30.250+08:00",)"
                                   R"("unit":"MPa","value":0.1234})"));

    const MqttMessage t =
        sampleMessage(QStringLiteral("p"), at, *BusAddress::fromNumber(42),
                      channelReading(Channel::T2, QString(), QStringLiteral("MPa")));
    QCOMPARE(t.topic, QByteArray("p/42/T2"));
    const QJsonObject o = QJsonDocument::fromJson(t.payload).object();
    QVERIFY(o.value(u"value").isNull());
    QCOMPARE(o.value(u"text").toString(), QString());
    QCOMPARE(o.value(u"unit").toString(), QStringLiteral("℃"));

    // A time in UTC keeps an explicit zone designator.
    const MqttMessage u =
        sampleMessage(QStringLiteral("p"), at.toUTC(), *BusAddress::fromNumber(1),
                      channelReading(Channel::P1, QStringLiteral("1"), QStringLiteral("kPa")));
    QCOMPARE(QJsonDocument::fromJson(u.payload).object().value(u"time").toString(),
             QStringLiteral("2026-01-05T02:00:30.250Z"));
}

void TestMqtt::credentials_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    QTest::newRow("private") << QByteArray("# bus 1\nuser=patrol\npassword= s3cr=t \n") << 0600
                             << "patrol"
                             << " s3cr=t "
                             << "";
    QTest::newRow("CR LF lines") << QByteArray("user=patrol\r\npassword=pw\r\n") << 0400 << "patrol"
                                 << "pw"
                                 << "";
    QTest::newRow("empty file: anonymous") << QByteArray("") << 0600 << ""
                                           << ""
                                           << "";
    QTest::newRow("readable by others") << QByteArray("user=u\npassword=s3cret\n") << 0604 << ""
                                        << ""
                                        << "other users";
    QTest::newRow("readable by group") << QByteArray("user=u\npassword=s3cret\n") << 0640 << ""
                                       << ""
                                       << "other users";
    QTest::newRow("unknown key") << QByteArray("user=u\npasswd=s3cret\n") << 0600 << ""
                                 << ""
                                 << "line 2";
    QTest::newRow("password without user") << QByteArray("password=s3cret\n") << 0600 << ""
                                           << ""
                                           << "no user";
    // Read in part, a login past 64 KiB would be dropped, or a password cut short.
    const auto comment = [](int size) { return '#' + QByteArray(size - 2, 'x') + '\n'; };
    const QByteArray login("user=u\npassword=s3cret\n");
    QTest::newRow("login past 64 KiB") << comment(70000) + login << 0600 << ""
                                       << ""
                                       << "larger than 65536 bytes";
    QTest::newRow("password across 64 KiB") << comment(65536 - 20) + login << 0600 << ""
                                            << ""
                                            << "larger than 65536 bytes";
    QTest::newRow("just 64 KiB") << comment(65536 - int(login.size())) + login << 0600 << "u"
                                 << "s3cret"
                                 << "";
    QTest::newRow("spaces around the user")
        << QByteArray("user= patrol\npassword=pw\n") << 0600 << " patrol"
        << "pw"
        << "";
}

void TestMqtt::credentials()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, error);
    const QString path = writeFile(m_home.filePath(QStringLiteral("cred")), content, mode);
    const auto read = BrokerCredentials::readFile(path);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<QString>(read));
        const QString message = std::get<QString>(read);
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(!message.contains(u"s3cret"), "the refusal must not show the secret");
        return;
    }
    QVERIFY2(std::holds_alternative<BrokerCredentials>(read), qPrintable(errorOf(read)));
    const BrokerCredentials c = std::get<BrokerCredentials>(read);
    QTEST(c.user, "user");
    QTEST(c.password, "password");
    // Spaces at either end are kept as written and warned about, without the values.
    const int spaced = int(c.user != c.user.trimmed()) + int(c.password != c.password.trimmed());
    QCOMPARE(c.warnings.size(), spaced);
    for (const QString &warning : c.warnings)
        QVERIFY2(warning.contains(u"space") &&
                     (c.password.isEmpty() || !warning.contains(c.password)),
                 qPrintable(warning));
}

void TestMqtt::queueKeepsOrderAcrossReopen()
{
    const QString folder = m_home.filePath(QStringLiteral("q-order"));
    {
        auto q = std::get<std::unique_ptr<DiskQueue>>(DiskQueue::open(folder, 100));
        QVERIFY(!q->append({{"t/01/P1", "a"}, {"t/01/T1", "b"}}));
        QVERIFY(!q->append(oneMessage("t/02/P1", "c")));
        QVERIFY(!q->append(oneMessage("t/02/P1", "d")));
        // Acknowledged out of order: "b" waits for "a".
        q->acknowledge(1);
        q->commit();
        QCOMPARE(q->size(), std::size_t(4));
        q->acknowledge(0);
        q->commit();
        QCOMPARE(q->headSeq(), std::uint64_t(2));
    }
    auto q = std::get<std::unique_ptr<DiskQueue>>(DiskQueue::open(folder, 100));
    const auto left = q->peek(0, 10);
    QCOMPARE(payloadsOf(left), (QList<QByteArray>{"c", "d"}));
    QCOMPARE(left[0].message.topic, QByteArray("t/02/P1"));
    QCOMPARE(left[0].seq, std::uint64_t(2));
    // New messages continue the numbering, after what was there.
    QVERIFY(!q->append(oneMessage("t/03/P1", "e")));
    QCOMPARE(payloadsOf(q->peek(3, 10)), (QList<QByteArray>{"d", "e"}));
}

void TestMqtt::queueCutsTornRecord()
{
    const QString folder = m_home.filePath(QStringLiteral("q-torn"));
    {
        auto q = std::get<std::unique_ptr<DiskQueue>>(DiskQueue::open(folder, 100));
        QVERIFY(!q->append({{"t", "first"}, {"t", "second"}}));
    }
    const QStringList segments = QDir(folder).entryList({QStringLiteral("*.seg")});
    QCOMPARE(segments.size(), 1);
    {
        // A record cut short, as a power failure during the write leaves it.
        QFile f(folder + u'/' + segments.first());
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray::fromHex("445451312a000000"));
    }
    QStringList notices;
    {
        auto q = std::get<std::unique_ptr<DiskQueue>>(
            DiskQueue::open(folder, 100, [&](const QString &t) { notices << t; }));
        QCOMPARE(payloadsOf(q->peek(0, 10)), (QList<QByteArray>{"first", "second"}));
        QVERIFY(!q->append(oneMessage("t", "third")));
    }
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().contains(u"damaged"));
    auto q = std::get<std::unique_ptr<DiskQueue>>(DiskQueue::open(folder, 100));
    QCOMPARE(payloadsOf(q->peek(0, 10)), (QList<QByteArray>{"first", "second", "third"}));
}

void TestMqtt::queueDropsOldestAtLimit()
{
    const QString folder = m_home.filePath(QStringLiteral("q-limit"));
    QStringList notices;
    auto notice = [&](const QString &t) { notices << t; };
    {
        auto q = std::get<std::unique_ptr<DiskQueue>>(DiskQueue::open(folder, 5, notice));
        std::vector<MqttMessage> eight;
        for (int i = 0; i < 8; ++i)
            eight.push_back({"t", QByteArray::number(i)});
        QVERIFY(!q->append(eight));
        QCOMPARE(payloadsOf(q->peek(0, 10)), (QList<QByteArray>{"3", "4", "5", "6", "7"}));
        QCOMPARE(q->droppedTotal(), std::uint64_t(3));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(u"dropped the oldest 3"), qPrintable(notices.first()));
        QVERIFY(notices.first().contains(u"limit 5"));
    }
    // A smaller limit at the next start drops the oldest of what was kept, and says so.
    notices.clear();
    auto q = std::get<std::unique_ptr<DiskQueue>>(DiskQueue::open(folder, 2, notice));
    QCOMPARE(payloadsOf(q->peek(0, 10)), (QList<QByteArray>{"6", "7"}));
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().contains(u"dropped the oldest 3"));
}

void TestMqtt::queueRefusesSecondUser()
{
    const QString folder = m_home.filePath(QStringLiteral("q-lock"));
    auto first = DiskQueue::open(folder, 10);
    QVERIFY(std::holds_alternative<std::unique_ptr<DiskQueue>>(first));
    auto second = DiskQueue::open(folder, 10);
    QVERIFY(std::holds_alternative<QString>(second));
    QVERIFY(std::get<QString>(second).contains(u"in use"));
}

void TestMqtt::publishesEverySampleWithStatus()
{
    TestBroker broker(m_home.filePath(QStringLiteral("b-publish")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-publish"), QStringLiteral("plant/#"),
                       false);
    QVERIFY(sub.waitSubscribed(5s));

    Notices notices;
    PatrolPublishing::Request request;
    request.url = broker.url(QStringLiteral("plant"));
    auto opened = PatrolPublishing::open(request, notices.sink());
    QVERIFY(std::holds_alternative<std::unique_ptr<PatrolPublishing>>(opened));
    auto publishing = std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened));
    const QDateTime at(QDate(2026, 3, 1), QTime(8, 0, 0), Qt::OffsetFromUTC, 3600);
    QVERIFY(!publishing->publish(
        at, transmitterSamples(
                {{1, "P1", "+0.250", "MPa"}, {5, "P1", "-1.0", "kPa"}, {5, "T1", "23.46", "℃"}})));
    QVERIFY(!publishing->publish(at.addSecs(1), transmitterSamples({{1, "P1", "", "MPa"}})));

    QVERIFY(sub.waitFor([](const auto &m) { return uniqueSamples(m).size() == 4; }, 10s));
    const auto samples = uniqueSamples(sub.messages());
    QCOMPARE(samples[0].first, QByteArray("plant/01/P1"));
    QCOMPARE(samples[0].second,
             QByteArray(R"({"text":"+0.250","time":"2026-03-01T08:00:00.000+01:00",)"
                        R"("unit":"MPa","value":0.25})"));
    QCOMPARE(samples[1].first, QByteArray("plant/05/P1"));
    QCOMPARE(samples[2].first, QByteArray("plant/05/T1"));
    QCOMPARE(QJsonDocument::fromJson(samples[2].second).object().value(u"value").toDouble(), 23.46);
    QCOMPARE(samples[3].second, QByteArray(R"({"text":"","time":"2026-03-01T08:00:01.000+01:00",)"
                                           R"("unit":"MPa","value":null})"));
    auto status = [](const std::vector<TestSubscriber::Message> &m) {
        QList<QByteArray> out;
        for (const auto &x : m)
            if (x.topic == "plant/status") out << x.payload;
        return out;
    };
    QCOMPARE(status(sub.messages()), QList<QByteArray>{"online"});
    QTRY_COMPARE_WITH_TIMEOUT(publishing->queue().size(), std::size_t(0), 5000);

    publishing->stop();
    QVERIFY(sub.waitFor([&](const auto &m) { return status(m).size() == 2; }, 5s));
    QCOMPARE(status(sub.messages()).last(), QByteArray("offline"));
    // Retained: a consumer that comes later learns the patrol is offline.
    TestSubscriber late(broker.port(), QStringLiteral("sub-late"), QStringLiteral("plant/status"),
                        false);
    QVERIFY(late.waitFor([](const auto &m) { return !m.empty(); }, 5s));
    QCOMPARE(late.messages().front().payload, QByteArray("offline"));
    QVERIFY(late.messages().front().retained);
    QCOMPARE(notices.all().size(), 1);
    QVERIFY(notices.all().first().startsWith(u"MQTT: connected to mqtt://127.0.0.1:"));
}

void TestMqtt::persistentSubscriberGetsEverySampleAcrossBrokerRestart()
{
    TestBroker broker(m_home.filePath(QStringLiteral("b-restart")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("historian"), QStringLiteral("site/#"), true);
    QVERIFY(sub.waitSubscribed(5s));

    PublisherOptions tuning;
    tuning.reconnectMax = 500ms;
    Notices notices;
    PatrolPublishing::Request request;
    request.url = broker.url(QStringLiteral("site"));
    auto opened = PatrolPublishing::open(request, notices.sink(), tuning);
    QVERIFY(std::holds_alternative<std::unique_ptr<PatrolPublishing>>(opened));
    auto publishing = std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened));
    const int total = 60;
    for (int i = 1; i <= total; ++i) {
        if (i == 20) broker.stop();
        if (i == 40) QVERIFY2(broker.start(&error), qPrintable(error));
        QVERIFY(!publishing->publish(
            QDateTime::currentDateTime(),
            transmitterSamples({{3, "P1", QStringLiteral("%1").arg(i), "MPa"}})));
        QTest::qWait(50);
    }
    QVERIFY2(sub.waitFor([&](const auto &m) { return sampleNumbers(m).size() >= total; }, 20s),
             qPrintable(QStringLiteral("%1 of %2 received")
                            .arg(sampleNumbers(sub.messages()).size())
                            .arg(total)));
    QCOMPARE(sampleNumbers(sub.messages()), range(1, total));
    QTRY_COMPARE_WITH_TIMEOUT(publishing->queue().size(), std::size_t(0), 5000);
    QCOMPARE(notices.all().filter(u"lost").size(), 1);
}

void TestMqtt::tlsChecksTheBrokersCertificate()
{
    // A private authority and a broker certificate for 127.0.0.1.
    const QString folder = m_home.filePath(QStringLiteral("b-tls"));
    QDir().mkpath(folder);
    auto openssl = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                     "ca.crt", "-days", "2", "-subj", "/CN=dialtrace test authority"}));
    QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                     "server.csr", "-subj", "/CN=127.0.0.1"}));
    writeFile(folder + QStringLiteral("/ext"), "subjectAltName=IP:127.0.0.1\n", 0600);
    QVERIFY(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext"}));
    TestBroker broker(folder, {QStringLiteral("cafile %1/ca.crt").arg(folder),
                               QStringLiteral("certfile %1/server.crt").arg(folder),
                               QStringLiteral("keyfile %1/server.key").arg(folder)});
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    const QString url = QStringLiteral("mqtts://127.0.0.1:%1/tls").arg(broker.port());
    const QDateTime at = QDateTime::currentDateTime();

    // The system's store does not know the private authority: nothing goes out, all is kept.
    {
        Notices notices;
        PatrolPublishing::Request request;
        request.url = url;
        auto opened = PatrolPublishing::open(request, notices.sink());
        auto publishing = std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened));
        QVERIFY(!publishing->publish(at, transmitterSamples({{1, "P1", "+1.0", "MPa"}})));
        QTRY_VERIFY_WITH_TIMEOUT(!notices.all().isEmpty(), 10000);
        const QString said = notices.all().first();
        QVERIFY2(said.contains(u"mqtts://127.0.0.1") && !said.contains(u"connected to"),
                 qPrintable(said));
        QVERIFY(!publishing->publisher().connected());
        publishing->stop();
        QCOMPARE(publishing->queue().size(), std::size_t(1));
    }
    // With the authority the broker is trusted, and the kept sample goes out with the new one.
    PatrolPublishing::Request request;
    request.url = url;
    request.caFile = folder + QStringLiteral("/ca.crt");
    auto opened = PatrolPublishing::open(request, [](const QString &) {});
    auto publishing = std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened));
    QVERIFY(!publishing->publish(at.addSecs(1), transmitterSamples({{1, "P1", "+2.0", "MPa"}})));
    QTRY_COMPARE_WITH_TIMEOUT(publishing->queue().size(), std::size_t(0), 10000);
    QVERIFY(publishing->publisher().connected());
    QVERIFY2(broker.log().contains(u"New client connected from 127.0.0.1"),
             qPrintable(broker.log()));
}

void TestMqtt::writeBusSettings()
{
    m_bus = std::make_unique<BusSimulator>();
    QVERIFY(m_bus->start());
    QDir(m_home.path()).mkpath(QStringLiteral("config/Vantor"));
    QFile file(m_home.filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[ports]\nCOM1=%1\n").arg(m_bus->devicePath()).toUtf8());
}

std::unique_ptr<QProcess> TestMqtt::startCli(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(DIALTRACE_CLI), arguments);
    return process;
}

void TestMqtt::patrolPublishesEveryChannelOfTwoFamilies()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    m_bus->addTransmitter(temperatureTransmitter(5, 9600));
    TestBroker broker(m_home.filePath(QStringLiteral("b-cli")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-cli"), QStringLiteral("bus1/#"), false);
    QVERIFY(sub.waitSubscribed(5s));

    auto cli = startCli({"patrol", "--port", "COM1", "--channels", "01,05", "--count", "2",
                         "--mqtt", broker.url(QStringLiteral("bus1"))});
    QVERIFY(cli->waitForFinished(20000));
    const QByteArray err = cli->readAllStandardError();
    QVERIFY2(cli->exitCode() == 0, err.constData());
    QVERIFY2(!err.contains("wait in"), err.constData()); // everything went out before the exit

    QVERIFY(sub.waitFor([](const auto &m) { return uniqueSamples(m).size() >= 12; }, 5s));
    const auto samples = uniqueSamples(sub.messages());
    QCOMPARE(samples.size(), std::size_t(12));
    struct Expected {
        const char *topic;
        const char *text;
        double value;
        QString unit;
    };
    // The pressure model's two channels; the temperature model's four, its temperatures as
    // the transmitter sent them (the record file rounds them, the broker does not).
    const Expected expected[] = {
        {"bus1/01/P1", "+0.812", 0.812, "MPa"}, {"bus1/01/P2", "+0.500", 0.5, "MPa"},
        {"bus1/05/P1", "+120.5", 120.5, "kPa"}, {"bus1/05/T1", "23.46", 23.46, "℃"},
        {"bus1/05/P2", "+080.2", 80.2, "kPa"},  {"bus1/05/T2", "-4", -4.0, "℃"}};
    QStringList times;
    for (int i = 0; i < 12; ++i) {
        const Expected &e = expected[i % 6];
        QCOMPARE(samples[i].first, QByteArray(e.topic));
        const QJsonObject o = QJsonDocument::fromJson(samples[i].second).object();
        QCOMPARE(o.value(u"text").toString(), QString::fromLatin1(e.text));
        QCOMPARE(o.value(u"value").toDouble(), e.value);
        QCOMPARE(o.value(u"unit").toString(), e.unit);
        const QDateTime t = QDateTime::fromString(o.value(u"time").toString(), Qt::ISODateWithMs);
        QVERIFY(t.isValid() && qAbs(t.secsTo(QDateTime::currentDateTime())) < 60);
        times << o.value(u"time").toString();
    }
    // One time per sample, shared by its channels; two samples, two times.
    QCOMPARE(times.mid(0, 6), QStringList(6, times[0]));
    QCOMPARE(times.mid(6, 6), QStringList(6, times[6]));
    QVERIFY(times[0] != times[6]);

    QList<QByteArray> status;
    for (const auto &m : sub.messages())
        if (m.topic == "bus1/status") status << m.payload;
    QCOMPARE(status, (QList<QByteArray>{"online", "offline"}));
}

void TestMqtt::killedPatrolDeliversItsQueueWhenStartedAgain()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    TestBroker broker(m_home.filePath(QStringLiteral("b-kill")));
    const QString record = m_home.filePath(QStringLiteral("kill-record.txt"));
    const QStringList args = {"patrol",     "--port", "COM1",
                              "--channels", "01",     "--record",
                              record,       "--mqtt", broker.url(QStringLiteral("kill"))};
    // No broker yet: the samples wait in the queue when the patrol is killed.
    auto first = startCli(args);
    QTRY_VERIFY2_WITH_TIMEOUT(recordSampleTimes(record).size() >= 3,
                              first->readAllStandardError().constData(), 15000);
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished());
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    const QStringList killedRun = recordSampleTimes(record);

    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-kill"), QStringLiteral("kill/#"), false);
    QVERIFY(sub.waitSubscribed(5s));
    auto second = startCli(args + QStringList{"--count", "1"});
    QVERIFY(second->waitForFinished(20000));
    QVERIFY2(second->exitCode() == 0, second->readAllStandardError().constData());
    const QStringList both = recordSampleTimes(record);
    QCOMPARE(both.size(), killedRun.size() + 1);

    QVERIFY(sub.waitFor(
        [&](const auto &m) { return qsizetype(uniqueSamples(m).size()) >= 2 * both.size(); }, 5s));
    QStringList delivered;
    for (const auto &[topic, payload] : uniqueSamples(sub.messages()))
        if (topic == "kill/01/P1")
            delivered << QDateTime::fromString(
                             QJsonDocument::fromJson(payload).object().value(u"time").toString(),
                             Qt::ISODateWithMs)
                             .toString(QStringLiteral("hh:mm:ss"));
    // Every sample the killed run recorded, in order, then the new run's. The queue takes a
    // sample before the record file does, so a kill between the two may leave one sample
    // published that the record lacks, right before the new run's.
    if (delivered.size() == both.size() + 1) delivered.removeAt(killedRun.size());
    QCOMPARE(delivered, both);
}

void TestMqtt::lastWillSaysOfflineWhenThePatrolDies()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    TestBroker broker(m_home.filePath(QStringLiteral("b-will")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-will"), QStringLiteral("will/status"),
                       false);
    QVERIFY(sub.waitSubscribed(5s));
    auto cli = startCli({"patrol", "--port", "COM1", "--channels", "01", "--mqtt",
                         broker.url(QStringLiteral("will"))});
    QVERIFY(sub.waitFor([](const auto &m) { return !m.empty(); }, 10s));
    QCOMPARE(sub.messages().front().payload, QByteArray("online"));
    ::kill(static_cast<pid_t>(cli->processId()), SIGKILL);
    QVERIFY(cli->waitForFinished());
    QVERIFY(sub.waitFor([](const auto &m) { return m.size() >= 2; }, 10s));
    QCOMPARE(sub.messages().back().payload, QByteArray("offline"));
}

void TestMqtt::loginFromCredentialsFile()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    const QString folder = m_home.filePath(QStringLiteral("b-login"));
    QDir().mkpath(folder);
    const QString passwords = folder + QStringLiteral("/passwd");
    QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_passwd"),
                               {"-b", "-c", passwords, "patrol", "Bus 1 secret"}),
             0);
    TestBroker broker(folder, {QStringLiteral("password_file %1").arg(passwords),
                               QStringLiteral("allow_anonymous false")});
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    TestSubscriber sub(broker.port(), QStringLiteral("sub-login"), QStringLiteral("login/#"), false,
                       QStringLiteral("patrol"), QStringLiteral("Bus 1 secret"));
    QVERIFY(sub.waitSubscribed(5s));
    const QStringList patrol = {"patrol",
                                "--port",
                                "COM1",
                                "--channels",
                                "01",
                                "--count",
                                "2",
                                "--mqtt",
                                broker.url(QStringLiteral("login")),
                                "--mqtt-credentials"};

    // A wrong password: the broker refuses, the patrol goes on and keeps its samples.
    const QString wrong =
        writeFile(folder + QStringLiteral("/wrong"), "user=patrol\npassword=guess\n", 0600);
    auto refused = startCli(patrol + QStringList{wrong});
    QVERIFY(refused->waitForFinished(20000));
    const QByteArray said = refused->readAllStandardError();
    // Refused throughout, nothing could be delivered: the patrol says so in its status.
    QVERIFY2(refused->exitCode() == 3, said.constData());
    QVERIFY2(said.contains("refused the connection") && said.count("refused the connection") == 1 &&
                 said.contains("4 message(s) wait in") &&
                 said.contains("refused the login for the whole patrol"),
             said.constData());

    const QString right =
        writeFile(folder + QStringLiteral("/right"), "user=patrol\npassword=Bus 1 secret\n", 0600);
    auto accepted = startCli(patrol + QStringList{right});
    QVERIFY(accepted->waitForFinished(20000));
    const QByteArray out = accepted->readAllStandardError() + accepted->readAllStandardOutput();
    QVERIFY2(accepted->exitCode() == 0, out.constData());
    QVERIFY2(!out.contains("wait in") && !out.contains("secret"), out.constData());
    // The two samples kept from the refused run, then the two new ones, two channels each.
    QVERIFY(sub.waitFor([](const auto &m) { return uniqueSamples(m).size() >= 8; }, 5s));
    QCOMPARE(uniqueSamples(sub.messages()).size(), std::size_t(8));
}

void TestMqtt::credentialsReadableByOthersRefused()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    const QString file = writeFile(m_home.filePath(QStringLiteral("shared-cred")),
                                   "user=patrol\npassword=s3cret\n", 0644);
    auto cli = startCli({"patrol", "--port", "COM1", "--channels", "01", "--count", "1", "--mqtt",
                         "mqtt://127.0.0.1:1/x", "--mqtt-credentials", file});
    QVERIFY(cli->waitForFinished(10000));
    QCOMPARE(cli->exitCode(), 1);
    const QByteArray err = cli->readAllStandardError();
    QVERIFY2(err.contains("refused") && err.contains(QFile::encodeName(file)), err.constData());
    QVERIFY(!err.contains("s3cret"));
    QCOMPARE(m_bus->requestsSent(), QStringList()); // nothing went on the bus
}

void TestMqtt::emptyCredentialsArgumentRefused()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    auto cli = startCli({"patrol", "--port", "COM1", "--channels", "01", "--count", "1", "--mqtt",
                         "mqtt://127.0.0.1:1/x", "--mqtt-credentials", ""});
    QVERIFY(cli->waitForFinished(10000));
    QCOMPARE(cli->exitCode(), 1);
    QVERIFY(cli->readAllStandardError().contains("--mqtt-credentials"));
    QCOMPARE(m_bus->requestsSent(), QStringList());
}

// The head position is on the disk before the first message is taken, so a disk that fills
// before the first commit cannot leave it empty (and every message to go again).
void TestMqtt::queueHeadIsWrittenWhenTheQueueOpens()
{
    const QString folder = m_home.filePath(QStringLiteral("q-head"));
    auto opened = DiskQueue::open(folder, 100);
    QVERIFY(std::holds_alternative<std::unique_ptr<DiskQueue>>(opened));
    QFile head(folder + QStringLiteral("/head"));
    QVERIFY(head.open(QIODevice::ReadOnly));
    QCOMPARE(head.readAll(), QByteArray(8, '\0'));
}

// A commit that cannot be written is reported once, and so is the first one written again.
void TestMqtt::failedCommitIsReported()
{
    const QString folder = m_home.filePath(QStringLiteral("q-commit"));
    Notices notices;
    auto opened = DiskQueue::open(folder, 100, notices.sink());
    QVERIFY(std::holds_alternative<std::unique_ptr<DiskQueue>>(opened));
    DiskQueue &queue = *std::get<std::unique_ptr<DiskQueue>>(opened);
    QVERIFY(!queue.append({{"t", "1"}, {"t", "2"}, {"t", "3"}}));
    queue.acknowledge(0);

    // No byte may be written from here: the head's write fails as on a disk that refuses it.
    rlimit was{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = was;
    none.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    queue.commit();
    queue.acknowledge(1);
    queue.commit();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(notices.all().size(), 1);
    QVERIFY2(notices.all().at(0).contains(u"cannot record the delivered messages") &&
                 notices.all().at(0).contains(u"publish them again"),
             qPrintable(notices.all().at(0)));

    queue.commit();
    QCOMPARE(notices.all().size(), 2);
    QVERIFY(notices.all().at(1).contains(u"recorded again"));
    QFile head(folder + QStringLiteral("/head"));
    QVERIFY(head.open(QIODevice::ReadOnly));
    QCOMPARE(head.readAll(), QByteArray("\x02\0\0\0\0\0\0\0", 8));
}

// A broker whose accept queue is full drops every new connection's SYN: the connect never
// completes. A stop still ends the patrol at once, with its record file's stop lines.
void TestMqtt::stopIsBoundedWhenTheBrokerDropsConnections()
{
    writeBusSettings();
    m_bus->addTransmitter(pressureTransmitter(1, 19200));
    // A listener that never accepts, its one-place queue taken by a first connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t length = sizeof a;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(fd);
    }
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : fillers)
            ::close(fd);
        ::close(listener);
    });
    QTest::qWait(100); // the handshakes of the fillers complete on the loopback

    const QString record = m_home.filePath(QStringLiteral("blackhole-record.txt"));
    auto cli =
        startCli({"patrol", "--port", "COM1", "--channels", "01", "--record", record, "--mqtt",
                  QStringLiteral("mqtt://127.0.0.1:%1/hole").arg(ntohs(a.sin_port))});
    QTRY_VERIFY2_WITH_TIMEOUT(recordSampleTimes(record).size() >= 1,
                              cli->readAllStandardError().constData(), 15000);
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(cli->processId()), SIGTERM);
    QVERIFY2(cli->waitForFinished(8000), "the patrol did not end after SIGTERM");
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(cli->exitStatus(), QProcess::NormalExit);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(
        text.endsWith(QFile::encodeName(QFileInfo(record).absoluteFilePath()) + "\r\n\r\n\r\n"),
        text.constData());
}

// "localhost" and "127.0.0.1" name one broker: a second patrol with the same prefix would share
// its status topic, and is refused; another prefix is not.
void TestMqtt::oneBrokerSpelledTwoWaysIsInUse()
{
    Notices notices;
    PatrolPublishing::Request request;
    request.url = QStringLiteral("mqtt://127.0.0.1:1/same");
    auto first = PatrolPublishing::open(request, notices.sink());
    QVERIFY2(std::holds_alternative<std::unique_ptr<PatrolPublishing>>(first),
             qPrintable(errorOf(first)));
    request.url = QStringLiteral("mqtt://localhost:1/same");
    auto second = PatrolPublishing::open(request, notices.sink());
    QVERIFY(std::holds_alternative<QString>(second));
    QVERIFY2(std::get<QString>(second).contains(u"in use"), qPrintable(std::get<QString>(second)));
    request.url = QStringLiteral("mqtt://localhost:1/other");
    auto third = PatrolPublishing::open(request, notices.sink());
    QVERIFY2(std::holds_alternative<std::unique_ptr<PatrolPublishing>>(third),
             qPrintable(errorOf(third)));
    // The first patrol's end frees the broker for the other spelling.
    first = QString();
    request.url = QStringLiteral("mqtt://localhost:1/same");
    auto again = PatrolPublishing::open(request, notices.sink());
    QVERIFY2(std::holds_alternative<std::unique_ptr<PatrolPublishing>>(again),
             qPrintable(errorOf(again)));
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
