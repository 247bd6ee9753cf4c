/*
 * Runs dialtrace-cli against a simulated serial bus and compares what tshark decodes from the
 * captures with the simulator's own log. A fresh simulator and temporary directory stand behind
 * each test, and a settings file in that directory maps COM1 to the simulated device. Tests add
 * their transmitters first, then run a command to its end with cli, or leave it running with
 * start, and turn the capture into rows of fields with dissect. Those that compare against the log
 * first wait until it holds as many requests as the capture.
 */
#include "bussimulator.h"
#include "clirun.h"
#include "frame.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

// Captures made by dialtrace-cli from the simulated bus, read back by tshark with the
// dissector the package installs.
class TestWireshark : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again for each data row, so no transmitter,
    // fault, log entry or file carries over. If a check fails here, the test function itself is
    // skipped.
    void init();
    void cleanup();
    void searchDecodesAsTheSimulatorLogged();
    void badChecksumAndTimeOutShow();
    void rotatedServeCaptureOpensFileByFile();
    void everyCommandCaptures_data();
    void everyCommandCaptures();
    void captureOptionsRefused_data();
    void captureOptionsRefused();

private:
    using Run = CliRun;
    QProcess *start(const QStringList &arguments);
    Run cli(const QStringList &arguments, const QByteArray &input = {});
    // The dissector's fields of every packet (or of those a display filter keeps), one list per
    // packet.
    QList<QStringList> dissect(const QString &file, const QStringList &fields,
                               const QString &filter = {});

    std::unique_ptr<BusSimulator> m_sim;
    // Holds the settings, the captures and whatever else a command writes. Destroying the object
    // removes the directory with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{
// Fields not set here keep the defaults of TransmitterConfig.
TransmitterConfig transmitterAt(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    return t;
}
} // namespace

void TestWireshark::init()
{
    m_sim = std::make_unique<BusSimulator>();
    QString error;
    QVERIFY2(m_sim->start(&error), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    // QFile does not create missing directories, so without this step the open below would fail.
    QDir(m_dir->path()).mkpath(QStringLiteral("config/Vantor"));
    QFile settings(m_dir->filePath(QStringLiteral("config/Vantor/dialtrace.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The test commands name the port only as COM1, and this line leads that name to the
    // simulator. The file is closed, and so flushed, when init returns, before any command can
    // read it.
    settings.write(QStringLiteral("[ports]\nCOM1=%1\n").arg(m_sim->devicePath()).toUtf8());
}

void TestWireshark::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

// Returns at once, without waiting for the program to start. Callers hold the result in a
// unique_ptr although the test object is its parent: deleting a child takes it off the parent's
// list, so it is not deleted twice.
QProcess *TestWireshark::start(const QStringList &arguments)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(cliEnvironment(m_dir->path()));
    process->start(QStringLiteral(DIALTRACE_CLI), arguments);
    return process;
}

// Blocks in finishCli, which is also handed the input, and destroys the process on return. A
// command that runs until it is signalled needs start instead.
TestWireshark::Run TestWireshark::cli(const QStringList &arguments, const QByteArray &input)
{
    std::unique_ptr<QProcess> process(start(arguments));
    return finishCli(*process, input);
}

// On failure the result is one row with a single text cell, not an empty list, so the callers'
// checks on row counts, cell counts or contents fail instead of taking it for a capture without
// packets.
QList<QStringList> TestWireshark::dissect(const QString &file, const QStringList &fields,
                                          const QString &filter)
{
    // Two passes: a request learns its reply only once the reply has been seen.
    QStringList args{QStringLiteral("-2"),
                     QStringLiteral("-X"),
                     QStringLiteral("lua_script:" DT_DISSECTOR),
                     QStringLiteral("-r"),
                     file,
                     QStringLiteral("-T"),
                     QStringLiteral("fields"),
                     QStringLiteral("-E"),
                     QStringLiteral("separator=/t")};
    // tshark prints the columns in the order of the -e options, so a caller can index a row by the
    // position of the name in `fields`.
    for (const QString &f : fields)
        args << QStringLiteral("-e") << f;
    // The filter works on the second pass, so it can test fields such as dialtrace.response_in
    // that are known only after the first.
    if (!filter.isEmpty()) args << QStringLiteral("-Y") << filter;
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), args);
    QList<QStringList> rows;
    // waitForFinished also returns false when the program could not be started, so a missing
    // tshark ends here too.
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        qWarning() << "tshark:" << tshark.readAllStandardError();
        return {{QStringLiteral("tshark failed")}};
    }
    const QByteArray err = tshark.readAllStandardError();
    // A Lua error is reported on standard error while tshark still ends well.
    if (err.contains("Lua") || err.contains("lua")) {
        qWarning() << "tshark:" << err;
        return {{QStringLiteral("dissector failed")}};
    }
    // Skipping empty parts drops the blank piece after the last newline. The cells are split
    // without skipping, so a packet that lacks a field still yields an empty cell and the later
    // columns keep their places.
    for (const QString &line :
         QString::fromUtf8(tshark.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        rows << line.split('\t');
    return rows;
}

// Every request the simulator logged is a request in the capture, with its address and
// command, and every reply it sent is a reply there, paired with that request.
void TestWireshark::searchDecodesAsTheSimulatorLogged()
{
    m_sim->addTransmitter(transmitterAt(3, 19200));
    m_sim->addTransmitter(transmitterAt(12, 9600));
    const QString capture = m_dir->filePath(QStringLiteral("search.pcapng"));
    const Run run = cli({"search", "--port", "COM1", "--fast", "--capture", capture});
    QCOMPARE(run.status, 0);
    // One line of output for each of the two transmitters added above.
    QCOMPARE(run.out.count('\n'), 2);

    // The checks below use these columns by index: 0 request, 1 address, 2 command, 3 checksum, 4
    // request_in, 5 frame number, 6 interface, 7 response time, 8 epoch time.
    const QList<QStringList> rows =
        dissect(capture, {"dialtrace.request", "dialtrace.address", "dialtrace.command",
                          "dialtrace.checksum_ok", "dialtrace.request_in", "frame.number",
                          "frame.interface_name", "dialtrace.response_time", "frame.time_epoch"});
    // The simulator logs a request it leaves unanswered on its own thread, possibly after the
    // program has ended: wait for as many as the capture holds before comparing.
    const int requests = int(std::count_if(rows.cbegin(), rows.cend(), [](const QStringList &r) {
        return r.value(0) == QLatin1String("1");
    }));
    // At least 199 requests are needed to pass. This also stops the test when the dissection
    // failed, before two nearly empty lists could be compared.
    QVERIFY(requests > 2 * 99);
    QVERIFY2(m_sim->waitForRequests(requests, 5000),
             qPrintable(QStringLiteral("the capture holds %1 requests, the simulator logged %2")
                            .arg(requests)
                            .arg(m_sim->log().size())));
    const QList<WireEntry> log = m_sim->log();
    QStringList expected;
    for (const WireEntry &e : log) {
        // A logged request is a start character, two characters of address and two of command, so
        // one beginning $03TY becomes "request 03 TY".
        expected << QStringLiteral("request %1 %2")
                        .arg(QString::fromLatin1(e.request.mid(1, 2)),
                             QString::fromLatin1(e.request.mid(3, 2)));
        // An empty reply means the simulator stayed silent, and the capture must then show no
        // reply either.
        if (!e.reply.isEmpty())
            expected << QStringLiteral("reply %1").arg(QString::fromLatin1(e.reply.mid(1, 2)));
    }
    // Epoch seconds with nine decimals as whole microseconds (the captures' resolution).
    const auto microseconds = [](const QString &epoch) {
        // "12.345678000" gives 12 * 1000000 + 345678 = 12345678. Whole numbers keep the last digit
        // exact, which a double of epoch seconds could not promise. The fraction must have at
        // least six digits, or it would be read at the wrong scale.
        const QStringList parts = epoch.split(QLatin1Char('.'));
        return parts.value(0).toLongLong() * 1000000 + parts.value(1).left(6).toLongLong();
    };
    QStringList decoded;
    // Frame number and time of the latest request. Rows come in capture order, so a reply is
    // checked against the request directly before it.
    QString lastRequest;
    qint64 lastRequestTime = 0;
    for (const QStringList &r : rows) {
        QCOMPARE(r.size(), 9);
        QCOMPARE(r[6], m_sim->devicePath()); // the interface is named by COM1's mapping
        QCOMPARE(r[3], QStringLiteral("1"));
        if (r[0] == QLatin1String("1")) {
            decoded << QStringLiteral("request %1 %2").arg(r[1], r[2]);
            lastRequest = r[5];
            lastRequestTime = microseconds(r[8]);
        } else {
            decoded << QStringLiteral("reply %1").arg(r[1]);
            QCOMPARE(r[4], lastRequest); // paired with the request just before it
            // The time between the two frames to the microsecond, not a rounded double.
            const qint64 between = microseconds(r[8]) - lastRequestTime;
            QVERIFY(between > 0 && between < 500000);
            // For 12345 microseconds the division gives 0 and the remainder 012345, padded to six
            // digits, so the expected text is "0.012345000".
            QCOMPARE(r[7],
                     QString::asprintf("%lld.%06lld000", between / 1000000, between % 1000000));
        }
    }
    // Compares order as well as content: a frame missing, doubled or swapped with its neighbour
    // fails.
    QCOMPARE(decoded, expected);
}

// A reply the simulator spoils shows a bad checksum, and is followed by the retry; a
// transmitter that stays silent leaves its requests without a reply.
void TestWireshark::badChecksumAndTimeOutShow()
{
    m_sim->addTransmitter(transmitterAt(5, 9600));
    // One spoiled TY reply, so that the second attempt is answered properly.
    m_sim->setFault(5, QStringLiteral("TY"), {Fault::WrongChecksum, 1});
    // The count equals the four ID requests expected below, so every attempt goes unanswered.
    m_sim->setFault(5, QStringLiteral("ID"), {Fault::Silence, 4});
    const QString capture = m_dir->filePath(QStringLiteral("read.pcapng"));
    const Run run =
        cli({"read", "--port", "COM1", "--address", "05", "--baud", "9600", "--capture", capture});
    QCOMPARE(run.status, 3); // the identity was never answered
    QVERIFY(run.err.contains("error1"));

    const QList<QStringList> rows = dissect(
        capture, {"frame.number", "dialtrace.request", "dialtrace.command", "dialtrace.checksum_ok",
                  "dialtrace.response_in", "dialtrace.request_in", "frame.comment"});
    QHash<QString, QString> commandOf; // request frame number → command
    QStringList tyReplies;
    int idRequests = 0;
    for (const QStringList &r : rows) {
        QCOMPARE(r.size(), 7);
        if (r[1] == QLatin1String("1")) {
            // A request is stored before its reply is looked up, because the rows come in frame
            // order.
            commandOf[r[0]] = r[2];
            if (r[2] == QLatin1String("ID")) {
                // Counted before the expected text is built, so the first ID request must carry
                // "attempt 1" and the fourth "attempt 4".
                ++idRequests;
                QCOMPARE(r[4], QString()); // no reply
                QVERIFY2(
                    r[6].contains(QStringLiteral("attempt %1, time-out (error1)").arg(idRequests)),
                    qPrintable(r[6]));
            }
        } else if (commandOf.value(r[5]) == QLatin1String("TY")) {
            // Joins the checksum flag and the frame comment, so one prefix such as "0 attempt 1,
            // bad checksum" checks both.
            tyReplies << r[3] + QLatin1Char(' ') + r[6];
        }
        // An empty or unknown request_in looks up as an empty command and passes, so only a frame
        // paired with an ID request fails here.
        QVERIFY(commandOf.value(r[5]) != QLatin1String("ID")); // nothing answers ID
    }
    QCOMPARE(idRequests, 4);
    // QCOMPARE leaves the function when it fails, which keeps the two index accesses below in
    // range.
    QCOMPARE(tyReplies.size(), 2);
    QVERIFY2(tyReplies[0].startsWith(QStringLiteral("0 attempt 1, bad checksum (error3)")),
             qPrintable(tyReplies[0]));
    QVERIFY2(tyReplies[1].startsWith(QStringLiteral("1 attempt 2, answered")),
             qPrintable(tyReplies[1]));

    // The README's display filters pick out the same frames.
    const QList<QStringList> unanswered =
        dissect(capture, {"dialtrace.command"}, "dialtrace.request == 1 && !dialtrace.response_in");
    // Four rows of one cell each, the same count as the ID requests found by walking through the
    // rows.
    QCOMPARE(unanswered, QList<QStringList>(4, {QStringLiteral("ID")}));
    const QList<QStringList> bad =
        dissect(capture, {"dialtrace.request", "frame.comment"}, "dialtrace.checksum_ok == 0");
    QCOMPARE(bad.size(), 1);
    QCOMPARE(bad[0].value(0), QStringLiteral("0"));
    QVERIFY2(bad[0].value(1).startsWith(QStringLiteral("attempt 1, bad checksum (error3)")),
             qPrintable(bad[0].value(1)));
}

void TestWireshark::rotatedServeCaptureOpensFileByFile()
{
    m_sim->addTransmitter(transmitterAt(1, 9600));
    const QString capture = m_dir->filePath(QStringLiteral("serve.pcapng"));
    // Started without waiting, since serve runs until it is signalled. If a check below fails and
    // returns early, destroying the QProcess kills the program.
    std::unique_ptr<QProcess> serve(
        start({"serve", "--port", "COM1", "--channels", "01", "--capture", capture,
               "--capture-size", "4k", "--capture-files", "3"}));
    QVERIFY(serve->waitForStarted());
    // Enough exchanges for five files: the oldest two are gone by then. A fast bus rotates
    // many files a second, so wait for any number from five on, not for the fifth itself.
    const auto newestNumber = [&] {
        // For "serve_00005.pcapng", mid(6, 5) is "00005", which reads as 5. The zero padding makes
        // the order by name the order by number, so the last name is the newest. No file yet gives
        // 0 and the polling goes on.
        const QStringList names =
            QDir(m_dir->path())
                .entryList({QStringLiteral("serve_*.pcapng")}, QDir::Files, QDir::Name);
        return names.isEmpty() ? 0 : names.last().mid(6, 5).toInt();
    };
    QTRY_VERIFY_WITH_TIMEOUT(newestNumber() >= 5, 60000);
    ::kill(static_cast<pid_t>(serve->processId()), SIGTERM);
    // Wait for the end before listing, so that files neither appear, vanish nor grow while they
    // are checked.
    QVERIFY(serve->waitForFinished(10000));
    QCOMPARE(serve->exitCode(), 0);

    const QStringList files =
        QDir(m_dir->path()).entryList({QStringLiteral("serve_*.pcapng")}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    // With number 5 or later reached and three files kept, the oldest one left is at least 5 - 3 +
    // 1 = 3.
    QVERIFY(!files.contains(QStringLiteral("serve_00001.pcapng")));
    for (const QString &name : files) {
        const QString path = m_dir->filePath(name);
        // The size given as 4k is 4096 bytes, and a file may fill it exactly.
        QVERIFY(QFileInfo(path).size() <= 4096);
        // Each file is dissected alone, so it must carry its own interface description and cannot
        // lean on the file before it.
        const QList<QStringList> rows =
            dissect(path, {"frame.interface_name", "dialtrace.address", "dialtrace.checksum_ok"});
        // The newest file is the one being written when serve stopped.
        QVERIFY2(rows.size() > (name == files.last() ? 0 : 10), qPrintable(name));
        for (const QStringList &r : rows) {
            QCOMPARE(r.size(), 3);
            QCOMPARE(r[0], m_sim->devicePath());
            QCOMPARE(r[1], QStringLiteral("01"));
            QCOMPARE(r[2], QStringLiteral("1"));
        }
    }
}

// Qt Test calls this before init, when the temporary directory does not exist yet. Paths are
// therefore written with %dir, which the test replaces once the directory is there.
void TestWireshark::everyCommandCaptures_data()
{
    QTest::addColumn<QList<QStringList>>("before"); // run first, without a capture
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    // Address and rate must match the transmitter that the test adds.
    const QStringList transmitter{"--port", "COM1", "--address", "05", "--baud", "9600"};
    QTest::newRow("watch") << QList<QStringList>{}
                           << QStringList{"watch", "--count", "2"} + transmitter << QByteArray();
    QTest::newRow("backup") << QList<QStringList>{} << QStringList{"backup"} + transmitter
                            << QByteArray();
    // Restore needs something to read: the output of the backup run first is saved by the test as
    // %dir/before.
    QTest::newRow("restore") << QList<QStringList>{QStringList{"backup"} + transmitter}
                             << QStringList{"restore"} + transmitter + QStringList{"%dir/before"}
                             << QByteArray();
    QTest::newRow("patrol") << QList<QStringList>{}
                            << QStringList{"patrol",  "--port", "COM1",  "--channels",     "05",
                                           "--count", "1",      "--csv", "%dir/patrol.csv"}
                            << QByteArray();
    // The standard has to be registered before calibrate can name it. Its range of 0 to 2.5 covers
    // the single point 0, and one line of input serves the one reading.
    QTest::newRow("calibrate") << QList<QStringList>{{"standards", "add", "PG-01", "--uncertainty",
                                                      "0.001", "--unit", "MPa", "--due",
                                                      "2099-12-31", "--range", "0,2.5"}}
                               << QStringList{"calibrate",
                                              "--standard",
                                              "PG-01",
                                              "--tolerance",
                                              "0.5",
                                              "--points",
                                              "0",
                                              "--readings",
                                              "1",
                                              "--record",
                                              "%dir/calibration.json"} +
                                      transmitter
                               << QByteArray("0\n");
}

// Every command that opens a port writes what it said and heard: the capture decodes into the
// simulator's own log, every reply paired with its request and its checksum good.
void TestWireshark::everyCommandCaptures()
{
    QFETCH(QList<QStringList>, before);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    m_sim->addTransmitter(transmitterAt(5, 9600));
    for (const QStringList &command : before) {
        const Run run = cli(command);
        QVERIFY2(run.status == 0, run.err.constData());
        // Opened anew for each command, which truncates it, so after several commands only the
        // output of the last remains. It is closed at the end of each round, before the captured
        // command reads it.
        QFile saved(m_dir->filePath(QStringLiteral("before")));
        QVERIFY(saved.open(QIODevice::WriteOnly));
        saved.write(run.out);
    }
    // The commands run first were not captured, so their requests must not count among the
    // expected ones.
    m_sim->clearLog();
    const QString capture = m_dir->filePath(QStringLiteral("command.pcapng"));
    // Replaces inside the strings, so "%dir/before" becomes a full path. Only the copy fetched for
    // this row changes.
    arguments.replaceInStrings(QStringLiteral("%dir"), m_dir->path());
    const Run run = cli(arguments + QStringList{"--capture", capture}, input);
    QVERIFY2(run.status == 0, run.err.constData());

    const QList<QStringList> rows =
        dissect(capture, {"dialtrace.request", "dialtrace.address", "dialtrace.command",
                          "dialtrace.checksum_ok", "dialtrace.request_in", "frame.number"});
    const auto requests = std::count_if(rows.cbegin(), rows.cend(), [](const QStringList &r) {
        return r.value(0) == QLatin1String("1");
    });
    // Without this, a command that sent nothing would pass by comparing two empty lists.
    QVERIFY(requests > 0);
    QVERIFY(m_sim->waitForRequests(int(requests), 5000));
    QStringList expected;
    for (const WireEntry &e : m_sim->log()) {
        // Five characters, such as "$05TY", the form rebuilt from the decoded fields below.
        expected << QString::fromLatin1(e.request.left(5)); // start, address, command
        // Only the start character and address, such as "*05", since the decoded side adds no more
        // for a reply.
        if (!e.reply.isEmpty()) expected << QString::fromLatin1(e.reply.mid(0, 3));
    }
    QStringList decoded;
    QString lastRequest;
    for (const QStringList &r : rows) {
        QCOMPARE(r.size(), 6);
        QCOMPARE(r[3], QStringLiteral("1"));
        if (r[0] == QLatin1String("1")) {
            decoded << QStringLiteral("$") + r[1] + r[2];
            lastRequest = r[5];
        } else {
            decoded << QStringLiteral("*") + r[1];
            // The reply must point to the frame number of the request last seen, not merely to one
            // with the same address.
            QCOMPARE(r[4], lastRequest);
        }
    }
    QCOMPARE(decoded, expected);
}

void TestWireshark::captureOptionsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unwritable") << QStringList{"read",
                                               "--port",
                                               "COM1",
                                               "--address",
                                               "01",
                                               "--capture",
                                               "/nonexistent/x.pcapng"}
                                << "/nonexistent/x.pcapng";
    QTest::newRow("size without capture")
        << QStringList{"serve", "--port", "COM1", "--channels", "01", "--capture-size", "8k"}
        << "--capture-size needs --capture";
    // Only the option's name is looked for in this row and the next, so the rest of the message
    // may change freely.
    QTest::newRow("size too small")
        << QStringList{"serve",     "--port",   "COM1",           "--channels", "01",
                       "--capture", "x.pcapng", "--capture-size", "100"}
        << "--capture-size";
    QTest::newRow("no files") << QStringList{"serve", "--port",    "COM1",     "--channels",
                                             "01",    "--capture", "x.pcapng", "--capture-files",
                                             "0"}
                              << "--capture-files";
}

// Refused before anything is sent.
void TestWireshark::captureOptionsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = cli(arguments);
    // Status 1 sets a refusal apart from the 3 that read gives when a transmitter does not answer.
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(m_sim->log().size(), 0);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestWireshark)
#include "tst_wireshark.moc"
