/*
 * Runs the command-line program as a child process against a simulated bus and checks what it
 * serves over Modbus TCP, what it publishes to an MQTT broker, what it writes to standard error
 * and how it exits. init() gives each test a fresh simulator with transmitters 1 and 5 and a
 * temporary directory. startServe() launches the program and learns its TCP port from the log, so
 * it has to come before pymodbus(), block() and mbpoll(). stopServe() ends the program and returns
 * the log gathered in m_err, which the tests search for messages. The program polls while the
 * tests look on, so register states are awaited with a time-out before they are compared.
 */
#include "bussimulator.h"
#include "simtransmitters.h"
#include "testbroker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <vector>

// dialtrace-cli serve as a control system sees it: the program polls the bus simulator on a
// pseudo-terminal, and pymodbus and mbpoll read its registers over the loopback.
class TestServe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registersHoldTheSimulatorsReadings();
    void refusals_data();
    void refusals();
    void silencedTransmitterThenAnsweringAgain();
    void transmitterAnsweringSomeChannelsIsServed();
    void silentChannelIsPublishedEmpty();
    void garbageClientWhileAnotherReads();
    void stopsOnSigtermWithCounters();
    void newClientTakesTheIdleOnesSlot();
    void descriptorsRunOutBeforeTheSlots();
    void publishesReadingsAndRetainedStats();
    void portThatAppearsLaterIsReportedOnceThenPolled();
    void refusedOptions_data();
    void refusedOptions();

private:
    QProcessEnvironment environment() const;
    bool startServe(const QStringList &extra, std::optional<rlim_t> files = std::nullopt);
    QList<QJsonObject> pymodbus(const QJsonArray &requests);
    QByteArray mbpoll(const QStringList &arguments);
    QJsonObject block(int unit);
    QByteArray stopServe();

    std::unique_ptr<BusSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_serve;
    // The Python client, started by the first pymodbus() call with the port known at that moment
    // and then kept until cleanup().
    std::unique_ptr<QProcess> m_client;
    // Standard error since the start. Reading it from QProcess empties the buffer there, so each
    // read is appended here; text read and not appended would be lost to later checks and to the
    // dump in cleanup().
    QByteArray m_err;
    // Taken from the program's own listening message; 0 until startServe() has succeeded.
    int m_port = 0;
};

namespace
{
QJsonObject request(int fc, int unit, int start, int count)
{
    return {{"fc", fc}, {"unit", unit}, {"start", start}, {"count", count}};
}

// Joins two registers, high word first, into an IEEE 754 float: 0x42F1 and 0x0000 give 0x42F10000,
// which is 120.5. The cast to unsigned comes before the shift because the high word of a negative
// value, such as 0xC080 for -4.0, would not fit a signed int once shifted by 16.
float floatOf(const QJsonArray &registers, int at)
{
    const auto bits = static_cast<std::uint32_t>(registers[at].toInt()) << 16 |
                      static_cast<std::uint32_t>(registers[at + 1].toInt());
    return std::bit_cast<float>(bits);
}
} // namespace

// Address 1 answers at 9600 and address 5 at 19200, so a test that reads both also needs the
// program to work at two rates on one line.
void TestServe::init()
{
    m_sim = std::make_unique<BusSimulator>();
    QString error;
    QVERIFY2(m_sim->start(&error), qPrintable(error));
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    m_sim->addTransmitter(temperatureTransmitter(5, 19200));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // One TestServe object runs every test, so these outlive the test before. An old log left here
    // would match the listening message at once, and startServe() would return the port of a
    // program that has already ended.
    m_err.clear();
    m_port = 0;
}

// Runs after a failed check as well, when the test has returned early and stopServe() was never
// reached. The client goes first, then the program, and the simulator only after the program that
// has its device open.
void TestServe::cleanup()
{
    if (m_client) {
        // End of input tells the client that no more requests come; if it has not exited five
        // seconds later it is killed. The next test needs a new one, since this one was started
        // with the old port.
        m_client->closeWriteChannel();
        if (!m_client->waitForFinished(5000)) m_client->kill();
        m_client.reset();
    }
    if (m_serve) {
        // After stopServe() the process has already ended and these two calls have nothing to do.
        m_serve->kill();
        m_serve->waitForFinished();
        // The log is printed only for a failed test: what was gathered in m_err, then what has
        // arrived since the last read.
        if (QTest::currentTestFailed())
            qWarning().noquote() << m_err + m_serve->readAllStandardError();
        m_serve.reset();
    }
    m_sim.reset();
    m_dir.reset();
}

// The configuration and data homes lie in the test's temporary directory, so settings of whoever
// runs the tests do not come in through them, and what is written there goes when cleanup() drops
// the directory. The locale is fixed because the tests compare message texts.
QProcessEnvironment TestServe::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Returns true once the log names the listening port, which is then in m_port; false if the
// process cannot be started or ten seconds pass without the message. Options in extra follow the
// fixed ones, and files, when given, limits the descriptors of the child.
bool TestServe::startServe(const QStringList &extra, std::optional<rlim_t> files)
{
    m_serve = std::make_unique<QProcess>();
    m_serve->setProcessEnvironment(environment());
    // The modifier runs in the child between fork and exec, so the limit holds for the program and
    // not for the test itself. The number is captured by value.
    if (files)
        m_serve->setChildProcessModifier([limit = *files] {
            // Soft and hard limit are the same, which keeps an unprivileged program from raising
            // its own limit again.
            const rlimit open{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &open);
        });
    m_serve->start(
        QStringLiteral(DIALTRACE_CLI),
        QStringList{"serve", "--port", m_sim->devicePath(), "--channels", "1,5", "--modbus", "0"} +
            extra);
    if (!m_serve->waitForStarted()) return false;
    static const QRegularExpression listening(
        QStringLiteral("Modbus TCP on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        m_serve->waitForReadyRead(100);
        m_err += m_serve->readAllStandardError();
        // Matched against the whole log so far, not the last read alone, because a message can
        // arrive in more than one piece.
        const auto m = listening.match(QString::fromUtf8(m_err));
        if (m.hasMatch()) {
            m_port = m.captured(1).toInt();
            return true;
        }
    }
    return false;
}

// Asks for an orderly stop with SIGTERM and waits up to ten seconds, so the messages written while
// stopping are in the result too. m_serve stays, and callers can still ask it for the exit status
// and code.
QByteArray TestServe::stopServe()
{
    ::kill(static_cast<pid_t>(m_serve->processId()), SIGTERM);
    m_serve->waitForFinished(10000);
    m_err += m_serve->readAllStandardError();
    return m_err;
}

// Sends each request as one line of JSON and waits for its answer line before the next, so results
// stand in the order of the requests. If the client cannot start, or gives nothing for 30 seconds,
// the list is shorter than the requests; callers take value(0), which is then an empty object and
// not a bad index.
QList<QJsonObject> TestServe::pymodbus(const QJsonArray &requests)
{
    // One client for the whole test: starting Python for every read would take longer than
    // the ages the test looks at.
    if (!m_client) {
        m_client = std::make_unique<QProcess>();
        m_client->start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(MODBUS_CLIENT), QString::number(m_port), "-"});
        if (!m_client->waitForStarted()) return {};
    }
    QList<QJsonObject> results;
    for (const auto &r : requests) {
        m_client->write(QJsonDocument(r.toObject()).toJson(QJsonDocument::Compact) + '\n');
        // Output may come in fragments; only a complete line is parsed.
        while (!m_client->canReadLine())
            if (!m_client->waitForReadyRead(30000)) return results;
        results << QJsonDocument::fromJson(m_client->readLine()).object();
    }
    return results;
}

// Each call is a new process with a connection of its own, which is what makes it the newcomer in
// the tests about client slots. -1 asks once and -0 counts registers from 0, so "-r 8" is the same
// register as r[8] in the pymodbus answers. Errors are joined to the output so that a failed check
// shows them.
QByteArray TestServe::mbpoll(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("mbpoll"),
            QStringList{"-m", "tcp", "-p", QString::number(m_port), "-1", "-0"} + arguments +
                QStringList{"127.0.0.1"});
    if (!p.waitForFinished(30000)) p.kill();
    return p.readAllStandardOutput() + p.readAllStandardError();
}

// Reads all 14 registers of a unit in one request: floats P1, T1, P2 and T2 in 0 to 7, status in
// 8, age in tenths of a second in 9, polls answered in 10 and 11, polls failed in 12 and 13. The
// object has "registers" on success, "exception" on a refusal, and is empty if the client gave no
// answer.
QJsonObject TestServe::block(int unit)
{
    const auto results = pymodbus({request(4, unit, 0, 14)});
    return results.value(0);
}

void TestServe::registersHoldTheSimulatorsReadings()
{
    QVERIFY2(startServe({}), m_err);
    // Each unit gets its registers only after it has been read, so both are awaited; unit 1 being
    // served says nothing about unit 5.
    QTRY_VERIFY_WITH_TIMEOUT(block(1).contains("registers") && block(5).contains("registers"),
                             15000);
    const QJsonArray p = block(1)["registers"].toArray();
    // Function 3 here and function 4 in block(): both register tables must show the same data.
    const QJsonArray t = pymodbus({request(3, 5, 0, 14)}).value(0)["registers"].toArray();
    QCOMPARE(p.size(), 14);
    QCOMPARE(t.size(), 14);
    QCOMPARE(floatOf(p, 0), 0.812f);
    QVERIFY(std::isnan(floatOf(p, 2))); // the pressure model has no temperature channel
    QCOMPARE(floatOf(p, 4), 0.5f);
    QVERIFY(std::isnan(floatOf(p, 6)));
    QCOMPARE(floatOf(t, 0), 120.5f);
    QCOMPARE(floatOf(t, 2), 23.46f);
    QCOMPARE(floatOf(t, 4), 80.2f);
    QCOMPARE(floatOf(t, 6), -4.0f);
    for (const QJsonArray &r : {p, t}) {
        QCOMPARE(r[8].toInt(), 0);
        QVERIFY2(r[9].toInt() < 20, qPrintable(QString::number(r[9].toInt()))); // under 2 s old
        // The counters are 32 bits wide, high word first: registers 1 and 2 would mean 65538.
        QVERIFY(r[10].toInt() * 65536 + r[11].toInt() >= 1);
        QCOMPARE(r[12].toInt() * 65536 + r[13].toInt(), 0);
    }
    // A third party's decoding of the same floats.
    const QByteArray out = mbpoll({"-a", "5", "-t", "3:float", "-B", "-r", "0", "-c", "4"});
    // mbpoll labels each float with its first register, so the labels go up by two.
    for (const char *line : {"[0]: \t120.5", "[2]: \t23.46", "[4]: \t80.2", "[6]: \t-4"})
        QVERIFY2(out.contains(line), out);
}

void TestServe::refusals_data()
{
    QTest::addColumn<int>("fc");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("code");
    // Unit 7 is not among the channels startServe() passes; 0x0B is Modbus for a gateway target
    // that does not respond.
    QTest::newRow("absent unit") << 4 << 7 << 0 << 14 << 0x0B;
    QTest::newRow("write") << 6 << 1 << 0 << 1 << 0x01;
    // Five registers from 10 reach register 14, one beyond the block; the whole read is refused,
    // not shortened.
    QTest::newRow("past register 13") << 3 << 1 << 10 << 5 << 0x02;
}

void TestServe::refusals()
{
    QFETCH(int, fc);
    QFETCH(int, unit);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(int, code);
    QVERIFY2(startServe({}), m_err);
    QTRY_VERIFY_WITH_TIMEOUT(block(1).contains("registers"), 15000);
    // An answer without an exception becomes -1, which equals none of the expected codes, so a
    // read that succeeds fails the test.
    QCOMPARE(pymodbus({request(fc, unit, start, count)}).value(0)["exception"].toInt(-1), code);
}

void TestServe::silencedTransmitterThenAnsweringAgain()
{
    // The limit must leave time for the reads at status 1 below, which span at least 300 ms,
    // before the block turns into a refusal.
    QVERIFY2(startServe({"--stale", "6"}), m_err);
    QTRY_VERIFY_WITH_TIMEOUT(block(5).contains("registers"), 15000);
    m_sim->setFault(5, {}, FaultSpec{Fault::Silence});
    // The last good values with status 1 and a growing age, then refused as stale.
    const auto registers = [this](int unit) { return block(unit)["registers"].toArray(); };
    // While a block is refused the array is empty, and at(8) then yields -1. A plain toInt() would
    // give 0 and pass for a good status.
    QTRY_VERIFY_WITH_TIMEOUT(registers(5).at(8).toInt(-1) == 1, 10000);
    // The whole object is kept so that a failure at the size check prints the exception that came
    // instead of registers.
    const QJsonObject failedBlock = block(5);
    const QJsonArray failed = failedBlock["registers"].toArray();
    QVERIFY2(failed.size() == 14, QJsonDocument(failedBlock).toJson());
    // P1 is asked first, so whichever poll the silence cut into, the last set kept has it.
    QCOMPARE(floatOf(failed, 0), 120.5f);
    QVERIFY(failed[12].toInt() * 65536 + failed[13].toInt() >= 1);
    // Age counts in tenths of a second, so 300 ms is enough for a strictly greater value.
    QTest::qWait(300);
    const QJsonArray later = registers(5);
    QCOMPARE(later.at(8).toInt(-1), 1);
    QVERIFY(later.at(9).toInt(-1) > failed[9].toInt());
    QTRY_VERIFY_WITH_TIMEOUT(block(5)["exception"].toInt(-1) == 0x0B, 15000);
    // Meanwhile the other transmitter is read at its pace.
    const QJsonArray other = registers(1);
    QCOMPARE(other.at(8).toInt(-1), 0);
    QVERIFY(other.at(9).toInt(-1) >= 0 && other.at(9).toInt(-1) < 20);

    m_sim->setFault(5, {}, FaultSpec{Fault::None});
    QTRY_VERIFY_WITH_TIMEOUT(block(5).contains("registers"), 15000);
    const QJsonArray back = registers(5);
    QCOMPARE(back.at(8).toInt(-1), 0);
    QVERIFY(back.at(9).toInt(-1) < 20);
    const QByteArray err = stopServe();
    // A poll cut off between channels is a partial answer, said on a line of its own.
    QCOMPARE(err.count("address 05 does not answer;"), 1);
    // One line for each change of state, however many polls failed in between.
    QCOMPARE(err.count("address 05 answers again"), 1);
}

void TestServe::transmitterAnsweringSomeChannelsIsServed()
{
    // 01 answers "RP0" but not "RP1": its P1 is served, P2 reads as NaN, status 3.
    m_sim->setFault(1, QStringLiteral("RP1"), FaultSpec{Fault::Silence});
    QVERIFY2(startServe({}), m_err);
    const auto registers = [this](int unit) { return block(unit)["registers"].toArray(); };
    QTRY_VERIFY_WITH_TIMEOUT(registers(1).size() == 14, 15000);
    const QJsonArray part = registers(1);
    QCOMPARE(floatOf(part, 0), 0.812f);
    QVERIFY(std::isnan(floatOf(part, 4)));
    QCOMPARE(part[8].toInt(), 3);
    QVERIFY(part[10].toInt() * 65536 + part[11].toInt() >= 1); // answered
    QCOMPARE(part[12].toInt() * 65536 + part[13].toInt(), 0);  // failed
    // The dead channel costs one attempt per poll after the first.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->requestsSent().count(QStringLiteral("$01RP0")) >= 4, 15000);
    // One entry per poll: "$01RP0" opens it and each "$01RP1" after it adds an attempt. RP0, four
    // times RP1, RP0, RP1, RP0 gives 4, 1, 0, and without the unfinished last entry 4, 1.
    QList<int> perPoll;
    for (const QString &r : m_sim->requestsSent()) {
        if (r == QLatin1String("$01RP0")) perPoll << 0;
        if (r == QLatin1String("$01RP1") && !perPoll.isEmpty()) ++perPoll.last();
    }
    perPoll.removeLast(); // a poll that may still be under way
    QCOMPARE(perPoll.first(), 4);
    // With the first entry known to be 4, this holds only if every other entry is exactly 1. At
    // least four polls were awaited, so at least two such entries are compared.
    QCOMPARE(perPoll.count(1), perPoll.size() - 1);

    // The channel answers again: every value, status 0.
    m_sim->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(registers(1).at(8).toInt(-1) == 0, 15000);
    QCOMPARE(floatOf(registers(1), 4), 0.5f);
    const QByteArray err = stopServe();
    QCOMPARE(err.count("address 01 does not answer on P2"), 1);
    // The semicolon matters: it ends the message for a transmitter that is wholly silent, while
    // the partial one goes on with "on P2".
    QVERIFY2(!err.contains("address 01 does not answer;"), err);
    QCOMPARE(err.count("address 01 answers on every channel"), 1);
}

void TestServe::silentChannelIsPublishedEmpty()
{
    // 01's P2 is silent: its readings go to the broker as a patrol publishes a reading it did
    // not get, beside P1's value.
    m_sim->setFault(1, QStringLiteral("RP1"), FaultSpec{Fault::Silence});
    TestBroker broker(m_dir->filePath(QStringLiteral("broker")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    QVERIFY2(startServe({"--mqtt", broker.url(QStringLiteral("plant/gw"))}), m_err);
    // The subscription starts after the program, so first readings may be missed; later polls
    // publish again, and the wait below needs just one of each topic.
    TestSubscriber live(broker.port(), QStringLiteral("live"), QStringLiteral("plant/gw/01/#"),
                        false);
    QVERIFY(live.waitSubscribed(std::chrono::seconds(5)));
    const auto has = [](const auto &messages, const char *topic) {
        return std::any_of(messages.begin(), messages.end(),
                           [topic](const auto &m) { return m.topic == topic; });
    };
    QVERIFY(live.waitFor(
        [&](const auto &messages) {
            return has(messages, "plant/gw/01/P1") && has(messages, "plant/gw/01/P2");
        },
        std::chrono::seconds(15)));
    stopServe();
    for (const auto &m : live.messages()) {
        const QJsonObject reading = QJsonDocument::fromJson(m.payload).object();
        if (m.topic == "plant/gw/01/P1") {
            QCOMPARE(reading["text"].toString(), QStringLiteral("+0.812"));
            QCOMPARE(reading["value"].toDouble(), 0.812);
        } else if (m.topic == "plant/gw/01/P2") {
            QCOMPARE(reading["text"].toString(), QString());
            // isNull() is false for a key that is absent, so the value has to be published, as an
            // explicit null.
            QVERIFY(reading["value"].isNull());
        }
    }
}

void TestServe::garbageClientWhileAnotherReads()
{
    QVERIFY2(startServe({}), m_err);
    QTRY_VERIFY_WITH_TIMEOUT(block(1).contains("registers"), 15000);
    // The word in place of a function code selects a scenario of the client script, whose answer
    // has fields of its own and no registers. All 100 reads must succeed beside the garbage
    // connection.
    const QJsonObject r{{"fc", "garbage"}, {"unit", 1}, {"repeat", 100}, {"idle_wait", 0.1}};
    const QJsonObject result = pymodbus({r}).value(0);
    QCOMPARE(result["reads"].toInt(), 100);
    QVERIFY(result["garbage_dropped"].toBool());
    QVERIFY(result["after"].toBool());
}

void TestServe::stopsOnSigtermWithCounters()
{
    QVERIFY2(startServe({}), m_err);
    QTRY_VERIFY_WITH_TIMEOUT(block(5).contains("registers"), 15000);
    const QByteArray err = stopServe();
    // A process that SIGTERM kills by default is reported as CrashExit, so this shows that the
    // program handles the signal and returns by itself.
    QCOMPARE(m_serve->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_serve->exitCode(), 0);
    static const QRegularExpression stats(
        QStringLiteral("dialtrace-cli: 05: answered (\\d+), failed 0, checksum errors 0, retry "
                       "interval 0 s\n"));
    const auto m = stats.match(QString::fromUtf8(err));
    QVERIFY2(m.hasMatch(), err);
    QVERIFY(m.captured(1).toInt() >= 1);
    QVERIFY(err.contains("dialtrace-cli: 01: answered "));
    // The listener is closed.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
    QVERIFY(!socket.waitForConnected(2000));
}

void TestServe::newClientTakesTheIdleOnesSlot()
{
    QVERIFY2(startServe({"--modbus-clients", "2"}), m_err);
    const QStringList read{"-a", "5", "-t", "3", "-r", "8", "-c", "1"};
    // Each try runs mbpoll anew and its connection ends with it, so both slots can be taken by the
    // silent sockets afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(mbpoll(read).contains("[8]: \t0"), 15000);
    // Both slots held by connections that say nothing: mbpoll still gets its answer.
    QTcpSocket first, second;
    for (QTcpSocket *s : {&first, &second}) {
        s->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
        QVERIFY(s->waitForConnected(2000));
    }
    QTest::qWait(50); // accepted before the reader comes, so the first is the longest idle
    const QByteArray out = mbpoll(read);
    QVERIFY2(out.contains("[8]: \t0"), out);
    // The state is looked at first because waitForDisconnected() returns false on a socket that is
    // already unconnected.
    QVERIFY(first.state() == QAbstractSocket::UnconnectedState || first.waitForDisconnected(2000));
    QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    const QByteArray err = stopServe();
    QVERIFY2(err.contains("Modbus clients: 0 refused, 1 closed for a new connection\n"), err);
}

void TestServe::descriptorsRunOutBeforeTheSlots()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens descriptors of its own for its checks (a pipe to test that
    // memory is readable), so with none left it reports faults that are its own.
    QSKIP("the sanitizers need descriptors of their own");
#endif
    // Far more slots than descriptors: the program runs out of descriptors first, and the
    // connections that hold them must still make room for a newcomer.
    QVERIFY2(startServe({"--modbus-clients", "1024"}, 40), m_err);
    const QStringList read{"-a", "5", "-t", "3", "-r", "8", "-c", "1"};
    QTRY_VERIFY_WITH_TIMEOUT(mbpoll(read).contains("[8]: \t0"), 15000);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // The limit of 40 also covers standard streams, listener and serial port, so 40 connections
    // cannot all be held at once. Connecting still succeeds, because the kernel completes the
    // handshake before the program accepts.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
        QVERIFY(idle.back()->waitForConnected(2000));
    }
    QTest::qWait(100);
    // mbpoll waits a second for its answer; the silent ones would leave only after 10 s.
    const QByteArray out = mbpoll(read);
    QVERIFY2(out.contains("[8]: \t0"), out);
    const QByteArray err = stopServe();
    // At least one connection must have been closed; the exact number depends on how many
    // descriptors the program uses for itself.
    static const QRegularExpression counts(
        QStringLiteral("Modbus clients: 0 refused, ([1-9]\\d*) closed for a new connection"));
    QVERIFY2(counts.match(QString::fromUtf8(err)).hasMatch(), err);
}

void TestServe::publishesReadingsAndRetainedStats()
{
    TestBroker broker(m_dir->filePath(QStringLiteral("broker")));
    QString error;
    QVERIFY2(broker.start(&error), qPrintable(error));
    QVERIFY2(startServe({"--mqtt", broker.url(QStringLiteral("plant/gw"))}), m_err);
    TestSubscriber live(broker.port(), QStringLiteral("live"), QStringLiteral("plant/gw/#"), false);
    QVERIFY(live.waitSubscribed(std::chrono::seconds(5)));
    QVERIFY(live.waitFor(
        [](const auto &messages) {
            for (const auto &m : messages)
                if (m.topic == "plant/gw/05/T2") return true;
            return false;
        },
        std::chrono::seconds(15)));
    stopServe();
    QCOMPARE(m_serve->exitCode(), 0);
    // After the stop a newcomer finds the counters and "offline" retained.
    TestSubscriber later(broker.port(), QStringLiteral("later"), QStringLiteral("plant/gw/#"),
                         false);
    QVERIFY(later.waitFor(
        [](const auto &messages) {
            // A broker sets the retained flag on stored messages it hands to a new subscriber and
            // keeps one per topic, so three means each of these topics came once. The status
            // counts only with "offline" as its payload.
            int retained = 0;
            for (const auto &m : messages)
                retained += m.retained &&
                            (m.topic == "plant/gw/01/stats" || m.topic == "plant/gw/05/stats" ||
                             (m.topic == "plant/gw/status" && m.payload == "offline"));
            return retained == 3;
        },
        std::chrono::seconds(5)));
    for (const auto &m : later.messages())
        if (m.topic == "plant/gw/05/stats") {
            const QJsonObject stats = QJsonDocument::fromJson(m.payload).object();
            QVERIFY(stats["answered"].toInt() >= 1);
            // The default of -1 tells a counter that is missing from one that is really 0.
            QCOMPARE(stats["failed"].toInt(-1), 0);
            QCOMPARE(stats["checksumErrors"].toInt(-1), 0);
            QCOMPARE(stats["retryInterval"].toInt(-1), 0);
        }
    // The readings as patrol publishes them.
    for (const auto &m : live.messages())
        if (m.topic == "plant/gw/05/T1") {
            const QJsonObject reading = QJsonDocument::fromJson(m.payload).object();
            QCOMPARE(reading["text"].toString(), QStringLiteral("23.46"));
            QCOMPARE(reading["unit"].toString(), QStringLiteral("℃"));
        }
}

void TestServe::portThatAppearsLaterIsReportedOnceThenPolled()
{
    // The device is missing at the start (an adapter not plugged in yet), then appears.
    const QString link = m_dir->filePath(QStringLiteral("ttyBus"));
    // startServe() is not used because it passes the simulator's own device path and waits for the
    // listening message; here the port is a path that does not exist yet.
    m_serve = std::make_unique<QProcess>();
    m_serve->setProcessEnvironment(environment());
    m_serve->start(QStringLiteral(DIALTRACE_CLI),
                   {"serve", "--port", link, "--channels", "5", "--modbus", "0"});
    QVERIFY(m_serve->waitForStarted());
    // The condition has a side effect: every try appends the newly read output to m_err and
    // searches the whole of it. Between tries the event loop runs, which lets QProcess collect
    // more.
    QTRY_VERIFY_WITH_TIMEOUT((m_err += m_serve->readAllStandardError()).contains("cannot be used"),
                             10000);
    QTest::qWait(2500); // a few reopenings, none of them reported again
    // Creates a symbolic link at the awaited path that leads to the simulator's device, so the
    // path the program was given starts to work.
    QVERIFY(QFile::link(m_sim->devicePath(), link));
    QTRY_VERIFY_WITH_TIMEOUT((m_err += m_serve->readAllStandardError()).contains("is open again"),
                             10000);
    // The message alone would not prove that polling has begun; a request seen by the simulator
    // does.
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->requestsSent().contains(QStringLiteral("$05RT1")), 10000);
    const QByteArray err = stopServe();
    QCOMPARE(m_serve->exitCode(), 0);
    QCOMPARE(err.count("cannot be used"), 1);
    // arg() replaces both occurrences of %1 with the path.
    QVERIFY2(err.contains(QStringLiteral("port %1 (%1) cannot be used").arg(link).toUtf8()), err);
    // The command line speaks English only, the reason included.
    QVERIFY2(err.contains("cannot be used: No such file or directory"), err);
    QVERIFY2(!err.contains("不存在"), err);
    QVERIFY2(!err.contains("05: answered 0,"), err);
}

// Each row is added to a command line that already has a valid port, so the refusal comes from the
// options in the row.
void TestServe::refusedOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no channels") << QStringList{"--modbus", "0"} << "--channels is required";
    QTest::newRow("bad listen address")
        << QStringList{"--channels", "1", "--modbus", "host:port"} << "--modbus: \"host:port\"";
    QTest::newRow("host that does not resolve")
        << QStringList{"--channels", "1", "--modbus", "no-such-host.invalid:1502"}
        << "the name no-such-host.invalid does not resolve";
    QTest::newRow("no client slot")
        << QStringList{"--channels", "1", "--modbus", "0", "--modbus-clients", "0"}
        << "--modbus-clients: \"0\" is not a number from 1 to 1024";
    QTest::newRow("client slots without Modbus")
        << QStringList{"--channels", "1", "--modbus-clients", "8"}
        << "--modbus-clients needs --modbus";
    QTest::newRow("negative interval")
        << QStringList{"--channels", "1", "--interval", "-1"} << "--interval: \"-1\"";
    QTest::newRow("zero stale") << QStringList{"--channels", "1", "--stale", "0"}
                                << "--stale: \"0\"";
    QTest::newRow("sparkplug without broker")
        << QStringList{"--channels", "1", "--sparkplug", "plant/gw"} << "--sparkplug needs --mqtt";
    QTest::newRow("discovery without broker")
        << QStringList{"--channels", "1", "--mqtt-discovery"} << "--mqtt-discovery needs --mqtt";
    QTest::newRow("no node") << QStringList{"--channels",  "1",
                                            "--mqtt",      "mqtt://127.0.0.1:1/gw",
                                            "--sparkplug", "plant"}
                             << "--sparkplug: \"plant\" is not GROUP/NODE";
}

void TestServe::refusedOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral(DIALTRACE_CLI),
            QStringList{"serve", "--port", m_sim->devicePath()} + arguments);
    // The program has to end by itself; one that accepted the options would go on serving and run
    // into the time-out.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(p.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
    // A refused command line must not have put a single request on the bus.
    QVERIFY(m_sim->requestsSent().isEmpty());
}

// Runs the tests under QCoreApplication: no display is needed, but there is an event loop for the
// processes and sockets.
QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
