/*
 * Checks frames on their way from a transaction to a capture file and back out of tshark. The
 * first test runs a real Transaction over a fake bus and virtual time and listens through a
 * WireTap. The middle ones hand made-up WireFrames to CaptureFile and let tshark, partly with the
 * package's Lua dissector, read the result, so the format is judged by an outside program. They
 * also cover file rotation and outputs that cannot be written. The last is a table-driven test of
 * frameFields alone. Times in frames are monotonic and become dates through the capture's anchor.
 */
#include "capturefile.h"
#include "coredoubles.h"
#include "frame.h"
#include "pcapng.h"
#include "transaction.h"
#include "wiretap.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace
{

// Every frame the tap hears, for the tests to read back.
class RecordingTap : public WireTap
{
public:
    void frame(const WireFrame &frame) override { frames << frame; }
    // Copies of the frames, kept in the order of the calls; the tests clear the list between
    // transactions to count from zero again.
    QList<WireFrame> frames;
};

// Reports that the program is not ending, so that nothing cuts a transaction's attempts short.
class NoEnd : public ProgramExit
{
public:
    void endNow() override {}
    bool ended() const override { return false; }
};

enum class Dissector { No, Yes };

// tshark's reading of a capture: one line per packet, the fields tab-separated; with the
// package's dissector in two passes, so that a request learns of its reply.
QStringList tsharkFields(const QString &file, const QStringList &fields,
                         Dissector dissector = Dissector::No)
{
    // tshark spells a tab as /t in its -E option; a real tab or a backslash form is not what it
    // expects here.
    QStringList args{QStringLiteral("-r"), file,
                     QStringLiteral("-T"), QStringLiteral("fields"),
                     QStringLiteral("-E"), QStringLiteral("separator=/t")};
    // DT_DISSECTOR is a string literal that the preprocessor glues to the prefix, so the build has
    // to define it. The second pass matters because a request's packet stands before the reply it
    // is to point to.
    if (dissector == Dissector::Yes)
        args << QStringLiteral("-2") << QStringLiteral("-X")
             << QStringLiteral("lua_script:" DT_DISSECTOR);
    for (const QString &f : fields)
        args << QStringLiteral("-e") << f;
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), args);
    // A missing or failing tshark comes back as one telling row, so the caller's comparison fails
    // with that text in view. The error output goes to the log.
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        qWarning() << tshark.readAllStandardError();
        return {QStringLiteral("tshark failed")};
    }
    // Drops the empty piece after the last line end. A packet whose fields are all empty still has
    // its tabs when several fields are asked for, so its row is kept.
    return QString::fromUtf8(tshark.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT
private slots:
    void tapReportsEveryAttempt();
    void captureFileReadByTshark();
    void dissectorPairsEachReplyWithItsRequest();
    void rotationKeepsTheNewestFiles();
    void failedWriteIsReportedOnce();
    void frameFieldsTakeFramesApart_data();
    void frameFieldsTakeFramesApart();
};

// 01 answers after 12 ms; 02 stays silent; every attempt reaches the tap with its outcome.
void TestCapture::tapReportsEveryAttempt()
{
    VirtualPacer pacer;
    FakeBus bus(pacer);
    // Moving the clock by 12 ms before returning is what gives the reply its delay. The return
    // value is the bare reading; the star, address, checksum and CR around it are added on the
    // way, as the bytes compared below show.
    bus.answer = [&pacer](const QByteArray &address, const QByteArray &,
                          const QString &) -> std::optional<QByteArray> {
        if (address != "01") return std::nullopt;
        pacer.now += 12ms;
        return QByteArray("+0.812");
    };
    RetryPolicy policy(0);
    NoEnd exit;
    Transaction transaction(bus, policy, exit, pacer);
    bus.setLine(LineSettings::transmitter(9600));
    bus.open();

    // No tap: nothing to hear, and the reply is as before.
    QVERIFY(transaction.send("$01RP0", 100).answered());

    RecordingTap tap;
    transaction.setTap(&tap);
    QVERIFY(transaction.send("$01RP0", 100).answered());
    QCOMPARE(tap.frames.size(), 2);
    const WireFrame &request = tap.frames[0];
    const WireFrame &reply = tap.frames[1];
    QCOMPARE(request.direction, FrameDirection::Sent);
    QCOMPARE(request.bytes, buildFrame("$01RP0"));
    QCOMPARE(request.port, QStringLiteral("COM1")); // a link without a mapping
    QCOMPARE(request.line.text(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(reply.direction, FrameDirection::Received);
    QCOMPARE(reply.bytes, QByteArray("*01+0.812") + checksumText("01+0.812") + '\r');
    QCOMPARE(reply.sinceRequest, std::chrono::nanoseconds(12ms));
    // The frames carry the times of the events themselves, so their difference equals
    // sinceRequest: 12 ms of virtual time, whatever the test's real speed.
    QCOMPARE(reply.time - request.time, std::chrono::nanoseconds(12ms));
    QCOMPARE(reply.outcome, AttemptOutcome::Answered);
    QCOMPARE(reply.attempt, 1);

    // A silent transmitter: four requests, no reply, attempts 1 … 4, each a time-out.
    tap.frames.clear();
    QVERIFY(!transaction.send("$02RP0", 100).answered());
    QCOMPARE(tap.frames.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tap.frames[i].direction, FrameDirection::Sent);
        QCOMPARE(tap.frames[i].attempt, i + 1);
        // The sent frame already holds its attempt's outcome. The tap can therefore hear of a
        // request only after the attempt has ended, and has to rely on the frame's time, not on
        // the moment of the call.
        QCOMPARE(tap.frames[i].outcome, AttemptOutcome::TimedOut);
    }
    // The next request starts counting again.
    tap.frames.clear();
    QVERIFY(transaction.send("$01RP0", 100).answered());
    QCOMPARE(tap.frames[0].attempt, 1);
}

void TestCapture::captureFileReadByTshark()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bus.pcapng"));
    CaptureTimeAnchor anchor;
    anchor.epochMicroseconds = 1'800'000'000'000'000; // 2027-01-15T08:00:00Z
    // Ties this monotonic instant to the date above. A frame at 5 s + 1500 µs lies 1500 µs after
    // the anchor and so appears as 1800000000.001500000.
    anchor.monotonic = 5s;
    CaptureFile capture(path, anchor);
    QString error;
    QVERIFY2(capture.open(&error), qPrintable(error));

    WireFrame request;
    request.bytes = buildFrame("$05TY");
    request.time = 5s + 1500us;
    request.port = QStringLiteral("/dev/ttyUSB0");
    request.commPort = 2;
    request.line = LineSettings::transmitter(19200);
    request.attempt = 3;
    request.outcome = AttemptOutcome::BadChecksum;
    capture.frame(request);
    // A copy, so the reply shares port, line settings and attempt with its request and differs in
    // direction, bytes and time.
    WireFrame reply = request;
    reply.direction = FrameDirection::Received;
    reply.bytes = "*05Q21_0110FF\r";
    reply.time = 5s + 9750us;
    capture.frame(reply);
    WireFrame other = request;
    // A second port has to give a second interface in the file, with its own name and its own COM
    // number as description.
    other.port = QStringLiteral("tcp://10.0.0.5:4001");
    other.commPort = 3;
    capture.frame(other);
    QVERIFY(!capture.failed());

    const QStringList rows =
        tsharkFields(path, {QStringLiteral("frame.interface_name"),
                            QStringLiteral("frame.interface_description"),
                            QStringLiteral("frame.packet_flags_direction"),
                            QStringLiteral("frame.time_epoch"), QStringLiteral("frame.comment"),
                            QStringLiteral("frame.encap_type"), QStringLiteral("data.data")});
    QCOMPARE(rows.size(), 3);
    const QStringList first = rows[0].split('\t');
    QCOMPARE(first[0], QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(first[1], QStringLiteral("COM2"));
    QCOMPARE(first[2], QStringLiteral("0x00000002")); // outbound
    QCOMPARE(first[3], QStringLiteral("1800000000.001500000"));
    // The packet comment puts together what the bytes cannot tell: the attempt, its outcome with
    // the error code, and the line settings.
    QCOMPARE(first[4], QStringLiteral("attempt 3, bad checksum (error3), 19200,n,8,1"));
    QCOMPARE(first[5], QStringLiteral("45")); // Wireshark's number for USER0
    QCOMPARE(QByteArray::fromHex(first[6].toLatin1()), buildFrame("$05TY"));
    const QStringList second = rows[1].split('\t');
    // The reply is listed under the same interface as its request, since the port is the same.
    QCOMPARE(second[0], QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(second[2], QStringLiteral("0x00000001")); // inbound
    QCOMPARE(second[3], QStringLiteral("1800000000.009750000"));
    const QStringList third = rows[2].split('\t');
    QCOMPARE(third[0], QStringLiteral("tcp://10.0.0.5:4001"));
    QCOMPARE(third[1], QStringLiteral("COM3"));
}

// Two ports interleaved, and a reply that comes late, after the next request went out: each
// reply goes with the last request to its address on its own port.
void TestCapture::dissectorPairsEachReplyWithItsRequest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pairs.pcapng"));
    CaptureTimeAnchor anchor;
    anchor.epochMicroseconds = 1'800'000'000'000'000;
    CaptureFile capture(path, anchor);
    QString error;
    QVERIFY2(capture.open(&error), qPrintable(error));
    const auto put = [&capture](const char *port, const QByteArray &bytes,
                                std::chrono::microseconds time) {
        WireFrame frame;
        frame.bytes = bytes;
        // The first byte decides the direction: a request begins with a dollar sign, and whatever
        // else is put in counts as received.
        frame.direction = bytes.startsWith('$') ? FrameDirection::Sent : FrameDirection::Received;
        frame.time = time;
        frame.port = QString::fromLatin1(port);
        capture.frame(frame);
    };
    // The checksum covers the text after the star and not the star itself.
    const auto reply = [](const QByteArray &run) { return "*" + run + checksumText(run) + "\r"; };
    put("/dev/ttyUSB0", buildFrame("$05RP0"), 1000us);
    put("/dev/ttyUSB1", buildFrame("$07RP0"), 2000us);
    put("/dev/ttyUSB0", reply("05+0.812"), 6000us);
    put("/dev/ttyUSB1", reply("07+0.100"), 10'500us);
    put("/dev/ttyUSB0", buildFrame("$05TY"), 20'000us);
    put("/dev/ttyUSB0", buildFrame("$06TY"), 120'000us); // never answered
    // Comes after the request to 06 but carries address 05, so it belongs to packet 5: 125.007 ms
    // − 20 ms = 105.007 ms. Pairing by mere order would pick packet 6.
    put("/dev/ttyUSB0", reply("05Q21_0110"), 125'007us);
    QVERIFY(!capture.failed());

    const QStringList rows = tsharkFields(path,
                                          {"frame.number", "dialtrace.response_in",
                                           "dialtrace.request_in", "dialtrace.response_time"},
                                          Dissector::Yes);
    // A request row fills the second column, a reply row the last two. Packet 3 answers packet 1
    // after 6000 − 1000 µs = 5 ms, packet 4 answers packet 2 after 10500 − 2000 µs = 8.5 ms, and
    // packet 6 has neither.
    QCOMPARE(rows,
             (QStringList{"1\t3\t\t", "2\t4\t\t", "3\t\t1\t0.005000000", "4\t\t2\t0.008500000",
                          "5\t7\t\t", "6\t\t\t", "7\t\t5\t0.105007000"}));
}

// A size limit starts a new file, each beginning with its own header and interface; the count
// keeps only the newest.
void TestCapture::rotationKeepsTheNewestFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("serve.pcapng"));
    CaptureFile capture(path, {}, CaptureRotation{600, 3});
    QString error;
    QVERIFY(capture.open(&error));
    WireFrame frame;
    frame.port = QStringLiteral("/dev/ttyS0");
    for (int i = 0; i < 40; ++i) {
        // The changing digit keeps the frames' length the same, so the files fill evenly.
        frame.bytes = buildFrame(QByteArray("$01RP") + QByteArray::number(i % 10));
        frame.time = std::chrono::milliseconds(i);
        capture.frame(frame);
    }
    QVERIFY(!capture.failed());
    const QStringList files = capture.files();
    QCOMPARE(files.size(), 3);
    const QDir folder(dir.path());
    // Counts what is on the disk, not just in the object's list: files beyond the three have to be
    // deleted.
    QCOMPARE(folder.entryList(QDir::Files).size(), 3);
    QVERIFY(QFileInfo(files.last()).fileName().startsWith(QStringLiteral("serve_0")));
    int packets = 0;
    for (const QString &file : files) {
        // The limit takes in the headers too, so a new file has to be started before a packet
        // would cross it.
        QVERIFY(QFileInfo(file).size() <= 600);
        const QStringList rows = tsharkFields(file, {QStringLiteral("frame.interface_name")});
        QVERIFY(!rows.isEmpty());
        // Each file is read alone here, and the name can come out right only if the file repeats
        // the interface block.
        for (const QString &row : rows)
            QCOMPARE(row, QStringLiteral("/dev/ttyS0"));
        packets += rows.size();
    }
    // After the last underscore stand the number and ".pcapng"; cutting those seven characters
    // leaves the number.
    const int lastNumber = files.last().section('_', -1).chopped(7).toInt();
    QVERIFY(lastNumber > 3); // older files were written and removed
    QVERIFY(packets < 40);

    // A second run goes on numbering after the first and keeps the count over both.
    CaptureFile again(path, {}, CaptureRotation{600, 3});
    // A new object on the same path, as after a restart. Its file follows the highest number
    // found, and the oldest of the three makes room, so the former second file is now first.
    QVERIFY(again.open(&error));
    again.frame(frame);
    QCOMPARE(again.files().size(), 3);
    QCOMPARE(again.files().first(), files[1]);
    QCOMPARE(again.files().last(), CaptureFile::rotatedName(path, lastNumber + 1));
    QCOMPARE(folder.entryList(QDir::Files).size(), 3);
}

void TestCapture::failedWriteIsReportedOnce()
{
    // On Linux this device can be opened, but every write to it fails for lack of space, which
    // gives a write error without filling a disk.
    CaptureFile capture(QStringLiteral("/dev/full"), {});
    QStringList reports;
    capture.setErrorHandler([&reports](const QString &why) { reports << why; });
    QString error;
    QVERIFY(!capture.open(&error)); // the header itself cannot be written
    QVERIFY(error.contains(QStringLiteral("/dev/full")));
    WireFrame frame;
    frame.bytes = buildFrame("$01RP0");
    capture.frame(frame);
    capture.frame(frame);
    QVERIFY(capture.failed());
    // Opening failed and two frames followed, yet the handler ran once: a patrol of many frames
    // must not repeat the same message for each.
    QCOMPARE(reports.size(), 1);

    QString refused;
    // Fails at the opening itself, as the folder is not there; the message has to name the path.
    CaptureFile nowhere(QStringLiteral("/nonexistent/folder/x.pcapng"), {});
    QVERIFY(!nowhere.open(&refused));
    QVERIFY(refused.contains(QStringLiteral("/nonexistent/folder/x.pcapng")));
}

void TestCapture::frameFieldsTakeFramesApart_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("checksumOk");
    QTest::addColumn<bool>("complete");
    // A request has its two-letter command split from the value: L1 and +1.200. Replies have no
    // command, so theirs stays empty below and the text after the address is data.
    QTest::newRow("request") << buildFrame("$05L1+1.200") << true << QByteArray("05")
                             << QByteArray("L1") << QByteArray("+1.200") << true << true;
    QTest::newRow("reply") << QByteArray("*05+0.812" + checksumText("05+0.812") + "\r") << false
                           << QByteArray("05") << QByteArray() << QByteArray("+0.812") << true
                           << true;
    // The last two characters before the CR are cut off as the checksum even when they do not
    // match, so the data is still +0.812.
    QTest::newRow("bad checksum") << QByteArray("*05+0.81200\r") << false << QByteArray("05")
                                  << QByteArray() << QByteArray("+0.812") << false << true;
    QTest::newRow("noise before star")
        << QByteArray("\x7f*05OK" + checksumText("05OK") + "\r") << false << QByteArray("05")
        << QByteArray() << QByteArray("OK") << true << true;
    // Without the CR the frame may have been cut anywhere. Nothing is taken off as a checksum, and
    // the rest after the address counts as data.
    QTest::newRow("no CR") << QByteArray("*05+0.8") << false << QByteArray("05") << QByteArray()
                           << QByteArray("+0.8") << false << false;
}

void TestCapture::frameFieldsTakeFramesApart()
{
    // Only the input is fetched by hand; QTEST fetches the expected value of the column it names.
    QFETCH(QByteArray, bytes);
    const FrameFields fields = frameFields(bytes);
    QTEST(fields.request, "request");
    QTEST(fields.address, "address");
    QTEST(fields.command, "command");
    QTEST(fields.data, "data");
    QTEST(fields.checksumOk, "checksumOk");
    QTEST(fields.complete, "complete");
}

// No widgets are used, so a QCoreApplication does and the test runs without a display.
QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
