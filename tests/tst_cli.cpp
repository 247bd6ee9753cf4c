/*
 * Runs the command-line program as a child process against a simulated bus and judges it by output
 * bytes, exit status and the requests the simulator logged. Each test function, and each data row,
 * gets a new simulator and a new temporary folder that holds the program's settings, data and test
 * files, so runs share nothing unless a test repeats them itself. A typical test adds
 * transmitters, calls cli(), then compares. The signal tests use start() to act while the program
 * is still running. Several tests build on the audit trail a first restore leaves and then change
 * that trail.
 */
#include "bussimulator.h"
#include "clirun.h"
#include "commandset.h"
#include "frame.h"
#include "recordfile.h"
#include "simtransmitters.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

// dialtrace-cli as a user runs it: the program itself against the bus simulator on a
// pseudo-terminal, checked by its output bytes, its exit status and the frames on the wire.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Called by QtTest before each test function and each data row, with cleanup() after it, also
    // when the test has failed.
    void init();
    void cleanup();

    // QtTest runs the slot whose name ends in _data first to fill a table, then calls the test of
    // the same name once for each row.
    void helpAndUsage_data();
    void helpAndUsage();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void searchPrintsTheWindowsLines();
    void busFindingsAreReportedInEnglish_data();
    void busFindingsAreReportedInEnglish();
    void searchJson();
    void readFindsTheRateAndReadsInTheWindowsOrder();
    void readJsonOfATemperatureModel();
    void silentAddress();
    void failedTransactionIsReportedWithCodeAndFrame();
    void watchCsv();
    void watchStopsOnSigint();
    void backupAndRestoreCloneATransmitter();
    void restoreDryRunSendsNoWrite();
    void restoreRefusesABadValueAndWritesNothing_data();
    void restoreRefusesABadValueAndWritesNothing();
    void restoreReportsAReadBackThatDiffers();
    void restoreLeavesATrailOfEachChange();
    void restoreWithATrailThatFillsUpIsNeverQuiet();
    void keyedTrailAndHeadCatchRewrites();
    void requiredTrailThatCannotBeWrittenStopsRestore();
    void patrolWritesRecordAndCsv();
    void patrolStopsCleanlyOnSigterm();
    void patrolLeavesOutAFailedOutput();
    void exportWritesCsvWithDatesAndEmptyReadings();

private:
    using Run = CliRun;
    // Waits for the program to end and collects its result; start() below returns at once, and its
    // caller has to delete the process.
    Run cli(const QStringList &arguments, const QByteArray &input = {});
    QProcess *start(const QStringList &arguments);
    // Cleared by cleanup(), so it holds for the test that set it.
    QString m_timeZone;                    // TZ of the program, when set
    // cleanup() does not touch this one; the test that sets it resets it right after the run
    // concerned.
    std::optional<rlim_t> m_fileSizeLimit; // RLIMIT_FSIZE of the program, when set
    void writeSettings(const QString &com1, const QString &com2 = QStringLiteral("/dev/ttyS1"));
    // The requests without their checksum and CR. A plain read such as $02L1 is five characters
    // long, and anything longer carries a value; several tests tell writes from reads by this.
    QStringList frames() const { return m_sim->requestsSent(); }

    std::unique_ptr<BusSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{
// A request as it goes on the wire, CR written as the program prints it.
QString shown(const QString &request)
{
    return QString::fromLatin1(buildFrame(request.toLatin1())).replace("\r", "\\r");
}
} // namespace

void TestCli::init()
{
    m_sim = std::make_unique<BusSimulator>();
    QString error;
    QVERIFY2(m_sim->start(&error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // COM1 leads to the simulator's pseudo-terminal, whose path is known only once the simulator
    // has started.
    writeSettings(m_sim->devicePath());
}

void TestCli::cleanup()
{
    m_sim.reset();
    m_dir.reset();
    m_timeZone.clear();
}

void TestCli::writeSettings(const QString &com1, const QString &com2)
{
    QDir(m_dir->path()).mkpath(QStringLiteral("config/Vantor"));
    QFile file(m_dir->filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    // Truncated, because a test may call this again to replace the mapping made by init(). Tests
    // that need more settings append a section afterwards.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[ports]\nCOM1=%1\nCOM2=%2\n").arg(com1, com2).toUtf8());
}

QProcess *TestCli::start(const QStringList &arguments)
{
    // Has the test object as its parent, so a process a test forgets still goes with it; deleting
    // it earlier takes it off the parent's list.
    auto *process = new QProcess(this);
    QProcessEnvironment env = cliEnvironment(m_dir->path());
    if (!m_timeZone.isEmpty()) env.insert(QStringLiteral("TZ"), m_timeZone);
    process->setProcessEnvironment(env);
    // The limit is copied into the lambda, which runs in the child between fork and exec. The
    // limit therefore holds for the program and not for the test, whose own files have to stay
    // writable.
    if (const auto limit = m_fileSizeLimit)
        process->setChildProcessModifier([limit] {
            // Soft and hard limit alike, so the program cannot raise its own again.
            const rlimit size{*limit, *limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
    process->start(QStringLiteral(DIALTRACE_CLI), arguments);
    return process;
}

TestCli::Run TestCli::cli(const QStringList &arguments, const QByteArray &input)
{
    // Deleted at the end of this call, after finishCli has drained and judged it.
    std::unique_ptr<QProcess> process(start(arguments));
    return finishCli(*process, input);
}

void TestCli::helpAndUsage_data()
{
    // The out and err columns are fragments that have to occur in the output, not the whole of it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("program help") << QStringList{"--help"} << 0 << "Commands:"
                                  << "";
    // One row for each command, named after it: the help has to be that command's own and to end
    // with status 0.
    for (const char *command :
         {"ports", "search", "read", "watch", "backup", "restore", "patrol", "export", "audit"})
        QTest::newRow(command) << QStringList{command, "--help"} << 0
                               << QStringLiteral("Usage: dialtrace-cli %1").arg(command) << "";
    QTest::newRow("help COMMAND") << QStringList{"help", "patrol"} << 0 << "--channels"
                                  << "";
    QTest::newRow("no command") << QStringList{} << 1 << ""
                                << "no command";
    QTest::newRow("unknown command") << QStringList{"scan"} << 1 << ""
                                     << "unknown command";
    QTest::newRow("unknown option") << QStringList{"search", "--port", "COM1", "--slow"} << 1 << ""
                                    << "slow";
    QTest::newRow("stray argument") << QStringList{"search", "--port", "COM1", "x"} << 1 << ""
                                    << "takes no argument";
    QTest::newRow("restore without file")
        << QStringList{"restore", "--port", "COM1", "--address", "1"} << 1 << ""
        << "FILE";
    QTest::newRow("audit without action") << QStringList{"audit"} << 1 << ""
                                          << "ACTION";
    QTest::newRow("audit, unknown action") << QStringList{"audit", "repair"} << 1 << ""
                                           << "no action \"repair\"";
    // The arguments are well formed here; it is the file that cannot be read, which also counts as
    // status 1.
    QTest::newRow("audit, a trail that is not there")
        << QStringList{"audit", "verify", "/nonexistent/audit.jsonl"} << 1 << ""
        << "cannot read /nonexistent/audit.jsonl";
}

void TestCli::helpAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = cli(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    // The two streams are kept apart: help goes to standard output with nothing on standard error,
    // and a refusal the other way round, so a pipe never receives an error text as data.
    if (status == 0)
        QVERIFY(run.err.isEmpty());
    else
        QVERIFY(run.out.isEmpty());
}

void TestCli::refusedValuesSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    // A valid beginning; the rows add one bad or missing option to it, so the refusal can have
    // just one cause.
    const QStringList read{"read", "--port", "COM1"};
    QTest::newRow("no port") << QStringList{"search"} << "--port is required";
    QTest::newRow("unknown port") << QStringList{"search", "--port", "COM9"} << "COM9";
    // The scheme is known, but a serial server cannot be reached without a port number.
    QTest::newRow("serial server without port number")
        << QStringList{"search", "--port", "tcp://127.0.0.1"} << "tcp://127.0.0.1";
    QTest::newRow("unknown scheme")
        << QStringList{"search", "--port", "ftp://h:1"}
        << "not a port address: ftp://h:1 (a serial server is tcp://HOST:PORT or "
           "rfc2217://HOST:PORT)";
    // The part before the @ comes back as an ellipsis. The test also looks for the password in the
    // whole of the error output.
    QTest::newRow("login in a network port")
        << QStringList{"search", "--port", "tcp://op:secret@h:4000"}
        << "not a port address: tcp://…@h:4000";
    QTest::newRow("no address") << read << "--address is required";
    // Addresses run from 1 to 99, so 0 and 100 are the nearest values outside. The expected
    // fragment has the quotes, which shows that the message repeats the value as typed.
    QTest::newRow("address 0") << read + QStringList{"--address", "0"} << "\"0\"";
    QTest::newRow("address 100") << read + QStringList{"--address", "100"} << "\"100\"";
    QTest::newRow("address letters") << read + QStringList{"--address", "0x"} << "\"0x\"";
    // A number, but none of the five rates 19200, 9600, 4800, 2400 and 1200.
    QTest::newRow("baud 4000") << read + QStringList{"--address", "1", "--baud", "4000"}
                               << "--baud";
    QTest::newRow("count 0") << QStringList{"watch", "--port",  "COM1", "--address",
                                            "1",     "--count", "0"}
                             << "--count";
    QTest::newRow("interval 0") << QStringList{"watch", "--port",     "COM1", "--address",
                                               "1",     "--interval", "0"}
                                << "--interval";
    QTest::newRow("patrol interval 1.5")
        << QStringList{"patrol", "--port", "COM1", "--channels", "1", "--interval", "1.5"}
        << "--interval";
    // Two spellings of one address: the channels are compared as numbers, not as texts.
    QTest::newRow("channel twice")
        << QStringList{"patrol", "--port", "COM1", "--channels", "01,1"} << "twice";
    QTest::newRow("channel 00") << QStringList{"patrol", "--port", "COM1", "--channels", "01,00"}
                                << "\"00\"";
    QTest::newRow("credentials without broker")
        << QStringList{"patrol", "--port", "COM1", "--channels", "1", "--mqtt-credentials", "f"}
        << "--mqtt";
    // An output that cannot be created has to stop the patrol before its first request, not after
    // a sample has been taken.
    QTest::newRow("record in a missing folder") << QStringList{"patrol",
                                                               "--port",
                                                               "COM1",
                                                               "--channels",
                                                               "1",
                                                               "--record",
                                                               "/nonexistent/dir/record.txt"}
                                                << "record.txt";
}

void TestCli::refusedValuesSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    const Run run = cli(arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    // In the program's one language, and no password repeated.
    QVERIFY2(!QString::fromUtf8(run.err).contains(QRegularExpression(QStringLiteral("\\p{Han}"))),
             run.err.constData());
    // Repeated for every row, at no cost to those without a login.
    QVERIFY(!run.err.contains("secret"));
    QVERIFY(run.out.isEmpty());
    // The heart of the test: whatever the value, it is refused before anything goes out on the
    // bus.
    QCOMPARE(frames(), QStringList());
}

void TestCli::portThatCannotBeOpened_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    // The name as given and the device behind it are both printed. For a path the two are the
    // same, so it stands there twice.
    QTest::newRow("device path") << QStringList{"search", "--port", "/dev/nonexistent-tty"}
                                 << "port /dev/nonexistent-tty (/dev/nonexistent-tty): ";
    // Lower case still finds COM2 in the settings, while the message keeps the user's spelling.
    QTest::newRow("COM2 by the settings file")
        << QStringList{"read", "--port", "com2", "--address", "1", "--baud", "9600"}
        << "port com2 (/dev/nonexistent-com2): ";
}

void TestCli::portThatCannotBeOpened()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    // Replaces the file from init(), so that COM2 leads to a device that does not exist.
    writeSettings(m_sim->devicePath(), QStringLiteral("/dev/nonexistent-com2"));
    const Run run = cli(arguments);
    // A port that cannot be opened has a status of its own: refused arguments end with 1, trouble
    // with a transmitter with 3.
    QCOMPARE(run.status, 2);
    const QString text = QString::fromUtf8(run.err);
    QVERIFY2(text.contains(err), run.err.constData());
    // The reason follows the device, in the program's one language.
    QVERIFY(text.trimmed().length() > text.indexOf(err) + err.length());
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\p{Han}"))), run.err.constData());
}

void TestCli::busFindingsAreReportedInEnglish_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("typeWord");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");
    // The fast search tries two rates, 19200 and 9600, which is enough to meet one address twice.
    const QStringList search{"search", "--port", "COM1", "--fast"};
    const QByteArray badType = "dialtrace-cli: address 03: its type word (TY) is missing or reads "
                               "OVER: a key piece of its information is wrong, so nothing more "
                               "is done with it\n";
    // One address that answers at both rates of the fast search.
    QTest::newRow("duplicate address")
        << search << QString() << 0
        << QByteArray("dialtrace-cli: duplicate address: address 03 answers at a second rate; the "
                      "search ends here\n");
    // Search and read share the sentence and the status, so a script can treat a transmitter with
    // a wrong type word alike in both.
    QTest::newRow("bad type word, search") << search << "OVER" << 3 << badType;
    QTest::newRow("bad type word, read")
        << QStringList{"read", "--port", "COM1", "--address", "3"} << "OVER" << 3 << badType;
}

void TestCli::busFindingsAreReportedInEnglish()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, typeWord);
    TransmitterConfig t = pressureTransmitter(3, 19200);
    // Without a type word the row is about duplicates: a second transmitter takes address 03 at
    // 9600. The search meets the first at 19200 in pass 1 and this one in pass 2.
    if (typeWord.isEmpty())
        m_sim->addTransmitter(pressureTransmitter(3, 9600));
    else
        t.typeWord = typeWord;
    m_sim->addTransmitter(t);
    const Run run = cli(arguments);
    QTEST(run.status, "status");
    // The whole of standard error is compared here, so one extra line, such as progress, would
    // fail the test.
    QTEST(run.err, "err");
}

void TestCli::searchPrintsTheWindowsLines()
{
    m_sim->addTransmitter(pressureTransmitter(12, 9600));
    TransmitterConfig t = pressureTransmitter(3, 19200);
    t.version = QStringLiteral("3.10");
    m_sim->addTransmitter(t);
    m_sim->addTransmitter(pressureTransmitter(20, 4800)); // not probed by the fast search

    const Run run = cli({"search", "--port", "COM1", "--fast"});
    QCOMPARE(run.status, 0);
    // Fields are two spaces apart and a line ends with the version, given as Ver and the
    // transmitter's own text. The one at 4800 has no line.
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("03  VQ21-3  KVQ21  表压  19200bps  1.6MPa  4-20mADC  Ver3.10\n"
                            "12  VQ21-12  KVQ21  表压  9600bps  1.6MPa  4-20mADC  Ver2.01\n"));
    QCOMPARE(run.err, QByteArray()); // not a terminal: no progress

    // Every address at 19200, then at 9600; a found transmitter is read at once.
    const QStringList sent = frames();
    // 99 addresses at two rates make 198 probes, and each of the two transmitters found adds six
    // reads: 210 in all. Address 03, found in pass 1, is probed again in pass 2, which is how a
    // duplicate can be noticed.
    QCOMPARE(sent.size(), 2 * 99 + 2 * 6);
    // Positions 0 and 1 are the probes of 01 and 02. The probe of 03 at position 2 is answered,
    // its six reads follow up to position 8, and the search moves on to 04 at position 9.
    QCOMPARE(sent.mid(2, 7),
             (QStringList{"$03AD", "$03TY", "$03ID", "$03DH", "$03UT", "$03VR", "$03DP"}));
    QCOMPARE(sent.at(9), QStringLiteral("$04AD"));
    QCOMPARE(sent.at(104), QStringLiteral("$99AD"));
    QCOMPARE(sent.at(105), QStringLiteral("$01AD")); // pass 2
    // Runs parallel to the request list, one rate for each request.
    const QList<int> bauds = m_sim->requestBauds();
    QCOMPARE(bauds.first(), 19200);
    QCOMPARE(bauds.last(), 9600);
}

void TestCli::searchJson()
{
    TransmitterConfig t = temperatureTransmitter(5, 9600);
    // The quotes have to be escaped in the JSON and to come back unchanged from a parser.
    t.identity = QStringLiteral("A \"quoted\" id");
    m_sim->addTransmitter(t);
    // The device path works in place of a COM name, so this run does not need the settings'
    // mapping.
    const Run run = cli({"search", "--port", m_sim->devicePath(), "--fast", "--json"});
    QCOMPARE(run.status, 0);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(doc.array().size(), 1);
    const QJsonObject o = doc.array().at(0).toObject();
    // Counting the keys catches a field that is added or renamed, which the checks of single
    // fields below would let through.
    QCOMPARE(o.keys().size(), 10);
    QCOMPARE(o["address"].toString(), "05");
    QCOMPARE(o["identity"].toString(), "A \"quoted\" id");
    QCOMPARE(o["model"].toString(), "KVT500");
    QCOMPARE(o["kind"].toString(), "表压");
    QCOMPARE(o["baud"].toInt(), 9600);
    // The rate is a JSON number, while the range and the version stay texts so that their digits
    // are kept as sent.
    QVERIFY(o["baud"].isDouble());
    QCOMPARE(o["range"].toString(), "250");
    QCOMPARE(o["unit"].toString(), "kPa");
    QCOMPARE(o["signal"].toString(), "4-20mADC");
    QCOMPARE(o["version"].toString(), "2.01");
    // The same line the plain search prints, for programs that just want to show it.
    QCOMPARE(o["line"].toString(),
             "05  A \"quoted\" id  KVT500  表压  9600bps  250kPa  4-20mADC  Ver2.01");
}

void TestCli::readFindsTheRateAndReadsInTheWindowsOrder()
{
    // At 4800, the third rate tried, so the read has to pass two silent rates first.
    TransmitterConfig t = pressureTransmitter(7, 4800);
    t.pattern = 3;
    t.subDisplay = 2;
    m_sim->addTransmitter(t);
    const Run run = cli({"read", "--port", "COM1", "--address", "07"});
    QCOMPARE(run.status, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("address     07\n"
                            "baud        4800\n"
                            "identity    VQ21-7\n"
                            "model       KVQ21\n"
                            "decimals    3\n"
                            "outLow      +0.000 MPa\n"
                            "outHigh     +1.600 MPa\n"
                            "limits      +1.000 +0.800 +0.600 +0.400 +0.200\n"
                            "pattern     3 (上限　　上限　　上限　　下限　　下限)\n"
                            "hysteresis  +0.010\n"
                            "subDisplay  2 (显示第二限位值)\n"));
    // "AD" at the rates fastest first until it answers, then the search's reads, then the
    // read-back's two openings.
    QCOMPARE(frames(),
             (QStringList{"$07AD", "$07AD", "$07AD", "$07AD", "$07TY", "$07ID", "$07DH", "$07UT",
                          "$07VR", "$07DP", "$07AD", "$07BD", "$07OL", "$07OH", "$07L1", "$07L2",
                          "$07L3", "$07L4", "$07L5", "$07DS", "$07CV", "$07LC"}));
    // Two silent probes, the probe that is answered at 4800, and then the first request of the
    // reads proper. The rate found is kept from there on.
    QCOMPARE(m_sim->requestBauds().mid(0, 4), (QList<int>{19200, 9600, 4800, 4800}));

    // With --baud the rate is taken as given: no probing.
    m_sim->clearLog();
    const Run given = cli({"read", "--port", "COM1", "--address", "7", "--baud", "4800"});
    QCOMPARE(given.status, 0);
    // The same text byte for byte, whether the rate was found or given.
    QCOMPARE(given.out, run.out);
    QCOMPARE(frames().first(), QStringLiteral("$07AD"));
    // The type word comes second, so there was a single opening request and no search for the
    // rate.
    QCOMPARE(frames().at(1), QStringLiteral("$07TY"));
}

void TestCli::readJsonOfATemperatureModel()
{
    m_sim->addTransmitter(temperatureTransmitter(5, 19200));
    const Run run = cli({"read", "--port", "COM1", "--address", "5", "--json"});
    QCOMPARE(run.status, 0);
    // The keys that do not apply to this model stay, with null as the value, so a reader finds the
    // same set of keys for both kinds of transmitter.
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("{\n"
                                                        "  \"address\": \"05\",\n"
                                                        "  \"baud\": 19200,\n"
                                                        "  \"identity\": \"T-5\",\n"
                                                        "  \"model\": \"KVT500\",\n"
                                                        "  \"decimals\": 1,\n"
                                                        "  \"outLow\": \"+000.0\",\n"
                                                        "  \"outHigh\": \"+250.0\",\n"
                                                        "  \"limits\": null,\n"
                                                        "  \"pattern\": null,\n"
                                                        "  \"hysteresis\": null,\n"
                                                        "  \"subDisplay\": null\n"
                                                        "}\n"));
    QVERIFY(!frames().contains(QStringLiteral("$05L1"))); // the read-back stops at "OH"
}

void TestCli::silentAddress()
{
    // A working transmitter at another address: the bus itself is in order and only address 42 is
    // silent.
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    const Run run = cli({"read", "--port", "COM1", "--address", "42"});
    QCOMPARE(run.status, 3);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains("address 42 answers at none of the five rates"), run.err);
    // One probe for each rate. Looking for a rate does not repeat a request four times as a normal
    // transaction does, or a silent address would take four times as long.
    QCOMPARE(frames(), QStringList(5, QStringLiteral("$42AD")));
    QCOMPARE(m_sim->requestBauds(), (QList<int>{19200, 9600, 4800, 2400, 1200}));

    // The same silence for a watch and a patrol: nothing is written.
    const QString record = m_dir->filePath(QStringLiteral("silent.txt"));
    // Channel 1 would answer, but one silent channel is enough to end the patrol with status 3
    // before a sample is written.
    const Run patrol =
        cli({"patrol", "--port", "COM1", "--channels", "1,42", "--count", "1", "--record", record});
    QCOMPARE(patrol.status, 3);
    // The record may have been created already when the channels are looked up, so an empty file
    // is accepted as well as none.
    QVERIFY(!QFile::exists(record) || QFileInfo(record).size() == 0);
}

void TestCli::failedTransactionIsReportedWithCodeAndFrame()
{
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    // Two different faults on two reads, so that the two error codes can be told apart below.
    m_sim->setFault(1, QStringLiteral("CV"), {Fault::Silence, -1, 0});
    m_sim->setFault(1, QStringLiteral("LC"), {Fault::WrongChecksum, -1, 0});
    const Run run = cli({"read", "--port", "COM1", "--address", "1", "--baud", "9600"});
    // The status reports that something failed even though the other values were read and printed.
    QCOMPARE(run.status, 3);
    // Reported, never prompted: four attempts each, and the read goes on.
    QCOMPARE(frames().count(QStringLiteral("$01CV")), 4);
    QCOMPARE(frames().count(QStringLiteral("$01LC")), 4);
    const QString err = QString::fromUtf8(run.err);
    // Silence is error1 and a wrong checksum error3. The frame is printed as it was sent, with the
    // CR made visible, so it can be compared with a trace of the line.
    QVERIFY2(err.contains("error code error1, frame " + shown("$01CV")), run.err);
    QVERIFY2(err.contains("error code error3, frame " + shown("$01LC")), run.err);
    // The failed value leaves its line in place with nothing after the name, so the table keeps
    // its shape.
    QVERIFY(run.out.contains("hysteresis  \n"));
}

void TestCli::watchCsv()
{
    m_sim->addTransmitter(temperatureTransmitter(5, 9600));
    const Run run = cli({"watch", "--port", "COM1", "--address", "5", "--baud", "9600",
                         "--interval", "0.1", "--count", "2", "--csv"});
    QCOMPARE(run.status, 0);
    // The heading, two rows and the empty piece after the last CRLF make four.
    const QStringList lines = QString::fromUtf8(run.out).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("time,05(P1)kPa,05(T1)℃,05(P2)kPa,05(T2)℃"));
    // The time carries its offset from UTC, or Z. The temperatures 23.46 and -4 stand as the
    // transmitter sent them, unrounded and without an added sign.
    const QRegularExpression row(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d|Z),\+120\.5,23\.46,\+080\.2,-4$)"));
    QVERIFY2(row.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY2(row.match(lines[2]).hasMatch(), qPrintable(lines[2]));
    QCOMPARE(lines[3], QString());
    // Skips the opening request and the six reads that describe the transmitter; the samples begin
    // after these seven.
    const QStringList sent = frames().mid(7);
    QCOMPARE(sent, (QStringList{"$05RP0", "$05RT0", "$05RP1", "$05RT1", "$05RP0", "$05RT0",
                                "$05RP1", "$05RT1"}));

    // One reading, one CSV value: the patrol's CSV holds what watch printed.
    const QString csv = m_dir->filePath(QStringLiteral("patrol.csv"));
    const Run patrol =
        cli({"patrol", "--port", "COM1", "--channels", "5", "--count", "1", "--csv", csv});
    QCOMPARE(patrol.status, 0);
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    // The first three bytes are the UTF-8 mark at the start of the CSV file, which the watch
    // output does not have.
    const QStringList rows = QString::fromUtf8(csvFile.readAll().mid(3)).split("\r\n");
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], lines[0]);
    // Leaves the time column out, since the two runs took their readings at different moments.
    QCOMPARE(rows[1].section(',', 1), lines[1].section(',', 1));

    // The plain text form shows units and the difference as the window does.
    const Run text =
        cli({"watch", "--port", "COM1", "--address", "5", "--baud", "9600", "--count", "1"});
    QCOMPARE(text.status, 0);
    // The difference is worked out by the program: 120.5 − 80.2 = 40.3 kPa.
    QVERIFY2(
        text.out.endsWith("  P1 +120.5 kPa  T1 23.46 ℃  P2 +080.2 kPa  T2 -4 ℃  P1-P2 40.3 kPa\n"),
        text.out);
}

void TestCli::watchStopsOnSigint()
{
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    // Without --count the watch has no end of its own, so only the signal can stop it.
    std::unique_ptr<QProcess> process(start(
        {"watch", "--port", "COM1", "--address", "1", "--baud", "9600", "--interval", "0.2"}));
    QVERIFY(process->waitForStarted());
    // Two readings on the bus show that the loop is running and the signal handling has long been
    // set up.
    QTRY_VERIFY_WITH_TIMEOUT(frames().count(QStringLiteral("$01RP0")) >= 2, 10000);
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(10000));
    // An unhandled SIGINT would give CrashExit here. A normal exit with 0 means the program took
    // the signal as a request to stop.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    // Every reading taken was printed whole.
    const QByteArray out = process->readAllStandardOutput();
    QVERIFY(out.endsWith('\n'));
    // This model is read once per line through RP0, and the text form has no heading, so lines and
    // requests must match. A reading under way when the signal came has to be finished and
    // printed.
    QCOMPARE(out.count('\n'), frames().count(QStringLiteral("$01RP0")));
}

void TestCli::backupAndRestoreCloneATransmitter()
{
    TransmitterConfig source = pressureTransmitter(1, 9600);
    // Equal neighbours and a negative last limit are allowed, as long as no limit is higher than
    // the one before it.
    source.limits = {"+1.500", "+1.200", "+1.200", "+0.300", "-0.100"};
    source.pattern = 4;
    source.hysteresis = "+0.050";
    source.subDisplay = 5;
    source.outLow = "+0.100";
    source.outHigh = "+1.500";
    m_sim->addTransmitter(source);
    // Another address and another rate than the source, so that copying either by mistake would
    // show.
    TransmitterConfig target = pressureTransmitter(2, 19200);
    m_sim->addTransmitter(target);

    const Run backup = cli({"backup", "--port", "COM1", "--address", "1"});
    QCOMPARE(backup.status, 0);
    QJsonObject saved = QJsonDocument::fromJson(backup.out).object();
    QCOMPARE(saved["format"].toString(), "dialtrace-settings/1");
    QCOMPARE(saved["limits"].toArray().at(4).toString(), "-0.100");
    QCOMPARE(saved["pattern"].toInt(), 4);
    const QString file = m_dir->filePath(QStringLiteral("backup.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The program's output goes into the file unchanged: what backup prints is what restore takes.
    f.write(backup.out);
    f.close();

    // Without this the reads of the backup would stay in the log that is searched for writes
    // below.
    m_sim->clearLog();
    const Run restore = cli({"restore", "--port", "COM1", "--address", "2", file});
    QVERIFY2(restore.status == 0 && restore.err.isEmpty(), restore.err);
    // Collects the requests longer than five characters, those that carry a value: $02LC4 is a
    // write, $02LC a read.
    QStringList writes;
    for (const QString &frame : frames())
        if (frame.size() > 5) writes << frame;
    // The limits write, then the range write, in the window's orders; never address or baud.
    QCOMPARE(writes,
             (QStringList{"$02LC4", "$02L1+1.500", "$02L2+1.200", "$02L3+1.200", "$02L4+0.300",
                          "$02L5-0.100", "$02CV+0.050", "$02DS5", "$02OL+0.100", "$02OH+1.500"}));
    // Asks the simulator for the values it now holds, apart from what the program says it did.
    const TransmitterState now = m_sim->state(2);
    QCOMPARE(now.pattern, 4);
    QCOMPARE(now.subDisplay, 5);
    QCOMPARE(now.limits[4], QStringLiteral("-0.100"));
    QCOMPARE(now.address, 2);
    QCOMPARE(now.baud, 19200);
    // And the target now reads back as the source did, but for its address, rate and identity.
    const Run check = cli({"backup", "--port", "COM1", "--address", "2"});
    QJsonObject cloned = QJsonDocument::fromJson(check.out).object();
    // These three belong to the transmitter itself and are expected to differ; they are taken out
    // on both sides so that the rest can be compared as a whole.
    for (const char *key : {"address", "baud", "identity"}) {
        cloned.remove(key);
        saved.remove(key);
    }
    QCOMPARE(cloned, saved);
}

void TestCli::restoreDryRunSendsNoWrite()
{
    m_sim->addTransmitter(pressureTransmitter(2, 9600));
    const QString file = m_dir->filePath(QStringLiteral("b.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Written by hand with uneven texts, a sign here and none there, 1 next to 0.8, to show that
    // they are not reformatted before sending.
    f.write(R"({"format": "dialtrace-settings/1", "address": "01", "baud": 9600,
               "identity": "x", "model": "KVQ21", "decimals": 3, "outLow": "+0.2",
               "outHigh": "1.2", "limits": ["1", "0.8", "0.6", "0.4", "0.2"], "pattern": 2,
               "hysteresis": "0.05", "subDisplay": 1})");
    f.close();
    const Run run = cli({"restore", "--port", "COM1", "--address", "2", "--dry-run", file});
    QCOMPARE(run.status, 0);
    // The values checked against the target's decimals and sent as the file gives them,
    // framed with checksum and CR.
    QString expected;
    // The value follows the command without a gap: $02L11 sets L1 to 1, and $02L20.8 sets L2 to
    // 0.8.
    for (const char *request : {"$02LC2", "$02L11", "$02L20.8", "$02L30.6", "$02L40.4", "$02L50.2",
                                "$02CV0.05", "$02DS1", "$02OL+0.2", "$02OH1.2"})
        expected += shown(QString::fromLatin1(request)) + QLatin1Char('\n');
    QCOMPARE(QString::fromUtf8(run.out), expected);
    // A dry run still reads, since the values are checked against the target's own decimals.
    for (const QString &frame : frames())
        QVERIFY2(frame.size() <= 5, qPrintable(frame)); // reads only
}

void TestCli::restoreRefusesABadValueAndWritesNothing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("err");
    // A file that would be accepted. The rows change one spot in it, so the refusal can be put
    // down to that spot.
    const QByteArray good = R"("outLow": "0", "outHigh": "1.6", "limits": ["1", "0.8", "0.6",
        "0.4", "0.2"], "pattern": 2, "hysteresis": "0.05", "subDisplay": 1)";
    // Works on a copy of the good text. The from text has to match it to the letter, spaces
    // included; otherwise nothing is replaced and the row would send a valid file.
    auto with = [&](const QByteArray &from, const QByteArray &to) {
        return "{\"format\": \"dialtrace-settings/1\", " + QByteArray(good).replace(from, to) + "}";
    };
    QTest::newRow("not JSON") << QByteArray("{") << "not a settings file";
    QTest::newRow("wrong format") << QByteArray(R"({"format": "other/1"})") << "format";
    QTest::newRow("limits rising")
        << with(R"("0.8", "0.6")", R"("0.8", "0.9")") << "limits: 限值不符合由大到小的原则";
    // The number in brackets counts from 1: the first limit is limits[1], and the 0.8x in the next
    // row is limits[2].
    QTest::newRow("limit above full scale") << with(R"(["1")", R"(["1.7")") << "limits[1]";
    QTest::newRow("limit not a number") << with(R"("0.8")", R"("0.8x")") << "limits[2]";
    QTest::newRow("four limits") << with(R"(, "0.2"])", "]") << "limits";
    QTest::newRow("negative hysteresis")
        << with(R"("0.05")", R"("-0.05")") << "hysteresis: 公共回差值必须为零或正值";
    // 10 % of the full scale of 1.6 is 0.16, so 0.17 is just above what is allowed.
    QTest::newRow("hysteresis above 10 %")
        << with(R"("0.05")", R"("0.17")") << "hysteresis: 公共回差值不应大于最大量程的10%";
    QTest::newRow("inverted output") << with(R"("outLow": "0")", R"("outLow": "1.7")") << "outLow";
    // The lower end stays 0, so an upper end of -0.1 lies below it.
    QTest::newRow("output low above high")
        << with(R"("outHigh": "1.6")", R"("outHigh": "-0.1")") << "不允许反相输出";
    QTest::newRow("pattern 6") << with(R"("pattern": 2)", R"("pattern": 6)") << "pattern";
    // The right number but as a text; the pattern has to be a JSON number.
    QTest::newRow("pattern text") << with(R"("pattern": 2)", R"("pattern": "2")") << "pattern";
    QTest::newRow("sub-display -1")
        << with(R"("subDisplay": 1)", R"("subDisplay": -1)") << "subDisplay";
}

void TestCli::restoreRefusesABadValueAndWritesNothing()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, err);
    m_sim->addTransmitter(pressureTransmitter(2, 9600)); // three decimals, full scale 1.6
    const QString file = m_dir->filePath(QStringLiteral("bad.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json);
    f.close();
    const Run run = cli({"restore", "--port", "COM1", "--address", "2", file});
    // Status 1, as for a wrong option: the fault lies in the input, not on the bus.
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    // Reads are allowed, because some of the bounds come from the transmitter. The good values
    // standing before the bad one must not have gone out either, so the whole file is checked
    // before the first write.
    for (const QString &frame : frames())
        QVERIFY2(frame.size() <= 5, qPrintable(frame)); // nothing written
}

void TestCli::restoreReportsAReadBackThatDiffers()
{
    m_sim->addTransmitter(pressureTransmitter(2, 9600));
    // Its "OH" answers carry stray bytes: the write goes through (its reply is not looked
    // at), the read-back sees something else.
    m_sim->setFault(2, QStringLiteral("OH"), {Fault::Nul8Bit, -1, 0});
    const QString file = m_dir->filePath(QStringLiteral("b.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"format": "dialtrace-settings/1", "outLow": "0", "outHigh": "1.5",
               "limits": ["1", "0.8", "0.6", "0.4", "0.2"], "pattern": 2,
               "hysteresis": "0.05", "subDisplay": 1})");
    f.close();
    const Run run = cli({"restore", "--port", "COM1", "--address", "2", file});
    // The writes went out and were answered; it is the comparison afterwards that turns the status
    // into 3.
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("outHigh"), run.err);
    // Names just the setting that differs; the limits were read back as written and are not
    // mentioned.
    QVERIFY2(!run.err.contains("limits"), run.err);
}

void TestCli::restoreLeavesATrailOfEachChange()
{
    TransmitterConfig target = pressureTransmitter(2, 9600);
    // None of these equals the value in the file, so the old and the new side of every trail entry
    // can be told apart.
    target.limits = {"+1.400", "+1.100", "+0.900", "+0.500", "+0.100"};
    target.pattern = 1;
    m_sim->addTransmitter(target);
    const QString file = m_dir->filePath(QStringLiteral("b.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // As backup writes them: the texts go out as they stand in the file.
    f.write(R"({"format": "dialtrace-settings/1", "outLow": "+0.100", "outHigh": "+1.500",
               "limits": ["+1.000", "+0.800", "+0.600", "+0.400", "+0.200"], "pattern": 2,
               "hysteresis": "+0.050", "subDisplay": 3})");
    f.close();
    const Run restore = cli({"restore", "--port", "COM1", "--address", "2", file});
    QVERIFY2(restore.status == 0 && restore.err.isEmpty(), restore.err);

    // Each setting written, from what the target held (read first) to what it got.
    const Run list = cli({"audit", "list", "--json"});
    // list finds the trail by the settings, as no path is given.
    QCOMPARE(list.status, 0);
    // Each entry is folded into one text of setting, old, new and outcome, so that a single
    // comparison covers all ten and their order.
    QStringList changes;
    const QJsonArray entries = QJsonDocument::fromJson(list.out).array();
    for (const QJsonValue &v : entries) {
        const QJsonObject e = v.toObject();
        changes << e["setting"].toString() + " " + e["old"].toString() + "→" + e["new"].toString() +
                       " " + e["outcome"].toString();
        QCOMPARE(e["program"].toString(), "dialtrace-cli");
        // Both the name used and the device behind it, since a COM name alone can be mapped to
        // another device later.
        QCOMPARE(e["port"].toString(), "COM1 " + m_sim->devicePath());
        QCOMPARE(e["address"].toString(), "02");
        QCOMPARE(e["id"].toString(), "VQ21-2");
        // Taken from the decoder rather than written out, so the trail has to agree with what the
        // program makes of the same type word.
        QCOMPARE(e["model"].toString(), decodeTypeWord("Q21_0110").model);
    }
    // In the order of the writes on the bus: pattern, limits, hysteresis and sub-display first,
    // then the output range.
    QCOMPARE(changes, (QStringList{"LC 1→2 answered", "L1 +1.400→+1.000 answered",
                                   "L2 +1.100→+0.800 answered", "L3 +0.900→+0.600 answered",
                                   "L4 +0.500→+0.400 answered", "L5 +0.100→+0.200 answered",
                                   "CV +0.010→+0.050 answered", "DS 0→3 answered",
                                   "OL +0.000→+0.100 answered", "OH +1.600→+1.500 answered"}));

    // verify: the count and the hash of the last line, to be noted elsewhere.
    const QString trail = m_dir->filePath(QStringLiteral("data/Vantor/audit.jsonl"));
    QFile written(trail);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().trimmed().split('\n');
    written.close();
    // Ten changes make twenty lines: one for the request before it goes out and one for its
    // outcome.
    QCOMPARE(lines.size(), qsizetype(20));
    const Run verify = cli({"audit", "verify"});
    QCOMPARE(verify.status, 0);
    // The hash is taken over the last line without its line end, as the split above leaves it.
    QCOMPARE(QString::fromUtf8(verify.out),
             trail + ": intact, 10 changes in 20 lines, last line's hash " +
                 QCryptographicHash::hash(lines.last(), QCryptographicHash::Sha256).toHex() + "\n");

    // The table and its filters.
    const Run table = cli({"audit", "list", trail, "--address", "2", "--since", "2000-01-01"});
    QCOMPARE(table.status, 0);
    const QList<QByteArray> rows = table.out.trimmed().split('\n');
    // Ten changes under one heading line; the request and its outcome are shown as one row.
    QCOMPARE(rows.size(), qsizetype(11));
    QVERIFY2(rows[0].startsWith("seq  time"), rows[0]);
    QVERIFY2(rows[1].contains("LC") && rows[1].contains("answered"), rows[1]);
    // Nothing matches address 1, so the heading alone remains and the trimmed text has no line end
    // in it.
    QCOMPARE(cli({"audit", "list", "--address", "1"}).out.trimmed().count('\n'), qsizetype(0));
    // No match still gives valid JSON, an empty array.
    QCOMPARE(cli({"audit", "list", "--since", "2999-01-01", "--json"}).out, "[]\n");
    const Run badDate = cli({"audit", "list", "--since", "soon"});
    QCOMPARE(badDate.status, 1);
    QVERIFY2(badDate.err.contains("--since"), badDate.err);

    // One byte changed in the middle: verify names the line after it and ends with 4.
    QVERIFY(written.open(QIODevice::ReadWrite));
    // Same length before and after, so writing from the start replaces the content without leaving
    // a rest behind it.
    QByteArray all = written.readAll();
    const qsizetype at = all.indexOf("\"new\":\"+0.600\"");
    QVERIFY(at > 0);
    // Ten characters on from the quote before new stands the 6 of +0.600; the line now claims
    // +0.700.
    all[at + 10] = '7';
    written.seek(0);
    written.write(all);
    written.close();
    // Line ends before the changed spot, plus one: the number of the line that holds it.
    const qsizetype brokenAfter = all.left(at).count('\n') + 1;
    // The changed line itself still parses. The break shows in the line after it, whose prev is
    // the hash of the old text.
    const Run broken = cli({"audit", "verify", trail});
    QCOMPARE(broken.status, 4);
    QVERIFY2(broken.err.contains(QStringLiteral("line %1: prev does not match the hash of line %2")
                                     .arg(brokenAfter + 1)
                                     .arg(brokenAfter)
                                     .toUtf8()),
             broken.err);
}

void TestCli::restoreWithATrailThatFillsUpIsNeverQuiet()
{
    TransmitterConfig target = pressureTransmitter(2, 9600);
    m_sim->addTransmitter(target);
    const QString file = m_dir->filePath(QStringLiteral("b.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"format": "dialtrace-settings/1", "outLow": "+0.100", "outHigh": "+1.500",
               "limits": ["+1.000", "+0.800", "+0.600", "+0.400", "+0.200"], "pattern": 2,
               "hysteresis": "+0.050", "subDisplay": 3})");
    f.close();
    // Leaves a whole trail of twenty lines, from which the room for the second run is measured.
    QVERIFY2(cli({"restore", "--port", "COM1", "--address", "2", file}).status == 0, "first");
    const QString trail = m_dir->filePath(QStringLiteral("data/Vantor/audit.jsonl"));
    QFile written(trail);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    written.close();
    QCOMPARE(lines.size(), qsizetype(21)); // 20 and the empty text after the last line end
    // Room for the range's two request lines and a little more: the limits' eight lines, and
    // every outcome line after them, hit the file-size limit.
    m_fileSizeLimit =
        static_cast<rlim_t>(written.size() + lines[16].size() + lines[17].size() + 2 + 64);
    const Run run = cli({"restore", "--port", "COM1", "--address", "2", file});
    // Taken off before the checks, so that the verify run at the end works without the limit.
    m_fileSizeLimit.reset();
    QCOMPARE(run.status, 4);
    // The message gives address, setting and value, so that what is missing from the trail can be
    // added by hand.
    for (const char *code : {"LC 2", "L1 +1.000", "L5 +0.200", "CV +0.050", "DS 3"})
        QVERIFY2(
            run.err.contains("not in the audit trail " + trail.toUtf8() + ": 02 " + code + "\n"),
            run.err);
    // Pattern, five limits, hysteresis and sub-display make eight. The range's two changes did get
    // their request lines.
    QCOMPARE(run.err.count("not in the audit trail"), 8);
    QCOMPARE(m_sim->state(2).outLow, QStringLiteral("+0.100")); // the writes still went out

    // The range's request line tells of the eight that went out before it unrecorded.
    const Run verify = cli({"audit", "verify"});
    QCOMPARE(verify.status, 4);
    QVERIFY2(verify.out.contains(": intact, 12 changes in 22 lines"), verify.out);
    QVERIFY2(verify.err.contains(": line 21: 8 change(s) before it went out without their lines"),
             verify.err);
}

namespace
{
// The trail's lines numbered and chained again, as someone without the key can do.
QList<QByteArray> rechained(QList<QByteArray> lines)
{
    // The first line has no line before it, so its prev is sixty-four zeros, as wide as a SHA-256
    // in hex.
    QByteArray prev(64, '0');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        // Kept before it is overwritten, since the shift between old and new number is needed for
        // ref.
        const qint64 old = o["seq"].toInteger();
        o["seq"] = i + 1;
        o["prev"] = QString::fromLatin1(prev);
        // Outcome lines follow their request's new number.
        if (o.contains("ref")) o["ref"] = o["ref"].toInteger() - (old - (i + 1));
        // A mac already in the line is left as it was, and so no longer fits the new number and
        // prev.
        lines[i] = QJsonDocument(o).toJson(QJsonDocument::Compact);
        // Hashes the text just written, not the one read: QJsonObject puts the keys in its own
        // order, so the two differ.
        prev = QCryptographicHash::hash(lines[i], QCryptographicHash::Sha256).toHex();
    }
    return lines;
}
} // namespace

void TestCli::keyedTrailAndHeadCatchRewrites()
{
    m_sim->addTransmitter(pressureTransmitter(2, 9600));
    const QString key = m_dir->filePath(QStringLiteral("audit.key"));
    const QString head = m_dir->filePath(QStringLiteral("protected/audit.head"));
    // Another folder than the trail's, to stand for a place where whoever can write the trail
    // cannot write.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("protected"))));
    QFile k(key);
    QVERIFY(k.open(QIODevice::WriteOnly));
    k.write("0123456789abcdef0123456789abcdef");
    k.close();
    // Owner-only rights are a condition for the key to be taken at all; the end of this test shows
    // the refusal otherwise.
    QVERIFY(k.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QFile settings(m_dir->filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    // Appended after the [ports] section from init(), which has to stay for COM1 to work.
    QVERIFY(settings.open(QIODevice::Append));
    settings.write(QStringLiteral("[audit]\nKeyFile=%1\nHeadFile=%2\n").arg(key, head).toUtf8());
    settings.close();
    const QString file = m_dir->filePath(QStringLiteral("b.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"format": "dialtrace-settings/1", "outLow": "+0.100", "outHigh": "+1.500",
               "limits": ["+1.000", "+0.800", "+0.600", "+0.400", "+0.200"], "pattern": 2,
               "hysteresis": "+0.050", "subDisplay": 3})");
    f.close();
    const Run restore = cli({"restore", "--port", "COM1", "--address", "2", file});
    QVERIFY2(restore.status == 0 && restore.err.isEmpty(), restore.err);

    const QString trail = m_dir->filePath(QStringLiteral("data/Vantor/audit.jsonl"));
    QFile written(trail);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray original = written.readAll();
    written.close();
    const QList<QByteArray> lines = original.trimmed().split('\n');
    QCOMPARE(lines.size(), qsizetype(20));
    // The mac is the last field of a line and covers the text in front of it, so its place matters
    // as well as its value.
    QVERIFY2(lines[0].contains(",\"mac\":\"") && lines[0].endsWith("\"}"), lines[0]);
    const QByteArray lastHash =
        QCryptographicHash::hash(lines.last(), QCryptographicHash::Sha256).toHex();
    QFile h(head);
    QVERIFY(h.open(QIODevice::ReadOnly));
    // The head holds the number of lines and the last line's hash, joined by a colon.
    QCOMPARE(h.readAll(), "20:" + lastHash + "\n");
    h.close();
    const Run intact = cli({"audit", "verify"});
    QVERIFY2(intact.status == 0, intact.err);
    // The same form as in the head file, given on the command line as someone would who wrote it
    // down.
    const QString noted = "--expect-head=20:" + QString::fromLatin1(lastHash);
    QCOMPARE(cli({"audit", "verify", noted}).status, 0);

    // Each rewrite as someone with write access to the trail, but not to the key or the head,
    // would make it. Without key and head, the chain alone passes every one of them.
    QJsonObject forgedLine = QJsonDocument::fromJson(lines[16]).object(); // a request: OL
    // Number and prev are both right for a line after the twentieth, so the chain accepts it. It
    // has no mac, as that cannot be made without the key.
    forgedLine["seq"] = 21;
    forgedLine["new"] = "+9.999";
    forgedLine["prev"] = QString::fromLatin1(lastHash);
    forgedLine.remove("mac");
    const QByteArray forged = QJsonDocument(forgedLine).toJson(QJsonDocument::Compact);
    // Changes the reply text of the last line but keeps its old mac.
    QByteArray edited = lines.last();
    edited.replace("\"reply\":\"", "\"reply\":\"X");
    // The last line is in no other line's hash: the chain alone never sees it changed.
    const QByteArray editedLast = (lines.mid(0, 19) + QList<QByteArray>{edited}).join('\n');
    // A field put after the last line's mac, which covers only what stands before it.
    QByteArray extended = lines.last();
    // Inserted just before the closing brace, so the line is still valid JSON and now names the
    // outcome twice.
    extended.insert(extended.size() - 1, R"(,"outcome":"gave up")");
    const QByteArray extendedLast = (lines.mid(0, 19) + QList<QByteArray>{extended}).join('\n');
    // Each entry has a name, the text the trail is replaced with, and a part of the message that
    // the full check has to give.
    const QList<std::tuple<const char *, QByteArray, QByteArray>> attacks{
        {"last line removed", lines.mid(0, 19).join('\n'), "line 20: missing: the head"},
        {"last ten removed", lines.mid(0, 10).join('\n'), "line 11: missing: the head"},
        {"last line edited", editedLast, "line 20: mac does not match"},
        {"field after the last mac", extendedLast, "line 20: mac does not match"},
        {"forged line appended", lines.join('\n') + '\n' + forged,
         "line 21: no mac after keyed lines"},
        {"the limits dropped, the rest chained again", rechained(lines.mid(16)).join('\n'),
         "line 1: mac does not match"},
    };
    // The trail is written anew for each entry, so the rewrites do not build on one another. The
    // head file stays as the restore left it.
    for (const auto &[name, text, message] : attacks) {
        QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write(text + '\n');
        written.close();
        // With the path given, verify takes neither key nor head from the settings and follows the
        // chain alone.
        const Run plain = cli({"audit", "verify", trail});
        QVERIFY2(plain.status == 0, name);
        // Without a path it takes the trail, the key and the head from the settings, and so has to
        // find each rewrite.
        const Run checked = cli({"audit", "verify"});
        QVERIFY2(checked.status == 4, name);
        QVERIFY2(checked.err.contains(message), qPrintable(name + QString(": ") + checked.err));
    }
    // A head noted elsewhere catches a cut too, without the key (the file now holds 4 lines).
    const Run cut = cli({"audit", "verify", trail, noted});
    QCOMPARE(cut.status, 4);
    QVERIFY2(cut.err.contains("line 5: missing: the head (20:" + lastHash + ") has 20 lines"),
             cut.err);
    // The key alone, without a head, catches a field put after the mac.
    QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write(extendedLast + '\n');
    written.close();
    // Here the key is named on the command line and no head is used, so the result rests on the
    // macs alone.
    const Run keyOnly = cli({"audit", "verify", trail, "--key", key});
    QCOMPARE(keyOnly.status, 4);
    QVERIFY2(keyOnly.err.contains("line 20: mac does not match"), keyOnly.err);

    // Back to the trail as written: later changes keep it valid against the noted head.
    QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write(original);
    written.close();
    // Adds twenty more lines and moves the head file on to the new end.
    QCOMPARE(cli({"restore", "--port", "COM1", "--address", "2", file}).status, 0);
    QCOMPARE(cli({"audit", "verify"}).status, 0);
    QCOMPARE(cli({"audit", "verify", noted}).status, 0);

    // A key others may read is refused: by verify, and by the trail, so the writes go out
    // unrecorded and say so.
    QVERIFY(k.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const Run open = cli({"audit", "verify"});
    // Status 1, not 4: the key was refused, which says nothing about the trail's state.
    QCOMPARE(open.status, 1);
    QVERIFY2(open.err.contains("is not private to its owner"), open.err);
    const Run unkeyed = cli({"restore", "--port", "COM1", "--address", "2", file});
    // The trail is not required in these settings, so the restore goes through, and its status and
    // message tell that it was not recorded.
    QCOMPARE(unkeyed.status, 4);
    QVERIFY2(unkeyed.err.contains("chmod 600 " + key.toUtf8()), unkeyed.err);
}

void TestCli::requiredTrailThatCannotBeWrittenStopsRestore()
{
    m_sim->addTransmitter(pressureTransmitter(2, 9600));
    // A folder in the file's place cannot be opened for writing by any user, root included, which
    // a mere lack of rights would not ensure.
    const QString folder = m_dir->filePath(QStringLiteral("trail-is-a-folder"));
    QVERIFY(QDir().mkpath(folder));
    QFile settings(m_dir->filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    QVERIFY(settings.open(QIODevice::Append));
    // Required is what turns a trail that cannot be written from a report after the fact into a
    // stop beforehand.
    settings.write(QStringLiteral("[audit]\nFile=%1\nRequired=true\n").arg(folder).toUtf8());
    settings.close();
    const QString file = m_dir->filePath(QStringLiteral("b.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Just the output range: a file without the limits passes the value checks, and the run gets
    // as far as the trail.
    f.write(R"({"format": "dialtrace-settings/1", "outLow": "0.1", "outHigh": "1.5"})");
    f.close();
    const Run run = cli({"restore", "--port", "COM1", "--address", "2", file});
    // Status 1 where an optional trail would give 4, because here nothing was changed on the
    // transmitter.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("cannot write the audit file " + folder.toUtf8() + ": "), run.err);
    QVERIFY2(run.err.contains("nothing was sent (audit/Required)"), run.err);
    for (const QString &frame : frames())
        QVERIFY2(frame.size() <= 5, qPrintable(frame)); // reads only
    // The simulator still holds the value from before the restore.
    QCOMPARE(m_sim->state(2).outLow, QStringLiteral("+0.000"));
}

void TestCli::patrolWritesRecordAndCsv()
{
    // Two rates on one line, so the patrol has to switch the port between the channels within a
    // sample.
    m_sim->addTransmitter(pressureTransmitter(1, 19200));
    m_sim->addTransmitter(temperatureTransmitter(5, 9600));
    const QString record = m_dir->filePath(QStringLiteral("record.txt"));
    const QString csv = m_dir->filePath(QStringLiteral("record.csv"));
    const Run run = cli({"patrol", "--port", "COM1", "--channels", "01,05", "--interval", "1",
                         "--count", "2", "--record", record, "--csv", csv});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.isEmpty(), run.err);

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // As many CRLF pairs as line feeds means that no line feed stands alone.
    QVERIFY(!bytes.contains("\n\n") && bytes.count("\r\n") == bytes.count('\n'));
    const QString text = QStringDecoder("GBK").decode(bytes);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // An empty line and the heading, two samples, seven stop lines, and the empty piece after the
    // last line end: twelve.
    QCOMPARE(lines.size(), 2 + 2 + 7 + 1);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[1], QStringLiteral(
                           "时间\t\t01(P1)MPa\t01(P2)MPa\t05(P1)kPa\t05(T1)℃\t05(P2)kPa\t05(T2)℃"));
    // The record file shows temperatures with a sign and one decimal: 23.46 becomes +23.5 and -4
    // becomes -4.0. Two tabs part the values in a sample, one tab the names in the heading.
    const QRegularExpression sample(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\t\\+0\\.812\t\t\\+0\\.500\t\t\\+120\\.5\t\t\\+23\\.5"
                       "\t\t\\+080\\.2\t\t-4\\.0\t$"));
    QVERIFY2(sample.match(lines[2]).hasMatch(), qPrintable(lines[2]));
    QVERIFY2(sample.match(lines[3]).hasMatch(), qPrintable(lines[3]));
    QCOMPARE(lines[4], QString());
    QCOMPARE(lines[5], QStringLiteral("巡检间隔0小时0分1秒"));
    QCOMPARE(lines[6], QString());
    QVERIFY2(lines[7].startsWith(QStringLiteral("Vantor传感器有限公司     www.vantor-sensor.cn ")),
             qPrintable(lines[7]));
    QCOMPARE(lines[8], QFileInfo(record).absoluteFilePath());
    QCOMPARE(lines.mid(9), (QStringList{"", "", ""}));

    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QByteArray csvBytes = csvFile.readAll();
    // The UTF-8 mark lets spreadsheet programs recognise the encoding of the units.
    QVERIFY(csvBytes.startsWith("\xEF\xBB\xBF"));
    const QStringList rows = QString::fromUtf8(csvBytes.mid(3)).split(QStringLiteral("\r\n"));
    // The heading, two rows and the empty piece after the last CRLF.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0],
             QStringLiteral("time,01(P1)MPa,01(P2)MPa,05(P1)kPa,05(T1)℃,05(P2)kPa,05(T2)℃"));
    // The readings as the transmitters sent them, where the record file rounds temperatures.
    QVERIFY2(rows[1].endsWith(QStringLiteral(",+0.812,+0.500,+120.5,23.46,+080.2,-4")),
             qPrintable(rows[1]));

    // Each sample reads every transmitter at its own rate, in the window's order.
    const QStringList sent = frames();
    const QStringList oneSample{"$01RP0", "$01RP1", "$05RP0", "$05RT0", "$05RP1", "$05RT1"};
    // Six requests a sample, so the last twelve are the two samples; the search for the rates and
    // the descriptions comes before them.
    QCOMPARE(sent.mid(sent.size() - 12), oneSample + oneSample);

    // A second run appends its own block.
    const Run again =
        cli({"patrol", "--port", "COM1", "--channels", "5", "--count", "1", "--record", record});
    QCOMPARE(again.status, 0);
    // The file has been open for reading since the first run, so going back to the start reads it
    // again with what was added.
    QVERIFY(file.seek(0));
    const QString both = QStringDecoder("GBK").decode(file.readAll());
    // The first block has to be unchanged at the front: the second run adds to the file and does
    // not replace it.
    QVERIFY(both.startsWith(text));
    QVERIFY(
        both.mid(text.size())
            .startsWith(QStringLiteral("\r\n时间\t\t05(P1)kPa\t05(T1)℃\t05(P2)kPa\t05(T2)℃\r\n")));
}

void TestCli::patrolStopsCleanlyOnSigterm()
{
    m_sim->addTransmitter(pressureTransmitter(1, 9600));
    const QString record = m_dir->filePath(QStringLiteral("record.txt"));
    // No --count, so the patrol goes on until it is told to stop.
    std::unique_ptr<QProcess> process(
        start({"patrol", "--port", "COM1", "--channels", "1", "--record", record}));
    QVERIFY(process->waitForStarted());
    // Stop it after its first sample.
    QTRY_VERIFY_WITH_TIMEOUT(frames().contains(QStringLiteral("$01RP0")), 10000);
    // The request is on the bus before its sample is in the file, so the size is awaited too. The
    // empty line and heading take 29 bytes and a sample 26, so 60 is passed with the second
    // sample.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 60, 5000);
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    // A stop by signal is a normal end and not a failure.
    QCOMPARE(process->exitCode(), 0);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QStringDecoder("GBK").decode(file.readAll());
    // The stop lines have to be written on the signal as well. The interval in them is one second,
    // though the command line gave none.
    QVERIFY2(text.contains(QStringLiteral("\r\n\r\n巡检间隔0小时0分1秒\r\n\r\nVantor")),
             qPrintable(text));
    QVERIFY(text.endsWith(QFileInfo(record).absoluteFilePath() + QStringLiteral("\r\n\r\n\r\n")));
}

void TestCli::patrolLeavesOutAFailedOutput()
{
    // A CSV output that cannot keep its rows (no sync on /dev/null) fails at its first row: the
    // record file still gets every sample and its stop lines; the exit status and the last
    // line of standard error tell of the output left out.
    m_sim->addTransmitter(pressureTransmitter(1, 19200));
    const QString record = m_dir->filePath(QStringLiteral("record.txt"));
    // The record and the CSV are given together, so that one output fails while the other goes on.
    const Run run = cli({"patrol", "--port", "COM1", "--channels", "1", "--count", "2", "--record",
                         record, "--csv", "/dev/null"});
    // The exit status tells of the lost output even though both samples were taken.
    QCOMPARE(run.status, 1);
    const QList<QByteArray> err = run.err.trimmed().split('\n');
    QCOMPARE(err.count(), 3);
    // The reason comes from the C library, as its wording can differ from system to system.
    QCOMPARE(err[0], "dialtrace-cli: cannot write the CSV file /dev/null: " +
                         QByteArray(std::strerror(EINVAL)));
    QCOMPARE(err[1],
             "dialtrace-cli: CSV file /dev/null failed and is left out; the patrol goes on");
    QCOMPARE(err[2], "dialtrace-cli: CSV file /dev/null was left out after 0 sample(s); the "
                     "record has every sample");
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QStringDecoder("GBK").decode(file.readAll());
    const QStringList lines = text.split("\r\n");
    // The same twelve pieces as in a patrol where nothing failed.
    QCOMPARE(lines.size(), 2 + 2 + 7 + 1);
    const QRegularExpression sample(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\t\\+0\\.812\t\t\\+0\\.500\t$"));
    QVERIFY2(sample.match(lines[2]).hasMatch(), qPrintable(lines[2]));
    QVERIFY2(sample.match(lines[3]).hasMatch(), qPrintable(lines[3]));
    QCOMPARE(lines[5], QStringLiteral("巡检间隔0小时0分1秒"));
    // Two samples, two requests: the failed output does not make the patrol read again.
    QCOMPARE(frames().count(QStringLiteral("$01RP0")), 2);
}

void TestCli::exportWritesCsvWithDatesAndEmptyReadings()
{
    // Two blocks of the window's record file: the first passes midnight and has failed
    // readings, the second names other channels.
    auto stop = [](const QDateTime &when) {
        // Built with the program's own function, so the block ends in the form that a patrol
        // writes.
        return stopLines(QStringLiteral("0小时0分1秒"), QStringLiteral("www.vantor-sensor.cn"),
                         when, QLocale::c(), QStringLiteral("/data/record.txt"));
    };
    // The samples carry a time but no date. The second has no value for 01, and the third none for
    // the temperature.
    QStringList lines{"", "时间\t\t01(P1)MPa\t05(P1)kPa\t05(T1)℃",
                      "23:59:58\t+0.812\t\t+120.5\t\t+23.5\t", "23:59:59\t\t\t+120.6\t\t+23.4\t",
                      "00:00:00\t+0.813\t\t+120.7\t\t\t"};
    // The one date of the block. Counted back from 00:00:05 on 1 March, 00:00:00 is the same day
    // and 23:59:59 the day before, 28 February.
    lines << stop(QDateTime(QDate(2026, 3, 1), QTime(0, 0, 5)));
    lines << ""
          << "时间\t\t07(P1)bar"
          << "12:00:00\t+1.5\t";
    lines << stop(QDateTime(QDate(2026, 3, 2), QTime(12, 0, 3)));
    const QString record = m_dir->filePath(QStringLiteral("record.txt"));
    QFile file(record);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // In GBK and with CRLF, as the window writes the record.
    file.write(QStringEncoder("GBK").encode(lines.join(QStringLiteral("\r\n")) + "\r\n"));
    file.close();

    // Fixes the offset at +08:00, so the expected text does not depend on the zone of the machine.
    m_timeZone = QStringLiteral("Asia/Shanghai");
    const QString csv = m_dir->filePath(QStringLiteral("out.csv"));
    const Run run = cli({"export", record, "--csv", csv});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.isEmpty(), run.err);
    QFile out(csv);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // The columns of both blocks side by side in one heading. A row leaves the columns of the
    // other block empty, and a failed reading looks the same.
    QCOMPARE(QString::fromUtf8(bytes.mid(3)),
             QStringLiteral("time,01(P1)MPa,05(P1)kPa,05(T1)℃,07(P1)bar\r\n"
                            "2026-02-28T23:59:58+08:00,+0.812,+120.5,+23.5,\r\n"
                            "2026-02-28T23:59:59+08:00,,+120.6,+23.4,\r\n"
                            "2026-03-01T00:00:00+08:00,+0.813,+120.7,,\r\n"
                            "2026-03-02T12:00:00+08:00,,,,+1.5\r\n"));

    // A file that is not there is refused; a damaged line is reported and passed over.
    const Run missing = cli({"export", m_dir->filePath("none.txt"), "--csv", csv});
    // The same status as for a wrong option, with the name of the file in the message.
    QCOMPARE(missing.status, 1);
    QVERIFY(missing.err.contains("none.txt"));
    QVERIFY(file.open(QIODevice::Append));
    // A further block without stop lines, whose one sample has a letter in its time and cannot be
    // read as one.
    file.write("\r\n\xca\xb1\xbc\xe4\t\t07(P1)bar\r\n12:00:0x\t+1.6\t\r\n");
    file.close();
    const Run damaged = cli({"export", record, "--csv", csv});
    // Damage in one line does not fail the export: the status stays 0, and a message on standard
    // error tells of it.
    QCOMPARE(damaged.status, 0);
    QVERIFY2(!damaged.err.isEmpty(), damaged.err);
}

// The program runs as a process of its own, so the test needs an event loop but no display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
