/*
 * Checks a calibration from outside the program: by its exit status, its printed lines, the files
 * it writes and the frames that reach the simulated transmitter. Every test starts from a fresh
 * temporary directory whose settings map COM1 to the simulator's device, and standards are
 * registered through the program itself, so that a later command finds them there. One helper runs
 * a command to its end, while another types the readings in step with the program's output. The
 * statuses told apart are 0 for success, 1 for a refusal or a session broken off, 4 for a record
 * or change the trail lacks, and 5 for an item out of tolerance.
 */
#include "bussimulator.h"
#include "clirun.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// dialtrace-cli's standards, calibrate and audit verify as a technician runs them: the program
// against the bus simulator on a pseudo-terminal, the reference readings typed on its standard
// input while the simulator is given the pressure each point asks for.
class TestCalibrate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void standardsAddListRemove();
    void standardsRefusals_data();
    void standardsRefusals();
    void expiredStandardIsRefusedAndNothingSent();
    void outOfToleranceAsFoundZeroedPassesAsLeft();
    void outOfToleranceWithoutAdjustmentEndsWithStatus5();
    void zeroWithATrailThatCannotBeWrittenEndsWithStatus4();
    void guardBandAndAnalogOutput();
    void outputTrimmedThroughTheTrimPath();
    void editedRecordIsCaught();
    void certificateReadBack();
    void certificateRefusals();

private:
    using Run = CliRun;
    QProcess *start(const QStringList &arguments);
    Run cli(const QStringList &arguments);
    // Runs calibrate, applying each pressure of `applied` to the simulator before its line
    // of `lines` is typed; each line is typed once the previous point's result is out.
    Run calibrate(const QStringList &arguments, const QList<double> &applied,
                  const QStringList &lines);
    void addStandard(const QString &id, const QString &due, const QString &u = "0.002");
    QJsonObject readRecord(const QString &path);
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Both are made anew before each test and dropped after it. The exact counts of frames, trail
    // lines and listed standards hold only because nothing is left over from an earlier test.
    std::unique_ptr<BusSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A check that fails here returns early, and QtTest then skips the test function, so a test never
// runs against a half-built setup.
void TestCalibrate::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_sim = std::make_unique<BusSimulator>();
    // 0 … 1.6 MPa, 4 … 20 mA; a zero error of 1.5 % of span.
    TransmitterConfig t;
    t.address = 1;
    t.applied = 0;
    // With this offset the transmitter reads 0.024 MPa high: 0.824 at 0.8 MPa applied. 0.024 / 1.6
    // is the 1.5 %, which fails a tolerance of 1 % and passes one of 2 %; the tests choose their
    // tolerances around it.
    t.offset = 0.024;
    m_sim->addTransmitter(t);
    QString error;
    // The simulator is started before the settings are written, as they name its device path.
    QVERIFY2(m_sim->start(&error), qPrintable(error));
    QVERIFY(QDir().mkpath(path("config/Vantor")));
    QFile settings(path("config/Vantor/dialtrace.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The file is not closed by hand: its destructor flushes it at the end of init, before a test
    // starts the program that reads it.
    settings.write(QStringLiteral("[ports]\nCOM1=%1\n[calibration]\nIssuer=计量站 Example Lab\n")
                       .arg(m_sim->devicePath())
                       .toUtf8());
}

void TestCalibrate::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

// Returns without waiting for the program to start. The callers hold the process in a unique_ptr;
// deleting it there also takes it off this object's list of children, so it is not deleted twice.
QProcess *TestCalibrate::start(const QStringList &arguments)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(cliEnvironment(m_dir->path()));
    process->start(QStringLiteral(DIALTRACE_CLI), arguments);
    return process;
}

TestCalibrate::Run TestCalibrate::cli(const QStringList &arguments)
{
    std::unique_ptr<QProcess> process(start(arguments));
    return finishCli(*process);
}

// Keeps typing and pressure in step: set the pressure, type the line, then read output until as
// many results are out as lines were typed. Were all the lines written at once, the program could
// take a point's readings at the pressure of another point. With no lines the loop is skipped and
// the program only sees its input end.
TestCalibrate::Run TestCalibrate::calibrate(const QStringList &arguments,
                                            const QList<double> &applied, const QStringList &lines)
{
    std::unique_ptr<QProcess> process(start(QStringList{"calibrate"} + arguments));
    Run run;
    if (!process->waitForStarted()) return run;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The pressure is set before the line is typed, because the line is what lets the program
        // take its readings. value() gives 0 when the list of pressures is shorter than the lines.
        m_sim->setApplied(1, applied.value(i));
        process->write(lines[i].toUtf8() + '\n');
        // The next pressure goes on only once this point's line is out (or the program ended).
        // A line for each point and for the zero; a trim's line answers no input.
        const auto answered = [&run] {
            // Counts results by how their lines begin. The first line of the output has no line
            // break before it, hence startsWith, which adds 1 or 0. After three as-found points
            // and the zero this gives 2 + 1 + 1 = 4. "zero-trim +0000 written" matches none of the
            // three, so a trim does not put the count ahead of the typed lines.
            return run.out.count("\nas ") + run.out.startsWith("as ") + run.out.count("zeroed");
        };
        // Having typed line i, it waits for result i + 1. The test of the process state ends the
        // wait when the program stops without a result, as it does on a line it can't read.
        while (answered() <= i && process->state() == QProcess::Running) {
            process->waitForReadyRead(200);
            run.out += process->readAllStandardOutput();
        }
    }
    // Ends the program's standard input. A session that still wants a reading then meets the end
    // of its input instead of waiting for more; the run cut short after its zero depends on this.
    process->closeWriteChannel();
    // A program still running after a minute is killed, and the result goes back without its exit
    // code or error output, so that one stuck session doesn't hold up the whole suite.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(60000)) {
        process->kill();
        process->waitForFinished();
        return run;
    }
    // A crashed process has no meaningful exit code. -1 stands for that case and equals none of
    // the statuses the tests expect.
    run.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    // Appended, not assigned: the loop above has already taken the earlier output out of the
    // process. The error output was left in its buffer until now and is read in one piece.
    run.out += process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    return run;
}

// The range 0 to 2.5 MPa covers the transmitter's 1.6 MPa, and the certificate test looks for
// these very texts in the PDF. A failed check returns only from this helper: the test is marked as
// failed, but its own statements go on.
void TestCalibrate::addStandard(const QString &id, const QString &due, const QString &u)
{
    const Run run = cli({"standards", "add", id, "--uncertainty", u, "--unit", "MPa", "--due", due,
                         "--description", "数字压力计", "--serial", "SN-4711", "--certificate",
                         "JZ2026-118", "--range", "0,2.5"});
    QVERIFY2(run.status == 0, run.err.constData());
}

// A file that is missing or holds no JSON object gives an empty object, so the checks on its
// fields compare against default values instead of crashing.
QJsonObject TestCalibrate::readRecord(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void TestCalibrate::standardsAddListRemove()
{
    addStandard("PG-01", "2099-12-31");
    addStandard("PG-02", "2020-01-31", "0.0005");
    addStandard("PG-01", "2099-06-30", "0.001"); // replaces
    Run run = cli({"standards"});
    QCOMPARE(run.status, 0);
    const QList<QByteArray> rows = run.out.trimmed().split('\n');
    // The heading and two standards: three were added, but the second PG-01 took the place of the
    // first. After one removal the same count is 2.
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[1].startsWith("PG-01") && rows[1].contains("0.001") &&
            rows[1].contains("2099-06-30") && rows[1].contains("0 … 2.5") &&
            rows[1].contains("数字压力计"));
    QVERIFY(rows[2].contains("2020-01-31 (expired)"));
    run = cli({"standards", "list", "--json"});
    const QJsonArray array = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(array.size(), 2);
    QCOMPARE(array[0]["uncertainty"].toDouble(), 0.001);
    QCOMPARE(array[1]["expired"].toBool(), true);
    // The file is where the window reads it.
    QVERIFY(QFile::exists(path("data/Vantor/standards.json")));
    QCOMPARE(cli({"standards", "remove", "PG-02"}).status, 0);
    // Removing the same ID twice shows that the first removal reached the file, as the second one
    // runs in a new process.
    run = cli({"standards", "remove", "PG-02"});
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("no standard PG-02"));
    QCOMPARE(cli({"standards"}).out.trimmed().split('\n').size(), 2);
}

void TestCalibrate::standardsRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    // The rows that extend this prefix leave out or spoil one option and keep the others valid, so
    // the expected message can come only from that option. In "5,1", for example, both numbers are
    // readable but the range runs backwards.
    const QStringList add{"standards", "add", "X"};
    QTest::newRow("no U") << add + QStringList{"--unit", "MPa", "--due", "2030-01-01"}
                          << "--uncertainty is required";
    QTest::newRow("negative U") << add + QStringList{"--uncertainty", "-1",    "--unit",
                                                     "MPa",           "--due", "2030-01-01"}
                                << "--uncertainty";
    QTest::newRow("date") << add + QStringList{"--uncertainty", "1",     "--unit",
                                               "MPa",           "--due", "31.12.2030"}
                          << "no date YYYY-MM-DD";
    QTest::newRow("range") << add + QStringList{"--uncertainty", "1",          "--unit",  "MPa",
                                                "--due",         "2030-01-01", "--range", "5,1"}
                           << "--range";
    QTest::newRow("no id") << QStringList{"standards", "add"} << "needs the standard's ID";
    QTest::newRow("action") << QStringList{"standards", "edit", "X"} << "no action \"edit\"";
}

void TestCalibrate::standardsRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    const Run run = cli(arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    // The directory was empty of standards before this run, so a file here would mean that a
    // refused command had still written something.
    QVERIFY(!QFile::exists(path("data/Vantor/standards.json")));
}

void TestCalibrate::expiredStandardIsRefusedAndNothingSent()
{
    // Counted back from today, so the standard is past due on whatever day the test runs. It also
    // shows that an expired standard can be registered; only its use is refused.
    const QString due = QDate::currentDate().addDays(-3).toString(Qt::ISODate);
    addStandard("OLD", due);
    const Run run = calibrate({"--port", "COM1", "--address", "1", "--standard", "OLD",
                               "--tolerance", "1", "--record", path("r.json")},
                              {}, {});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("standard OLD is past its due date since " + due.toUtf8()),
             run.err.constData());
    QVERIFY(m_sim->requestsSent().isEmpty());
    QVERIFY(!QFile::exists(path("r.json")));
    const Run unknown = calibrate({"--port", "COM1", "--address", "1", "--standard", "NONE",
                                   "--tolerance", "1", "--record", path("r.json")},
                                  {}, {});
    QCOMPARE(unknown.status, 1);
    QVERIFY(unknown.err.contains("no standard NONE"));
    // The simulator's list covers both runs, so neither refusal let a frame out. The standard is
    // looked up before the transmitter is spoken to.
    QVERIFY(m_sim->requestsSent().isEmpty());
}

void TestCalibrate::outOfToleranceAsFoundZeroedPassesAsLeft()
{
    addStandard("PG-01", "2099-12-31");
    const QString record = path("cal.json");
    // As found at 0, 0.8, 1.6 MPa; the zero at 0; as left again.
    const Run run = calibrate({"--port",     "COM1",          "--address",   "1",
                               "--standard", "PG-01",         "--tolerance", "1",
                               "--points",   "0,50,100",      "--readings",  "3",
                               "--as-left",  "--technician",  "王工",        "--location",
                               "Plant 3",    "--temperature", "21.5",        "--humidity",
                               "45",         "--record",      record},
                              {0, 0.8, 1.6, 0, 0, 0.8, 1.6},
                              {"0.0001", "0.8002", "1.5999", "0", "0", "0.8", "1.6"});
    QVERIFY2(run.status == 0, run.err + run.out);
    const QList<QByteArray> lines = run.out.split('\n');
    // The transmitter reads 0.024 with 0.0001 typed as the reference: 0.0239 / 1.6 = 1.49375 %,
    // printed as 1.494. The error is taken against the typed reference, not against the nominal 0.
    QVERIFY(lines[0].startsWith("as found") && lines[0].contains("+1.494 % of span") &&
            lines[0].endsWith("fail"));
    QVERIFY(lines[3].startsWith("zeroed"));
    QVERIFY(lines[4].startsWith("as left") && lines[4].endsWith("pass"));

    // Three readings at each point, one zero, on the wire.
    const QStringList frames = m_sim->requestsSent();
    // Three points with three readings each, as found and as left: 3 × 3 × 2 = 18. An exact count
    // also shows that the zero took no reading with this request.
    QCOMPARE(frames.count("$01RP0"), 18);
    QCOMPARE(frames.count("$01SZ"), 1);

    const QJsonObject r = readRecord(record);
    QCOMPARE(r["format"].toString(), "dialtrace-calibration/1");
    QVERIFY(r["certificate"].toString().startsWith("DT-"));
    QCOMPARE(r["issuer"].toString(), "计量站 Example Lab");
    QCOMPARE(r["location"].toString(), "Plant 3");
    QCOMPARE(r["environment"]["temperature"].toDouble(), 21.5);
    // No pressure was given on the command line. The record then holds a JSON null: a key left out
    // would read as Undefined, which doesn't equal the null of QJsonValue().
    QCOMPARE(r["environment"]["pressure"], QJsonValue());
    QCOMPARE(r["item"]["model"].toString(), "KVQ21");
    QCOMPARE(r["item"]["unit"].toString(), "MPa");
    QCOMPARE(r["item"]["signal"].toString(), "4-20mADC");
    QCOMPARE(r["item"]["backup"]["before"]["format"].toString(), "dialtrace-settings/1");
    QCOMPARE(r["standards"][0]["id"].toString(), "PG-01");
    const QJsonArray found = r["asFound"]["points"].toArray();
    QCOMPARE(found.size(), 3);
    QCOMPARE(found[1]["nominal"].toDouble(), 0.8);
    QCOMPARE(found[1]["applied"].toDouble(), 0.8002);
    QCOMPARE(found[1]["readings"].toArray().size(), 3);
    QCOMPARE(found[1]["mean"].toDouble(), 0.824);
    // 0.824 read less 0.8002 applied, compared with a margin because the subtraction isn't exact
    // in binary. It exceeds the tolerance of 1 % of 1.6 = 0.016, hence the verdict "fail".
    QVERIFY(std::fabs(found[1]["error"].toDouble() - 0.0238) < 1e-9);
    QCOMPARE(found[1]["tolerance"].toDouble(), 0.016);
    QCOMPARE(found[1]["uncertainty"].toDouble(), 0.002);
    QCOMPARE(found[1]["verdict"].toString(), "fail");
    QCOMPARE(r["asFound"]["verdict"].toString(), "fail");
    QCOMPARE(r["asLeft"]["sameAsFound"].toBool(), false);
    QCOMPARE(r["asLeft"]["verdict"].toString(), "pass");
    QCOMPARE(r["decision"]["rule"].toString(), "simple acceptance");
    QCOMPARE(r["performedBy"]["name"].toString(), "王工");

    // The zero's request line and the record itself are in the trail, chained.
    QFile trail(path("data/Vantor/audit.jsonl"));
    QVERIFY(trail.open(QIODevice::ReadOnly));
    const QList<QByteArray> trailLines = trail.readAll().trimmed().split('\n');
    const QJsonObject zero = r["adjustments"][0].toObject();
    QCOMPARE(zero["setting"].toString(), "SZ");
    QCOMPARE(zero["outcome"].toString(), "answered");
    // Sequence numbers start at 1 and the list at 0. A number out of range gives an empty line,
    // which fails the next check rather than crashing.
    const QByteArray zeroLine = trailLines.value(zero["auditSeq"].toInt() - 1);
    QVERIFY(zeroLine.contains("\"setting\":\"SZ\""));
    // The hash in the record is taken over the bytes of the trail line without its line break,
    // which split() has removed. This ties the record to that one line.
    QCOMPARE(zero["auditHash"].toString().toLatin1(),
             QCryptographicHash::hash(zeroLine, QCryptographicHash::Sha256).toHex());
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    // Hashed over the file as it lies on disk. The same value must stand in the trail's last line
    // and in the printed output, so the record has to be complete before its line is added to the
    // trail.
    const QByteArray recordHash =
        QCryptographicHash::hash(recordFile.readAll(), QCryptographicHash::Sha256).toHex();
    QVERIFY(trailLines.last().contains("\"record\":\"calibration\""));
    QVERIFY(trailLines.last().contains("\"sha256\":\"" + recordHash + '"'));
    QVERIFY(run.out.contains(recordHash));
    const Run verified = cli({"audit", "verify", path("data/Vantor/audit.jsonl")});
    QCOMPARE(verified.status, 0);
    // The zero is the one change; the record's line is none.
    QVERIFY2(verified.out.contains("1 changes in 3 lines"), verified.out.constData());
}

void TestCalibrate::zeroWithATrailThatCannotBeWrittenEndsWithStatus4()
{
    addStandard("PG-01", "2099-12-31");
    // A folder stands where the trail file should be. Opening it for writing fails whatever rights
    // the user has, which taking away write permission would not ensure for root.
    const QString folder = path("trail-is-a-folder");
    QVERIFY(QDir().mkpath(folder));
    QFile settings(path("config/Vantor/dialtrace.conf"));
    QVERIFY(settings.open(QIODevice::Append));
    settings.write(QStringLiteral("[audit]\nFile=%1\n").arg(folder).toUtf8());
    // Closed here because the program reads the settings within this same function, before the
    // destructor would flush them.
    settings.close();
    const QStringList arguments{"--port",      "COM1",     "--address", "1",          "--standard",
                                "PG-01",       "--points", "0",         "--readings", "1",
                                "--tolerance", "1",        "--as-left", "--record"};
    const Run run =
        calibrate(arguments + QStringList{path("cal.json")}, {0, 0, 0}, {"0", "0", "0"});
    // The zero went out and the transmitter passes as left, yet its line is missing.
    QCOMPARE(m_sim->requestsSent().count("$01SZ"), 1);
    QVERIFY2(run.out.contains("\nas left") && run.out.contains("pass"), run.out.constData());
    // A change that went out but is missing from the trail outweighs the pass: the status is 4,
    // not 0.
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains("not in the audit trail " + folder.toUtf8() + ": 01 SZ"),
             run.err.constData());
}

void TestCalibrate::outOfToleranceWithoutAdjustmentEndsWithStatus5()
{
    addStandard("PG-01", "2099-12-31");
    const QString record = path("cal.json");
    const Run run =
        calibrate({"--port", "COM1", "--address", "1", "--standard", "PG-01", "--tolerance", "1",
                   "--points", "0,100", "--down", "--readings", "1", "--record", record},
                  {0, 1.6, 0}, {"0", "1.6", "0"});
    QCOMPARE(run.status, 5);
    QVERIFY(!m_sim->requestsSent().contains("$01SZ"));
    const QJsonObject r = readRecord(record);
    // "--down" goes back through the points without repeating the top one: 0, 100, then 0 again.
    // The third point has the same nominal as the first, and only its direction tells them apart.
    QCOMPARE(r["asFound"]["points"].toArray().size(), 3);
    QCOMPARE(r["asFound"]["points"][2]["direction"].toString(), "down");
    QCOMPARE(r["asLeft"]["sameAsFound"].toBool(), true);
    QCOMPARE(r["asLeft"]["verdict"].toString(), "fail");
    QCOMPARE(r["decision"]["passed"].toBool(), false);

    // A line that is no reading stops the session with a message; nothing is recorded.
    const Run typo = calibrate({"--port", "COM1", "--address", "1", "--standard", "PG-01",
                                "--tolerance", "1", "--points", "0", "--record", path("t.json")},
                               {0}, {"zero"});
    QCOMPARE(typo.status, 1);
    QVERIFY2(typo.err.contains("line 1 of standard input: \"zero\""), typo.err.constData());
    QVERIFY(!QFile::exists(path("t.json")));

    // Input that ends once the zero is written: the evidence is kept, marked incomplete, and
    // makes no certificate.
    const Run cut = calibrate({"--port", "COM1", "--address", "1", "--standard", "PG-01",
                               "--tolerance", "1", "--points", "0,100", "--readings", "1",
                               "--as-left", "--record", path("cut.json")},
                              {0, 1.6, 0}, {"0", "1.6", "0"});
    QCOMPARE(cut.status, 1);
    QVERIFY2(cut.err.contains("standard input ended before: as left 0 %") &&
                 cut.err.contains("is kept, marked incomplete"),
             cut.err.constData());
    const QJsonObject kept = readRecord(path("cut.json"));
    // The default of true makes a missing key fail the check; with plain toBool() it would read as
    // false and pass. The same goes for "passed" below.
    QCOMPARE(kept["complete"].toBool(true), false);
    QCOMPARE(kept["asFound"]["points"].toArray().size(), 2);
    QCOMPARE(kept["adjustments"][0]["setting"].toString(), "SZ");
    QCOMPARE(kept["decision"]["passed"].toBool(true), false);
    // Incomplete isn't the same as altered: the trail vouches for this record too, and only the
    // certificate is refused.
    QCOMPARE(cli({"audit", "verify", path("cut.json")}).status, 0);
    const Run refused = cli({"certificate", path("cut.json"), "--pdf", path("cut.pdf")});
    QCOMPARE(refused.status, 1);
    QVERIFY(refused.err.contains("incomplete"));
    QVERIFY(!QFile::exists(path("cut.pdf")));
}

void TestCalibrate::guardBandAndAnalogOutput()
{
    // U = 0.004 MPa; tolerance 1.5 % = 0.024 MPa; the zero error of 0.024 lies on the limit.
    addStandard("PG-01", "2099-12-31", "0.004");
    const QString record = path("cal.json");
    const QStringList common{"--port",       "COM1",        "--address", "1",          "--standard",
                             "PG-01",        "--tolerance", "1.5",       "--readings", "2",
                             "--guard-band", "--record",    record};
    Run run = calibrate(common + QStringList{"--points", "0,50"}, {0, 0.8}, {"0", "0.8 12.2"});
    QVERIFY2(run.status == 0, run.err.constData()); // a conditional pass lies within tolerance
    const QJsonObject r = readRecord(record);
    QCOMPARE(r["decision"]["rule"].toString(), "guard band");
    // The error of 0.024 lies within the tolerance, where the limit itself still counts as inside.
    // Together with U it comes to 0.028 and passes the limit, so the pass is only conditional.
    QCOMPARE(r["asFound"]["points"][0]["verdict"].toString(), "conditional pass");
    QCOMPARE(r["asFound"]["points"][0]["output"], QJsonValue()); // none typed
    QJsonObject output = r["asFound"]["points"][1]["output"].toObject();
    QCOMPARE(output["measured"].toDouble(), 12.2);
    // The second number typed is the current in mA. Expected is 4 + 16 × 0.8 / 1.6 = 12; the
    // transmitter's own reading of 0.824 would have given 12.24. The measured 12.2 is off by 0.2 /
    // 16 = 1.25 %, within the 1.5 %.
    QCOMPARE(output["expected"].toDouble(), 12.0); // at the applied 0.8 MPa
    QCOMPARE(output["verdict"].toString(), "pass");
    QCOMPARE(r["asFound"]["verdict"].toString(), "conditional pass");
    QVERIFY(run.out.contains("output 12.200 mA (expected 12.000)"));

    // The loop's output out of tolerance fails the point, whatever the digital reading says.
    run = calibrate(common + QStringList{"--points", "100"}, {1.6}, {"1.6 20.31"});
    QCOMPARE(run.status, 5);
    // The second run was given the same record path, so this reads the new record in place of the
    // first one.
    const QJsonObject down = readRecord(record);
    output = down["asFound"]["points"][0]["output"].toObject();
    QVERIFY(std::fabs(output["errorPercent"].toDouble() - 1.9375) < 1e-9); // 0.31 of 16 mA
    QCOMPARE(output["verdict"].toString(), "fail");
    QCOMPARE(down["asFound"]["points"][0]["verdict"].toString(), "fail");
}

void TestCalibrate::outputTrimmedThroughTheTrimPath()
{
    // No zero error, but the output's low end 0.2 mA low (1.25 % of 16 mA).
    TransmitterConfig t;
    t.applied = 0;
    t.zeroTrim = -200;
    // The transmitter set up before the test carries a zero error, which would fail the digital
    // reading as well. It is replaced so that the output alone fails as found.
    m_sim->clearTransmitters();
    m_sim->addTransmitter(t);
    addStandard("PG-01", "2099-12-31");
    const QString record = path("cal.json");
    const QStringList common{"--port",     "COM1",        "--address", "1",        "--standard",
                             "PG-01",      "--tolerance", "1",         "--points", "0,100",
                             "--readings", "1",           "--record",  record};
    Run run = calibrate(common + QStringList{"--zero-trim", "0"}, {}, {});
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("--zero-trim adjusts the transmitter: it needs --as-left"));
    QVERIFY(m_sim->requestsSent().isEmpty());

    // The loop's output read from the simulator as a meter would, typed with each reference.
    run = calibrate(common + QStringList{"--as-left", "--zero-trim", "0"}, {0, 1.6, 0, 0, 1.6},
                    {"0 3.8", "1.6 20", "0", "0 4.0", "1.6 20.0"});
    QVERIFY2(run.status == 0, run.err + run.out);
    QVERIFY(run.out.contains("zero-trim +0000 written"));
    QCOMPARE(m_sim->state(1).zeroTrim, 0);
    // The last pressure applied is still on, so the trimmed output must stand at the top of its
    // range.
    QCOMPARE(*m_sim->analogOutput(1), 20.0); // at 1.6 MPa applied
    const QJsonObject r = readRecord(record);
    QCOMPARE(r["asFound"]["points"][0]["output"]["verdict"].toString(), "fail");
    QCOMPARE(r["asFound"]["verdict"].toString(), "fail");
    QCOMPARE(r["asLeft"]["verdict"].toString(), "pass");
    const QJsonArray adjustments = r["adjustments"].toArray();
    QCOMPARE(adjustments.size(), 2);
    QCOMPARE(adjustments[1]["kind"].toString(), "zero trim");
    QCOMPARE(adjustments[1]["setting"].toString(), "ZF");
    QCOMPARE(adjustments[1]["value"].toString(), "+0000");
    // Two lines on, not one: the trail holds another line between the two adjustments' lines. This
    // agrees with the session of a single zero, whose trail has three lines with the record's.
    QCOMPARE(adjustments[1]["auditSeq"].toInt(), adjustments[0]["auditSeq"].toInt() + 2);
    QVERIFY(m_sim->requestsSent().contains("$01ZF+0000"));
}

void TestCalibrate::editedRecordIsCaught()
{
    addStandard("PG-01", "2099-12-31");
    const QString record = path("cal.json");
    QCOMPARE(calibrate({"--port", "COM1", "--address", "1", "--standard", "PG-01", "--tolerance",
                        "2", "--points", "50", "--readings", "1", "--record", record},
                       {0.8}, {"0.8"})
                 .status,
             0);
    Run run = cli({"audit", "verify", record});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY(run.out.contains("intact"));

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    QVERIFY(bytes.contains("\"verdict\": \"pass\""));
    // The new mean has the same length and leaves the JSON valid, so nothing but the changed bytes
    // can give the edit away. Had the pattern not matched, the file would stay intact and the
    // expected status 4 would not come.
    bytes.replace("\"mean\": 0.824", "\"mean\": 0.801");
    // Truncating also moves the position back to the start, so the edited bytes replace the old
    // ones and no old tail remains.
    QVERIFY(file.resize(0));
    file.write(bytes);
    file.close();
    run = cli({"audit", "verify", record});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains("in no line of the audit trail"), run.err.constData());
}

namespace
{
// A PDF's text as a reader that others wrote extracts it; compatibility forms (radicals that
// the CJK font's glyphs map to) folded to their plain characters.
QString pdfText(const QString &pdf, int page = 0)
{
    QProcess p;
    QStringList args{"-layout"};
    if (page > 0) args << "-f" << QString::number(page) << "-l" << QString::number(page);
    p.start("pdftotext", args << pdf << "-");
    // A tool that isn't installed or that fails gives an empty text, which the callers' checks on
    // the content then reject.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

QString tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

void TestCalibrate::certificateReadBack()
{
    addStandard("PG-01", "2099-12-31");
    const QString record = path("cal.json");
    const QString pdf = path("cal.pdf");
    // "--down" makes nine points of the five: five rising and four falling. With the zero that is
    // 9 + 1 + 9 = 19 lines, and as many pressures.
    const Run run = calibrate(
        {"--port",
         "COM1",
         "--address",
         "1",
         "--standard",
         "PG-01",
         "--tolerance",
         "1",
         "--points",
         "0,25,50,75,100",
         "--down",
         "--readings",
         "1",
         "--as-left",
         "--technician",
         "王工",
         "--location",
         "三号站",
         "--temperature",
         "21.5",
         "--humidity",
         "45",
         "--pressure",
         "1012",
         "--record",
         record,
         "--certificate",
         pdf},
        {0, 0.4, 0.8, 1.2, 1.6, 1.2, 0.8, 0.4, 0, 0, 0, 0.4, 0.8, 1.2, 1.6, 1.2, 0.8, 0.4, 0},
        {"0", "0.4", "0.8", "1.2", "1.6", "1.2", "0.8", "0.4", "0", "0", "0", "0.4", "0.8", "1.2",
         "1.6", "1.2", "0.8", "0.4", "0"});
    QVERIFY2(run.status == 0, run.err.constData());
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = recordFile.readAll();
    const QJsonObject r = QJsonDocument::fromJson(bytes).object();
    const QString number = r["certificate"].toString();

    // Every font embedded.
    const QStringList fonts = tool("pdffonts", {pdf}).split('\n').mid(2);
    // Needed before the loop: without output from pdffonts there would be no lines to check and
    // the loop would pass. mid(2) drops the two lines of its table heading.
    QVERIFY(!fonts.join("").trimmed().isEmpty());
    for (const QString &line : fonts)
        if (!line.trimmed().isEmpty())
            QVERIFY2(line.simplified().split(' ').value(3) == "yes" || line.contains(" yes "),
                     qPrintable(line));

    const QString pagesLine = tool("pdfinfo", {pdf}).split('\n').filter("Pages:").value(0);
    const int pages = pagesLine.section(':', 1).trimmed().toInt();
    QVERIFY2(pages >= 2, qPrintable(pagesLine)); // two nine-point tables need a second page
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdfText(pdf, page);
        const QString header = text.section('\n', 0, 0);
        QVERIFY2(header.contains("校准证书") && header.contains(number) &&
                     header.contains(QStringLiteral("page %1 of %2").arg(page).arg(pages)) &&
                     header.contains(QStringLiteral("第 %1 ").arg(page)),
                 qPrintable(header));
        // A table that runs onto this page starts with its heading again.
        const QString firstBodyLine = text.section('\n', 1).trimmed().section('\n', 0, 0);
        QVERIFY2(!firstBodyLine.contains(QRegularExpression("^\\d+ *[↑↓]")),
                 qPrintable(firstBodyLine));
    }

    const QString text = pdfText(pdf);
    // Runs of spaces and line breaks become single spaces, so a field is found however the layout
    // spaced or wrapped it. The row counts below use the unflattened text, as their patterns are
    // tied to the start of a line.
    const QString flat = text.simplified();
    const QStringList fields{
        "计量站 Example Lab", r["id"].toString(), "KVQ21", "000001", "2.01", "0.000 〜 1.600 MPa",
        "4-20mADC", "三号站", "王工", "21.5 ℃", "45.0 %RH", "1012.0 hPa",
        // the standard: id, description, serial, U, certificate, due date
        "PG-01", "数字压力计", "SN-4711", "0.002 MPa", "JZ2026-118", "2099-12-31",
        "校准前(as found)", "校准后(as left)", "简单接受", "调零", "SZ", "answered",
        r["adjustments"][0]["auditHash"].toString().left(16),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
        "results relate only to the item calibrated", "end of certificate"};
    // The expected texts are folded like the PDF's text; otherwise characters such as "℃", which
    // the folding turns into "°C", would never match.
    for (const QString &field : fields)
        QVERIFY2(flat.contains(field.normalized(QString::NormalizationForm_KC)), qPrintable(field));
    // Both tables, nine rows each: the as-found one with the zero error, the as-left one
    // without; every point judged.
    QCOMPARE(text.count(QRegularExpression("^ *50 ↑", QRegularExpression::MultilineOption)), 2);
    QCOMPARE(text.count(QRegularExpression("^ *50 ↓", QRegularExpression::MultilineOption)), 2);
    QVERIFY(flat.contains("0.8000 0.8240 +0.0240 +1.500 ±0.0160 0.0020 不合格"));
    // The space before "合格" matters: "不合格" ends in the same two characters, so without it a failed
    // row could match in part.
    QVERIFY(flat.contains("0.8000 0.8000 +0.0000 +0.000 ±0.0160 0.0020 合格"));
    // nine points, the as-found verdict and the rule's statement
    QCOMPARE(flat.count("不合格"), 11);

    // The picture: an A4 page at the proportions the writer set.
    const QString png = path("page");
    // "-singlefile" leaves the page number out of the file name, so the picture is simply the
    // given name with ".png" added. At 20 dpi the page is only about 165 pixels wide, where one
    // pixel shifts the ratio by nearly 0.01; hence the margin of 0.02.
    tool("pdftoppm", {"-r", "20", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, png});
    QImage image(png + ".png");
    QVERIFY(!image.isNull());
    QVERIFY(std::fabs(double(image.height()) / image.width() - 297.0 / 210.0) < 0.02);
}

void TestCalibrate::certificateRefusals()
{
    QFile bad(path("bad.json"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // Readable JSON with another format name, so the refusal rests on the format and not on a
    // parsing error.
    bad.write(R"({"format":"dialtrace-settings/1"})");
    bad.close();
    Run run = cli({"certificate", path("bad.json"), "--pdf", path("x.pdf")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("not a calibration record"), run.err.constData());
    QVERIFY(!QFile::exists(path("x.pdf")));
    run = cli({"certificate", path("missing.json"), "--pdf", path("x.pdf")});
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("not a regular file"));
    // The same unsuitable file, but now the message is about the option: a missing "--pdf" is
    // reported ahead of what the file holds.
    run = cli({"certificate", path("bad.json")});
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("--pdf is required"));
}

// Runs without a GUI application, so no display is needed; QImage can load and measure the page
// picture without one.
QTEST_GUILESS_MAIN(TestCalibrate)
#include "tst_calibrate.moc"
