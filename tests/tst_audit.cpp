/*
 * Drives the transmitter client against a simulated bus while an AuditTrail is attached to the
 * session, then judges the file it leaves. A frame goes from the client through the session to the
 * Rig's bus, which asks the Transmitter struct for the answer; the trail writes one line for the
 * request and another for its outcome. The tests look at the result as raw JSON lines, as changes
 * joined by readAuditEntries, and through the chain check of verifyAuditFile. Some call the
 * trail's before and after directly, and two start a helper program to get real separate
 * processes. The trail has to be attached before the operation whose lines are expected.
 */
#include "auditlog.h"
#include "audittrail.h"
#include "commandset.h"
#include "sessionrig.h"
#include "settingsreader.h"
#include "transmitterclient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// The trail of changes: what each write of the transmitter client leaves in the file, with the
// frames on the wire as they are without it; the chain's check; the lock between processes; a
// required trail that cannot be written; a program killed between a request and its outcome.
class TestAudit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void eachWriteLeavesItsLines_data();
    void eachWriteLeavesItsLines();
    void oldFollowsWhatTheTransmitterHolds();
    void verifyNamesTheLineThatDoesNotFit_data();
    void verifyNamesTheLineThatDoesNotFit();
    void unwritableTrail_data();
    void unwritableTrail();
    void twoProcessesAppendingLoseNothing();
    void killedBetweenRequestAndOutcome();
    void listFilters();

private:
    QString trailPath() const { return m_dir->filePath(QStringLiteral("audit.jsonl")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace
{
// One transmitter at address 01 that keeps what it is sent and answers every request.
struct Transmitter {
    // These starting values are the old values the expected changes name, such as L1 going from
    // +090.0 to +080.0. Changing one here means changing the rows of eachWriteLeavesItsLines_data
    // as well.
    QHash<QByteArray, QByteArray> values{
        {"AD", "01"},     {"BD", "3"},      {"OL", "+000.0"},   {"OH", "+100.0"},
        {"L1", "+090.0"}, {"L2", "+070.0"}, {"L3", "+050.0"},   {"L4", "+030.0"},
        {"L5", "+010.0"}, {"CV", "+001.0"}, {"DS", "1"},        {"LC", "2"},
        {"ZF", "+01000"}, {"FF", "+02000"}, {"TY", "Q21_0110"}, {"ID", "000001"}};
    QByteArray address = "01";
    bool silent = false;

    // The first two characters are the code and the rest is the argument. "L1" alone returns the
    // stored value, "L1+080.0" stores +080.0 and echoes it, and a code without a stored value,
    // such as "SZ", gets OK. An empty optional stands for no answer at all.
    std::optional<QByteArray> answer(const QByteArray &to, const QByteArray &request)
    {
        if (silent || to != address) return std::nullopt;
        const QByteArray code = request.left(2);
        const QByteArray argument = request.mid(2);
        if (argument.isEmpty())
            return values.contains(code) ? values.value(code) : QByteArray("OK");
        values[code] = argument;
        // The move takes effect after the address check above, so the AD request itself is still
        // answered; from then on only requests to the new address are.
        if (code == "AD") address = argument;
        return argument;
    }
};

struct Rig : SessionRig {
    Transmitter transmitter;
    Rig()
    {
        // The lambda holds a pointer to this rig, so a rig must stay where it was built and not be
        // copied or moved.
        bus.answer = [this](const QByteArray &a, const QByteArray &r, const QString &) {
            return transmitter.answer(a, r);
        };
    }
};

const BusAddress First = *BusAddress::fromNumber(1);

// The window's read-back: what the boxes show before a write.
void readBack(LinkSession &session)
{
    SettingsReader reader(session, First, {});
    // These reads are where the old values in the trail come from. Without them a first write is
    // recorded with null as its old value, as oldFollowsWhatTheTransmitterHolds shows.
    QCOMPARE(reader.readMainNow(), SettingsReader::Outcome::Done);
    QCOMPARE(reader.readLimits(), SettingsReader::Outcome::Done);
}

// Runs one operation by the name used in the data rows. The replies are dropped on purpose: a row
// may have a silent transmitter, and the caller judges by the frames and the trail.
void run(const QString &action, LinkSession &session)
{
    TransmitterClient client(session, First);
    if (action == "limits") {
        // The list indexes reach the wire as they are: 4 becomes LC 4 and, further down, 3 becomes
        // DS 3.
        const auto limits =
            LimitSet::make({"+080.0", "+060.0", "+040.0", "+020.0", "+005.0"}, 1, 100);
        const auto hysteresis = Hysteresis::make("+002.0", 1, 100);
        client.writeLimits(*limits, ListChoice::fromIndex(4), *hysteresis,
                           ListChoice::fromIndex(3));
    } else if (action == "range") {
        client.writeRange(*RangeEnds::make("+010.0", "+090.0", 1, 100));
    } else if (action == "trim") {
        client.read(ReadCode::ZF); // the trim reads its base first
        client.writeTrim(TrimEnd::Zero, *TrimCounts::of(1010));
    } else if (action == "address") {
        client.moveTo(*BusAddress::fromNumber(12));
    } else if (action == "baud") {
        client.setBaud(BaudRate::B19200);
    } else if (action == "zero") {
        client.zero();
    } else if (action == "store") {
        client.store();
    } else if (action == "factory") {
        client.restoreFactory();
    } else if (action == "reserved") {
        client.writeFactoryArea();
    } else if (action == "raw") {
        // The raw request does not go through the client, so the port is opened here; the lease
        // must stay in scope until the request has been sent.
        auto lease = session.open();
        QVERIFY(std::holds_alternative<PortLease>(lease));
        // The text already holds the "$01" prefix, and the trail records it whole under the
        // setting RAW instead of splitting out L1.
        sendRawRequest(session, "01", "$01L1+050.0", 50);
    }
}

// Returns the lines without their line ends. A file that ends in a newline splits into one empty
// piece too many, which is dropped so that the size equals the number of lines; a file that can't
// be opened gives an empty list.
QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Puts back the line end that fileLines took off, so lines nobody touched return byte for byte.
// The hash chain needs that: a single differing byte would count as a change.
bool writeLines(const QString &path, const QList<QByteArray> &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    for (const QByteArray &line : lines)
        file.write(line + '\n');
    return true;
}

// "L1 +090.0→+080.0 answered": a change as the reader joins it.
QString summary(const AuditEntry &e)
{
    // A missing old value shows as "null" but an empty new value as nothing, which is why a
    // command reads "SZ null→ answered". The multi-argument arg fills the places in one pass, so a
    // percent sign in a value can't be taken for a place marker.
    return QStringLiteral("%1 %2→%3 %4")
        .arg(e.setting, e.oldValue.value_or(QStringLiteral("null")), e.newValue, e.outcome);
}

QStringList summaries(const QString &path)
{
    QList<AuditEntry> entries;
    QString error;
    // A read failure comes back as the only element, so the comparison in the test fails with the
    // reason in its output.
    if (!readAuditEntries(path, entries, &error)) return {error};
    QStringList out;
    for (const AuditEntry &e : entries)
        out << summary(e);
    return out;
}

// A made-up successful reply for the tests that call the trail directly, without a bus.
Reply answeredOk()
{
    Reply reply;
    reply.status = Reply::Status::Answered;
    reply.data = QStringLiteral("OK");
    return reply;
}
} // namespace

// Qt Test calls this before each test function and each data row. The new folder replaces the
// previous one, which is deleted, so the trail file starts empty and seq begins at 1.
void TestAudit::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestAudit::eachWriteLeavesItsLines_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QStringList>("changes");
    // The order is that of the requests on the wire: the pattern LC first, then the five limits,
    // the hysteresis CV and the sub-display DS. The list is compared in order, so a client that
    // sends them differently fails here.
    QTest::newRow("limits with pattern, hysteresis, sub-display")
        << "limits" << false
        << QStringList{"LC 2→4 answered",           "L1 +090.0→+080.0 answered",
                       "L2 +070.0→+060.0 answered", "L3 +050.0→+040.0 answered",
                       "L4 +030.0→+020.0 answered", "L5 +010.0→+005.0 answered",
                       "CV +001.0→+002.0 answered", "DS 1→3 answered"};
    QTest::newRow("analog output range")
        << "range" << false
        << QStringList{"OL +000.0→+010.0 answered", "OH +100.0→+090.0 answered"};
    // The new value is taken from TrimCounts itself, so the row does not fix how counts are
    // formatted.
    QTest::newRow("zero trim") << "trim" << false
                               << QStringList{"ZF +01000→" + TrimCounts::of(1010)->wire() +
                                              " answered"};
    QTest::newRow("address") << "address" << false << QStringList{"AD 01→12 answered"};
    QTest::newRow("baud rate") << "baud" << false << QStringList{"BD 3→4 answered"};
    QTest::newRow("zero") << "zero" << false << QStringList{"SZ null→ answered"};
    QTest::newRow("store") << "store" << false << QStringList{"WU null→ answered"};
    QTest::newRow("factory restore") << "factory" << false << QStringList{"LD null→ answered"};
    QTest::newRow("reserved area") << "reserved" << false << QStringList{"WF null→ answered"};
    QTest::newRow("raw request") << "raw" << false << QStringList{"RAW null→$01L1+050.0 answered"};
    // A request that nobody answers still gets its outcome line, with "gave up" in place of
    // "answered".
    QTest::newRow("store, no answer") << "store" << true << QStringList{"WU null→ gave up"};
}

// Runs the same operation on two rigs, one without a trail and one with it. Equal frames on both
// show that recording adds, drops or reorders nothing on the bus.
void TestAudit::eachWriteLeavesItsLines()
{
    QFETCH(QString, action);
    QFETCH(bool, silent);
    QFETCH(QStringList, changes);

    Rig without;
    readBack(without.session);
    // Drops the frames of the read-back so that only those of the operation are compared. Silence
    // is switched on after the read-back, which needs answers.
    without.bus.written.clear();
    without.transmitter.silent = silent;
    run(action, without.session);

    Rig with;
    AuditTrail trail(trailPath(), false, "dialtrace");
    trail.setPortName([] { return QStringLiteral("COM1 /dev/ttyUSB0"); });
    with.session.setAuditTrail(&trail);
    {
        // Reading TY and ID gives the trail the model and id it puts in its lines. Only this rig
        // does so, which is harmless because its frames are cleared before the comparison.
        TransmitterClient identity(with.session, First);
        identity.read(ReadCode::TY);
        identity.read(ReadCode::ID);
    }
    readBack(with.session);
    with.bus.written.clear();
    with.transmitter.silent = silent;
    run(action, with.session);

    QCOMPARE(with.bus.written, without.bus.written);
    QCOMPARE(summaries(trailPath()), changes);

    // The operation's request lines, then an outcome line referring to each; "new" is the
    // argument on the wire.
    const QList<QByteArray> lines = fileLines(trailPath());
    QCOMPARE(lines.size(), 2 * changes.size());
    QHash<qint64, QString> settingOf;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(line["seq"].toInteger(), qint64(i + 1));
        if (line.contains("ref")) {
            // take removes the request, so a second outcome for the same seq, or one for a seq not
            // yet seen, finds an empty setting and fails.
            QCOMPARE(line["setting"].toString(), settingOf.take(line["ref"].toInteger()));
            continue;
        }
        QCOMPARE(line["outcome"].toString(), "sent");
        QCOMPARE(line["program"].toString(), "dialtrace");
        QCOMPARE(line["port"].toString(), "COM1 /dev/ttyUSB0");
        // The address is the one the request was sent to, so the move to 12 is recorded under 01
        // too.
        QCOMPARE(line["address"].toString(), "01");
        QCOMPARE(line["model"].toString(), decodeTypeWord("Q21_0110").model);
        QCOMPARE(line["id"].toString(), "000001");
        QVERIFY(!line["user"].toString().isEmpty());
        QVERIFY(QDateTime::fromString(line["time"].toString(), Qt::ISODateWithMs).isValid());
        const QString setting = line["setting"].toString();
        settingOf.insert(line["seq"].toInteger(), setting);
        const bool found = std::any_of(
            with.bus.written.cbegin(), with.bus.written.cend(), [&](const QByteArray &frame) {
                // The last three bytes of the frame are left out of the comparison. What remains
                // is "$01", the code and the argument, for example "$01L1+080.0"; for RAW the
                // recorded value is already that whole text.
                const QString sent = QString::fromLatin1(frame.chopped(3));
                return setting == "RAW" ? sent == line["new"].toString()
                                        : sent == "$01" + setting + line["new"].toString();
            });
        QVERIFY2(found, lines[i].constData());
    }
    QVERIFY(settingOf.isEmpty()); // every request has its outcome
    const AuditCheck check = verifyAuditFile(trailPath());
    QVERIFY2(check.intact, qPrintable(check.why));
    QCOMPARE(check.requests, qint64(changes.size()));
    // The hash covers the last line without its line end, just as fileLines returns it.
    QCOMPARE(check.lastHash,
             QCryptographicHash::hash(lines.last(), QCryptographicHash::Sha256).toHex());
}

void TestAudit::oldFollowsWhatTheTransmitterHolds()
{
    Rig rig;
    AuditTrail trail(trailPath(), false, "dialtrace");
    rig.session.setAuditTrail(&trail);
    TransmitterClient client(rig.session, First);
    // The upper end stays the same in each call, so only the OL entries matter and the OH ones are
    // filtered out below.
    const auto range = [](const char *low) { return *RangeEnds::make(low, "+090.0", 1, 100); };
    client.writeRange(range("+010.0")); // nothing read yet: unknown
    client.writeRange(range("+020.0")); // the transmitter took the first: that is the old
    rig.transmitter.silent = true;
    client.writeRange(range("+030.0")); // given up: what it holds now is unknown
    rig.transmitter.silent = false;
    client.writeRange(range("+040.0"));
    rig.session.selectPort(2); // another bus: nothing read there
    client.writeRange(range("+050.0"));
    QStringList lows;
    for (const QString &s : summaries(trailPath()))
        if (s.startsWith("OL")) lows << s;
    // The simulated transmitter holds +000.0 at the start, yet the first old value is null: it
    // comes from what the session has learned, not from the device. The unanswered +030.0 never
    // becomes an old value, so the entry after it still names +020.0, the last one confirmed.
    QCOMPARE(lows, QStringList({"OL null→+010.0 answered", "OL +010.0→+020.0 answered",
                                "OL +020.0→+030.0 gave up", "OL +020.0→+040.0 answered",
                                "OL null→+050.0 answered"}));
}

void TestAudit::verifyNamesTheLineThatDoesNotFit_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("brokenLine");
    QTest::addColumn<QString>("why");
    QTest::newRow("intact") << "none" << qint64(0) << "";
    QTest::newRow("one byte changed in line 3") << "tamper" << qint64(4) << "line 3 was changed";
    QTest::newRow("line 3 removed") << "remove" << qint64(3) << "seq 4 where 3 was expected";
    QTest::newRow("lines 3 and 4 swapped") << "swap" << qint64(3) << "seq 4 where 3 was expected";
    QTest::newRow("first line removed") << "head" << qint64(1) << "seq 2 where 1 was expected";
    QTest::newRow("line 3 not JSON") << "garble" << qint64(3) << "not a JSON object";
    QTest::newRow("last line cut off") << "cut" << qint64(6) << "cut off";
    QTest::newRow("outcome of a line that is none")
        << "ref" << qint64(0) << ""; // rebuilt below with a fresh chain
}

void TestAudit::verifyNamesTheLineThatDoesNotFit()
{
    QFETCH(QString, change);
    QFETCH(qint64, brokenLine);
    QFETCH(QString, why);
    AuditTrail trail(trailPath(), false, "dialtrace");
    for (int i = 0; i < 3; ++i) {
        const AuditRequest request{"01", "L1", std::nullopt, QStringLiteral("+00%1.0").arg(i)};
        trail.after(*trail.before(request), request, answeredOk());
    }
    QList<QByteArray> lines = fileLines(trailPath());
    QCOMPARE(lines.size(), qsizetype(6));
    if (change == "tamper") {
        const qsizetype at = lines[2].indexOf("+001.0");
        QVERIFY(at > 0);
        lines[2][at + 3] = '9'; // "+009.0": still JSON, still numbered
    } else if (change == "remove") {
        lines.removeAt(2);
    } else if (change == "swap") {
        lines.swapItemsAt(2, 3);
    } else if (change == "head") {
        lines.removeFirst();
    } else if (change == "garble") {
        // Without its last character, the closing brace, the line is no longer JSON.
        lines[2].chop(1);
    }
    // The file is rewritten for the intact row as well, which shows that the rewriting itself does
    // not break the chain.
    QVERIFY(writeLines(trailPath(), lines));
    // This has to follow writeLines, which would put the missing line end back.
    if (change == "cut") {
        QFile file(trailPath());
        QVERIFY(file.resize(file.size() - 1)); // the last line end
    }
    if (change == "ref") {
        // An outcome line that points at another outcome line, appended by a writer that
        // believes it: the chain is right, the reference is not.
        const AuditRequest request{"01", "L1", std::nullopt, "+001.0"};
        // seq 2 is the outcome of the first change. The new line becomes number 7 with a fitting
        // hash, so only the check of the reference can find it; the expected values from the row
        // are replaced to match.
        trail.after(2, request, answeredOk());
        brokenLine = 7;
        why = "outcome of seq 2";
    }
    const AuditCheck check = verifyAuditFile(trailPath());
    QCOMPARE(check.intact, brokenLine == 0);
    QCOMPARE(check.brokenLine, brokenLine);
    // Every text contains the empty string, so the intact row passes this line whatever why holds.
    QVERIFY2(check.why.contains(why), qPrintable(check.why));
}

void TestAudit::unwritableTrail_data()
{
    QTest::addColumn<bool>("required");
    QTest::newRow("default: reported, written anyway") << false;
    QTest::newRow("required: refused, nothing sent") << true;
}

void TestAudit::unwritableTrail()
{
    QFETCH(bool, required);
    // A folder where the file should be: unwritable for every user, root too.
    const QString path = m_dir->filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(path));
    Rig rig;
    AuditTrail trail(path, required, "dialtrace");
    QList<AuditFailure> told;
    trail.setReporter([&](const AuditFailure &failure) { told << failure; });
    rig.session.setAuditTrail(&trail);
    TransmitterClient client(rig.session, First);
    const Reply reply = client.writeRange(*RangeEnds::make("+010.0", "+090.0", 1, 100));

    // writeRange sends OL and OH, so with an optional trail two records fail but one report is
    // made.
    QCOMPARE(told.size(), qsizetype(1)); // once, not at every request
    QCOMPARE(told[0].path, path);
    QVERIFY(!told[0].reason.isEmpty());
    QCOMPARE(told[0].refused, required);
    if (required) {
        QCOMPARE(reply.status, Reply::Status::Refused);
        QVERIFY(rig.bus.written.isEmpty());
        // A refused write must not leave the port open.
        QCOMPARE(rig.bus.opens, rig.bus.closes);
    } else {
        QCOMPARE(reply.status, Reply::Status::Answered);
        QCOMPARE(rig.bus.requests(), QList<QByteArray>({"01OL+010.0", "01OH+090.0"}));
        QCOMPARE(trail.unrecorded().size(), qsizetype(2));
        QCOMPARE(trail.unrecorded()[1].setting, "OH");
        // Once the file can be written, its next line tells of the two changes it lacks.
        QVERIFY(QDir(path).removeRecursively());
        // The path is free again once the folder is gone, so the trail can create its file there.
        // One command makes two lines, its request and its outcome.
        client.zero();
        const AuditCheck check = verifyAuditFile(path);
        QVERIFY2(check.intact, qPrintable(check.why));
        QCOMPARE(check.lines, qint64(2));
        QCOMPARE(check.gaps, (QList<std::pair<qint64, qint64>>{{1, 2}}));
        client.zero();
        QCOMPARE(verifyAuditFile(path).gaps.size(), qsizetype(1)); // told once only
    }
}

void TestAudit::twoProcessesAppendingLoseNothing()
{
    constexpr int Each = 150;
    QProcess first, second;
    // Both writers are started before either is waited for, so that they compete for the same
    // file.
    for (QProcess *p : {&first, &second})
        p->start(QStringLiteral(AUDIT_WRITER), {trailPath(), QString::number(Each)});
    for (QProcess *p : {&first, &second}) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitCode(), 0);
    }
    const AuditCheck check = verifyAuditFile(trailPath());
    QVERIFY2(check.intact, qPrintable(QString("line %1: %2").arg(check.brokenLine).arg(check.why)));
    // Two writers with 150 changes of two lines each make 600 lines and 300 requests.
    QCOMPARE(check.lines, qint64(4 * Each));
    QCOMPARE(check.requests, qint64(2 * Each));
    QList<AuditEntry> entries;
    QString error;
    QVERIFY(readAuditEntries(trailPath(), entries, &error));
    // Lines of the two programs may alternate, so this holds only if each outcome still refers to
    // the seq of its own request.
    for (const AuditEntry &e : entries)
        QCOMPARE(e.outcome, "answered");
}

void TestAudit::killedBetweenRequestAndOutcome()
{
    QProcess writer;
    writer.start(QStringLiteral(AUDIT_WRITER), {trailPath(), "2", "--hang"});
    QVERIFY(writer.waitForStarted());
    QByteArray said;
    // The writer reports "sent" on its output, and killing it earlier could leave no open request
    // to look at. A wait that times out ends the loop, and the check below then fails instead of
    // hanging.
    while (!said.contains("sent") && writer.waitForReadyRead(20000))
        said += writer.readAllStandardOutput();
    QVERIFY(said.contains("sent"));
    writer.kill(); // SIGKILL
    QVERIFY(writer.waitForFinished());

    const AuditCheck check = verifyAuditFile(trailPath());
    QVERIFY2(check.intact, qPrintable(check.why));
    // Two finished changes make four lines, and the third request, left without an outcome, is the
    // fifth. The reader still lists it, with the outcome marked unknown.
    QCOMPARE(check.lines, qint64(5));
    const QStringList changes = summaries(trailPath());
    QCOMPARE(changes.size(), qsizetype(3));
    QCOMPARE(changes.last(), "L1 +1.000→+1.200 " + AuditOutcomeUnknown);

    // The next program goes on from the line the killed one left.
    AuditTrail next(trailPath(), false, "dialtrace");
    const AuditRequest request{"01", "WU", std::nullopt, {}};
    // value_or turns a failed append into -1, so the comparison fails cleanly instead of reading
    // an empty optional.
    QCOMPARE(next.before(request).value_or(-1), qint64(6));
    QVERIFY(verifyAuditFile(trailPath()).intact);
}

void TestAudit::listFilters()
{
    // A clock set by hand gives each record a known time. It is declared before the trail, which
    // keeps a pointer to it, and so outlives it.
    struct Clockwork : Clock {
        QDateTime at;
        QDateTime now() const override { return at; }
    } clock;
    AuditTrail trail(trailPath(), false, "dialtrace", &clock);
    const QList<std::tuple<QString, QString, QString>> writes{
        {"2026-12-01T08:00:00+08:00", "01", "L1"},
        {"2026-12-10T09:30:00+08:00", "02", "OL"},
        {"2026-12-17T10:00:00+08:00", "01", "OL"}};
    for (const auto &[time, address, setting] : writes) {
        clock.at = QDateTime::fromString(time, Qt::ISODate);
        const AuditRequest request{address, setting, std::nullopt, "+1.000"};
        trail.after(*trail.before(request), request, answeredOk());
    }
    QList<AuditEntry> entries;
    QString error;
    QVERIFY(readAuditEntries(trailPath(), entries, &error));
    QCOMPARE(entries.size(), qsizetype(3));
    QCOMPARE(entries[0].timeText, "2026-12-01T08:00:00.000+08:00");
    // Entries carry the seq of their request line, so the three writes appear as 1, 3 and 5.
    auto seqs = [&](const AuditFilter &filter) {
        QList<qint64> out;
        for (const AuditEntry &e : entries)
            if (filter.matches(e)) out << e.seq;
        return out;
    };
    QCOMPARE(seqs({}), QList<qint64>({1, 3, 5}));
    QCOMPARE(seqs({"01", std::nullopt, {}}), QList<qint64>({1, 5}));
    // The start time is inclusive: the second write, made at exactly 09:30, is kept.
    QCOMPARE(seqs({{}, parseAuditDate("2026-12-10T09:30+08:00"), {}}), QList<qint64>({3, 5}));
    // The setting is matched without regard to case.
    QCOMPARE(seqs({{}, std::nullopt, "ol"}), QList<qint64>({3, 5}));
    // Conditions must hold together: the only write to address 02 is from 10 December, before the
    // start given here, so nothing is left.
    QCOMPARE(seqs({"02", parseAuditDate("2026-12-11T00:00+08:00"), {}}), QList<qint64>());
    QVERIFY(!parseAuditDate("yesterday"));
    QVERIFY(!parseAuditDate("2026-13-01"));
}

QTEST_GUILESS_MAIN(TestAudit)
#include "tst_audit.moc"
