/*
 * Checks a simulated bus of transmitters by talking to it as a tool would, through a real serial
 * adapter opened on the bus's pseudo-terminal. Before a test function or data row, init() builds
 * and starts a bus with one transmitter at address 01 and 9600 baud; the test may add
 * transmitters, faults or readings, then sends requests through a Line and compares the raw reply
 * bytes. What the bus logged or holds as state is checked directly on the simulator object. Other
 * cases build their own bus from a configuration file, or run the bussim program as a child
 * process and talk to it over its standard input and output.
 */
#include "bussimulator.h"
#include "commandset.h"
#include "frame.h"
#include "serialportadapter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace
{

// Builds the complete expected frame, so tests compare every byte and not just the data. The
// checksum covers address and data but not the star: "01Q21_0110" becomes "*01Q21_01100C" and a
// CR.
QByteArray replyOf(const QByteArray &addressAndData)
{
    return '*' + addressAndData + checksumText(addressAndData) + '\r';
}

// The identity carries the address, P1 for 1 and P2 for 2, so an ID reply shows which transmitter
// gave it. Fields not set here keep the defaults of TransmitterConfig.
TransmitterConfig pressureAt(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = QStringLiteral("Q21_0110"); // the "TY" data the cases below expect
    t.identity = QStringLiteral("P%1").arg(address);
    return t;
}

// A tool's side of the line: the real serial adapter on the simulator's device.
struct Line {
    // The path is asked for through the lambda, not stored, so a bus that was restarted is found
    // under its new path. The bus is held by reference and has to outlive the Line; declare the
    // Line after it.
    explicit Line(BusSimulator &bus, int baud = 9600)
        : port([&bus](int) { return bus.devicePath(); })
    {
        setBaud(baud);
    }
    // Also used while the port is open, to move the tool's side to another baud in the middle of a
    // test.
    void setBaud(int baud) { port.setLine(LineSettings::transmitter(baud)); }
    bool open() { return port.open().ok(); }

    // Sends one framed request and collects what comes back until a CR or the time-out.
    QByteArray exchange(const QByteArray &request, int timeoutMs = 300)
    {
        // Reset here, so the count describes the latest exchange alone.
        pieces = 0;
        // Leftover input is dropped before sending, so bytes already received for an earlier
        // request can't pass for this reply. A reply that arrives after this point is still
        // collected. "<fault>" marks a port error; a plain time-out gives what came so far, often
        // nothing.
        if (!port.discardBuffers() || !port.output(buildFrame(request))) return "<fault>";
        QElapsedTimer clock;
        clock.start();
        QByteArray received;
        while (!received.contains('\r') && clock.elapsed() < timeoutMs) {
            // Each wait gets only the time that is left, so a reply in many pieces can't stretch
            // the exchange beyond its time-out.
            if (port.waitForInput(int(timeoutMs - clock.elapsed())) == WaitResult::Failed)
                return received + "<fault>";
            // No value means the read failed, while an empty chunk only means nothing was there
            // yet and the loop goes on. Whole chunks are appended, so characters that arrive
            // together with the CR are kept.
            const auto chunk = port.input();
            if (!chunk) return received + "<fault>";
            if (!chunk->isEmpty()) ++pieces;
            received += *chunk;
        }
        return received;
    }

    SerialPortAdapter port;
    // Number of non-empty reads in the last exchange; shows whether a reply came whole or in
    // parts.
    int pieces = 0;
};

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row where a _data
// function supplies rows, so no change to the bus carries over from one case to the next.
class TestSimulator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersOnlyAtItsOwnBaud();
    void commands_data();
    void commands();
    void addressAndBaudChangeAfterTheReply();
    void factoryRestoreAndFactoryWrite();
    void faults_data();
    void faults();
    void faultCountsAndScope();
    void lateReplyLandsInALaterExchange();
    void splitAndDelayedReplies();
    void transferTimeAtTheLineBaud();
    void movingReadingsKeepTheirLayout();
    void busStaysUpBetweenOpens();
    void vanishedDeviceFailsAtOnceAndComesBack();
    void vanishedPathReachesNoOtherBus();
    void linksOfKilledBusesGo();
    void startStopManyTimes();
    void configFile();
    void appliedPressureWithZeroAndSpanError();
    void controlPathOfTheProgram();
    void configFileErrors_data();
    void configFileErrors();
    void defaultTransmitterAnswersEveryAnnouncedChannel();
    void configWarnsOfReadingsTheTypeDoesNotAnnounce_data();
    void configWarnsOfReadingsTheTypeDoesNotAnnounce();

private:
    // The bus of the running case; replaced by init() and destroyed by cleanup().
    std::unique_ptr<BusSimulator> bus;
};

void TestSimulator::init()
{
    bus = std::make_unique<BusSimulator>();
    bus->addTransmitter(pressureAt(1, 9600));
    QString error;
    QVERIFY2(bus->start(&error), qPrintable(error));
    // The device path is a link to the pty, not the pty itself. Tools open the link.
    QCOMPARE(QFileInfo(bus->devicePath()).symLinkTarget(), bus->ptyPath());
    QVERIFY(bus->ptyPath().startsWith("/dev/pts/"));
}

void TestSimulator::cleanup()
{
    bus.reset();
}

void TestSimulator::answersOnlyAtItsOwnBaud()
{
    // Two transmitters on one line at different bauds: each must stay silent while the line runs
    // at the other's. Expected silence is waited for 60 ms only, to keep the test short.
    bus->addTransmitter(pressureAt(2, 19200));
    Line line(*bus, 9600);
    QVERIFY(line.open());
    QCOMPARE(line.exchange("$01ID"), replyOf("01P1"));
    QCOMPARE(line.exchange("$02ID", 60), QByteArray());
    line.setBaud(19200);
    QCOMPARE(line.exchange("$02ID"), replyOf("02P2"));
    QCOMPARE(line.exchange("$01ID", 60), QByteArray());

    // Unanswered requests are recorded too, each with the baud the line had when it was sent.
    QCOMPARE(bus->requestsSent(), QStringList({"$01ID", "$02ID", "$02ID", "$01ID"}));
    QCOMPARE(bus->requestBauds(), QList<int>({9600, 9600, 19200, 19200}));
    const QList<WireEntry> log = bus->log();
    // The log keeps the frame as sent, checksum and CR included, whereas requestsSent() gives the
    // bare request.
    QCOMPARE(log[0].request, buildFrame("$01ID"));
    QCOMPARE(log[0].reply, replyOf("01P1"));
    QVERIFY(log[1].reply.isEmpty());
    QVERIFY(log[3].elapsedMs >= log[0].elapsedMs);
    bus->clearLog();
    QVERIFY(bus->log().isEmpty());
}

void TestSimulator::commands_data()
{
    // Requests in order to one fresh transmitter at 01 and the data of each reply;
    // "-" for silence.
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("identity reads")
        << QStringList{"$01AD", "$01TY", "$01DH", "$01UT", "$01VR", "$01DP", "$01BD"}
        << QStringList{"01", "Q21_0110", "1.6", "1", "2.01", "3", "3"};
    QTest::newRow("value settings echo and keep the text")
        << QStringList{"$01L3+0.555", "$01L3", "$01CV+0.020", "$01CV",
                       "$01OL-0.100", "$01OL", "$01OH+1.500", "$01OH"}
        << QStringList{"+0.555", "+0.555", "+0.020", "+0.020",
                       "-0.100", "-0.100", "+1.500", "+1.500"};
    // Trims are sent with a sign and four digits but come back without padding: +0012 is answered
    // as 12, -0003 as -3.
    QTest::newRow("trims echo a plain integer")
        << QStringList{"$01ZF+0012", "$01ZF", "$01FF-0003", "$01FF"}
        << QStringList{"12", "12", "-3", "-3"};
    // LC6 is refused by silence, not by an error reply; a tool sees the same as with a transmitter
    // that isn't there.
    QTest::newRow("index settings") << QStringList{"$01LC4", "$01LC", "$01DS5", "$01DS", "$01LC6"}
                                    << QStringList{"4", "4", "5", "5", "-"};
    QTest::newRow("zero the reading")
        << QStringList{"$01RP0", "$01SZ", "$01RP0"} << QStringList{"+0.731", "OK", "+0.000"};
    QTest::newRow("store answers OK") << QStringList{"$01WU", "$01WF"} << QStringList{"OK", "OK"};
    // RP1 and RT0 are silent because the transmitter from pressureAt() has no reading for them,
    // although its type word announces a second channel. AD needs a two-digit address other than
    // 00, so AD7 fails where AD07 works.
    QTest::newRow("unknown, missing channel, read-only with argument")
        << QStringList{"$01XX", "$01RP1", "$01RT0", "$01TY1", "$01BD7", "$01AD00", "$01AD7"}
        << QStringList{"-", "-", "-", "-", "-", "-", "-"};
}

void TestSimulator::commands()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, replies);
    // Needed by the zeroing row, which expects +0.731 before SZ and +0.000 after it.
    bus->setReading(1, "RP0", "+0.731");
    Line line(*bus);
    QVERIFY(line.open());
    // All requests of a row go to the same transmitter in order, so a read after a write shows
    // that the value was stored, not merely echoed.
    for (int i = 0; i < requests.size(); ++i) {
        const QByteArray expected =
            replies[i] == "-" ? QByteArray() : replyOf("01" + replies[i].toLatin1());
        QCOMPARE(line.exchange(requests[i].toLatin1(), replies[i] == "-" ? 60 : 300), expected);
    }
}

void TestSimulator::addressAndBaudChangeAfterTheReply()
{
    Line line(*bus);
    QVERIFY(line.open());
    // The reply still carries the old address; from then on only the new one answers.
    QCOMPARE(line.exchange("$01AD07"), replyOf("0107"));
    QCOMPARE(line.exchange("$01AD", 60), QByteArray());
    QCOMPARE(line.exchange("$07AD"), replyOf("0707"));
    // BD takes a code, not a rate: 4 is 19200, just as 3 is 9600 and 2 is 4800 in the other cases.
    // The expected "074" is address 07 followed by data 4.
    QCOMPARE(line.exchange("$07BD4"), replyOf("074"));
    // The line is still at 9600 while the transmitter has moved to 19200, hence silence until the
    // line follows.
    QCOMPARE(line.exchange("$07AD", 60), QByteArray());
    line.setBaud(19200);
    QCOMPARE(line.exchange("$07BD"), replyOf("074"));
    QCOMPARE(bus->state(7).baud, 19200);
    // Asking for the state of an address nobody holds is allowed and gives a state with present
    // false.
    QVERIFY(!bus->state(1).present);
}

void TestSimulator::factoryRestoreAndFactoryWrite()
{
    Line line(*bus);
    QVERIFY(line.open());
    QCOMPARE(line.exchange("$01L1+1.111"), replyOf("01+1.111"));
    QCOMPARE(line.exchange("$01ZF+0005"), replyOf("015"));
    // WF takes address 01 and 9600 baud into the factory values along with the limit and the trim;
    // the checks after LD depend on that.
    QCOMPARE(line.exchange("$01WF"), replyOf("01OK")); // these become the factory values
    QCOMPARE(line.exchange("$01L1+0.999"), replyOf("01+0.999"));
    QCOMPARE(line.exchange("$01AD09"), replyOf("0109"));
    QCOMPARE(line.exchange("$09BD2"), replyOf("092"));
    line.setBaud(4800);
    // The restore is still acknowledged from address 09 at 4800; only afterwards does the
    // transmitter go back.
    QCOMPARE(line.exchange("$09LD"), replyOf("09OK"));
    // Address and baud go back too: the transmitter is at 01, 9600 again.
    QCOMPARE(line.exchange("$09AD", 60), QByteArray());
    line.setBaud(9600);
    QCOMPARE(line.exchange("$01L1"), replyOf("01+1.111"));
    const TransmitterState s = bus->state(1);
    QVERIFY(s.present);
    QCOMPARE(s.zeroTrim, 5);
    QCOMPARE(s.baud, 9600);
    QCOMPARE(s.limits[0], QString("+1.111"));
}

void TestSimulator::faults_data()
{
    QTest::addColumn<int>("kind");
    // Its meaning depends on the kind; in these rows only Over uses it, 0 for plus and 1 for
    // minus.
    QTest::addColumn<int>("param");
    QTest::addColumn<QByteArray>("received");
    const QByteArray good = replyOf("01Q21_0110"); // checksum 0C: has a letter
    QTest::newRow("silence") << int(Fault::Silence) << 0 << QByteArray();
    // The right checksum is 0C, so 0D is wrong by one and 0c differs in case alone.
    QTest::newRow("wrong checksum")
        << int(Fault::WrongChecksum) << 0 << QByteArray("*01Q21_01100D\r");
    QTest::newRow("lower-case checksum")
        << int(Fault::LowerCaseChecksum) << 0 << QByteArray("*01Q21_01100c\r");
    // An over-range reply is a well-formed frame with a valid checksum; only the data tells it
    // from a reading.
    QTest::newRow("plus over") << int(Fault::Over) << 0 << replyOf("01+@OVER");
    QTest::newRow("minus over") << int(Fault::Over) << 1 << replyOf("01-@OVER");
    QTest::newRow("noise before star") << int(Fault::NoiseBeforeStar) << 0 << "#" + good;
    QTest::newRow("characters after CR") << int(Fault::CharsAfterCr) << 0 << good + "zz";
    // The length 13 has to be given: built from the literal alone, the array would end at the NUL
    // after "01". Count it anew when the bytes change.
    QTest::newRow("NUL and 8-bit data")
        << int(Fault::Nul8Bit) << 0 << replyOf(QByteArray("01\0Q21_0110\xB5\xFF", 13));
}

void TestSimulator::faults()
{
    QFETCH(int, kind);
    QFETCH(int, param);
    QFETCH(QByteArray, received);
    // The count of -1 makes the fault last, which the second exchange below relies on.
    bus->setFault(1, "TY", {Fault(kind), -1, param});
    Line line(*bus);
    QVERIFY(line.open());
    QCOMPARE(line.exchange("$01TY", received.isEmpty() ? 60 : 300), received);
    // Lasting faults stay; other commands are unaffected.
    QCOMPARE(line.exchange("$01TY", received.isEmpty() ? 60 : 300), received);
    QCOMPARE(line.exchange("$01ID"), replyOf("01P1"));
}

void TestSimulator::faultCountsAndScope()
{
    Line line(*bus);
    QVERIFY(line.open());
    // FailFirst with 2 silences the first two requests it applies to. The first RP0 is taken by
    // the RP fault and doesn't use up either, so the second RP0 and the first ID fall silent and
    // the next ID is answered.
    bus->setFault(1, "", {Fault::FailFirst, -1, 2});
    bus->setFault(1, "RP", {Fault::Over, 1});
    // The command's own fault wins over the one for every command, and runs out after one.
    QCOMPARE(line.exchange("$01RP0"), replyOf("01+@OVER"));
    QCOMPARE(line.exchange("$01RP0", 60), QByteArray());
    QCOMPARE(line.exchange("$01ID", 60), QByteArray());
    QCOMPARE(line.exchange("$01ID"), replyOf("01P1"));
    // A silenced write does not reach the transmitter.
    bus->setFault(1, "L1", {Fault::Silence});
    QCOMPARE(line.exchange("$01L1+0.123", 60), QByteArray());
    // Setting None removes the fault. The read then shows the default +1.000, not the +0.123 sent
    // during the silence.
    bus->setFault(1, "L1", {Fault::None});
    QCOMPARE(line.exchange("$01L1"), replyOf("01+1.000"));
}

void TestSimulator::lateReplyLandsInALaterExchange()
{
    // Applies once and holds the reply back for 150 ms, well past the 40 ms the first exchange
    // waits.
    bus->setFault(1, "TY", {Fault::LateReply, 1, 150});
    Line line(*bus);
    QVERIFY(line.open());
    QCOMPARE(line.exchange("$01TY", 40), QByteArray());
    // The transmitter is not busy meanwhile: the next request is answered at once.
    QCOMPARE(line.exchange("$01ID"), replyOf("01P1"));
    // XX has no answer of its own, so what arrives is the held-back TY reply. It must be sent
    // before that reply comes in, or exchange() would discard the reply with the old input.
    QCOMPARE(line.exchange("$01XX", 400), replyOf("01Q21_0110"));
}

void TestSimulator::splitAndDelayedReplies()
{
    Line line(*bus);
    QVERIFY(line.open());
    bus->setFault(1, "TY", {Fault::Split, 1, 30});
    QCOMPARE(line.exchange("$01TY"), replyOf("01Q21_0110"));
    // The split reply reaches the tool in three reads with 30 ms pauses, yet reads as one frame.
    QCOMPARE(line.pieces, 3);

    bus->setFault(1, "ID", {Fault::Delay, 1, 120});
    // Makes the ID request entry 0 and the AD request entry 1 in the log examined below.
    bus->clearLog();
    QCOMPARE(line.exchange("$01ID", 60), QByteArray());
    // A delayed transmitter is busy: the next request waits for its reply to go out first.
    QVERIFY(line.exchange("$01AD", 400).startsWith(replyOf("01P1")));
    // The exchange above can return on the ID reply alone, before the AD request has been logged.
    QVERIFY(bus->waitForRequests(2, 1000));
    const QList<WireEntry> log = bus->log();
    QCOMPARE(log[1].reply, replyOf("0101"));
    QVERIFY(log[1].elapsedMs - log[0].elapsedMs >= 119);
}

void TestSimulator::transferTimeAtTheLineBaud()
{
    bus->addTransmitter(pressureAt(3, 1200));
    bus->setTransferTimeEmulation(true);
    Line line(*bus, 1200);
    QVERIFY(line.open());
    QElapsedTimer clock;
    clock.start();
    const QByteArray reply = line.exchange("$03TY", 1000);
    QCOMPARE(reply, replyOf("03Q21_0110"));
    // Both ways at 10 bits per character at 1200 baud: the request's 8 characters, then the
    // reply's 14.
    QVERIFY2(clock.elapsed() >= (8 + 14) * 10 * 1000 / 1200 - 2,
             qPrintable(QString::number(clock.elapsed())));
    // At this speed the reply trickles in, so a single read would mean it was delivered in one go.
    QVERIFY(line.pieces > 1);
}

void TestSimulator::movingReadingsKeepTheirLayout()
{
    TransmitterConfig t = pressureAt(4, 9600);
    t.rp0 = "+080.2";
    t.rt0 = "-05.0";
    t.motion = Motion::Sine;
    t.amplitude = 3;
    t.periodS = 0.2;
    bus->addTransmitter(t);
    Line line(*bus);
    QVERIFY(line.open());
    QSet<QByteArray> seen;
    // A reading of 80.2 moving by 3 runs from 77.2 to 83.2, so the tens digit is 7 or 8. The
    // leading zero and the single decimal of "+080.2" have to stay.
    const QRegularExpression layout("^\\+0[78]\\d\\.\\d$");
    for (int i = 0; i < 6; ++i) {
        const ReplyCheck check = checkReply(line.exchange("$04RP0"));
        QCOMPARE(check.verdict, ReplyVerdict::Ok);
        QVERIFY2(layout.match(QString::fromLatin1(check.data)).hasMatch(), check.data);
        // The extra 0.0001 only absorbs floating-point error at the ends of the swing.
        QVERIFY(qAbs(check.data.toDouble() - 80.2) <= 3.0001);
        seen.insert(check.data);
        // Six samples about 37 ms apart spread over most of the 200 ms period, so they can't all
        // fall on the same value.
        QTest::qWait(37);
    }
    QVERIFY(seen.size() > 1);
    const ReplyCheck temperature = checkReply(line.exchange("$04RT0"));
    QVERIFY2(QRegularExpression("^[-+]0\\d\\.\\d$")
                 .match(QString::fromLatin1(temperature.data))
                 .hasMatch(),
             temperature.data);
}

// Closing the tool's end hangs up the pty on the simulator's side; the bus has to carry on and
// answer the next tool that opens it.
void TestSimulator::busStaysUpBetweenOpens()
{
    Line line(*bus);
    for (int round = 0; round < 3; ++round) {
        QVERIFY(line.open());
        QCOMPARE(line.exchange("$01AD"), replyOf("0101"));
        line.port.close();
    }
}

void TestSimulator::vanishedDeviceFailsAtOnceAndComesBack()
{
    Line line(*bus);
    QVERIFY(line.open());
    bus->vanish();
    QVERIFY(bus->devicePath().isEmpty());
    QElapsedTimer clock;
    clock.start();
    // The fault mark may follow bytes already received, so only the end is compared.
    QVERIFY(line.exchange("$01AD", 3000).endsWith("<fault>"));
    QVERIFY(clock.elapsed() < 3000); // failed, not timed out
    line.port.close();
    // The bus has no path now, and opening must fail rather than find an old one.
    QVERIFY(!line.open());

    // The same object starts again and still has its transmitter; none is added a second time.
    QVERIFY(bus->start());
    QVERIFY(!bus->devicePath().isEmpty());
    QVERIFY(line.open()); // the path function asks the bus again
    QCOMPARE(line.exchange("$01AD"), replyOf("0101"));
}

// The kernel hands a freed pty number to the next pty made; a tool that goes on opening a
// vanished bus's path must not reach the bus that got the number.
void TestSimulator::vanishedPathReachesNoOtherBus()
{
    // Both paths are copied first, because the bus no longer gives its device path once it has
    // vanished.
    const QString gone = bus->devicePath();
    const QString gonePty = bus->ptyPath();
    bus->vanish();
    BusSimulator next;
    next.addTransmitter(pressureAt(1, 9600));
    QVERIFY(next.start());
    // The case proves something only if the kernel did reuse the number, so that is checked.
    // Another program opening a pty in between would make this fail.
    QCOMPARE(next.ptyPath(), gonePty);
    QVERIFY(next.devicePath() != gone);
    SerialPortAdapter stale([&gone](int) { return gone; });
    QVERIFY(!stale.open().ok());
    Line line(next);
    QVERIFY(line.open());
    QCOMPARE(line.exchange("$01AD"), replyOf("0101"));
}

// A bus killed before it could stop leaves its link; the next program that starts a bus
// removes the links of processes that no longer run, and leaves the others.
void TestSimulator::linksOfKilledBusesGo()
{
    QProcess killed;
    killed.start(QStringLiteral(BUSSIM), {});
    QVERIFY(killed.waitForStarted());
    QVERIFY(killed.waitForReadyRead(5000));
    // The first line bussim prints is its device path, which is the link to look for afterwards.
    const QString left = QString::fromUtf8(killed.readLine().trimmed());
    // kill() leaves the program no chance to clean up, unlike terminate() below.
    killed.kill();
    QVERIFY(killed.waitForFinished(5000));
    QVERIFY(QFileInfo(left).isSymLink());

    QProcess next;
    next.start(QStringLiteral(BUSSIM), {});
    QVERIFY(next.waitForStarted());
    // Output from the second program shows that its bus is up, and old links are removed by then.
    QVERIFY(next.waitForReadyRead(5000));
    QVERIFY(!QFileInfo(left).isSymLink());
    QVERIFY(QFileInfo(bus->devicePath()).isSymLink()); // this process's own bus stays
    next.terminate();
    QVERIFY(next.waitForFinished(5000));
}

void TestSimulator::startStopManyTimes()
{
    for (int i = 0; i < 20; ++i) {
        BusSimulator other;
        other.addTransmitter(pressureAt(1, 9600));
        // Every reply is held back for five seconds, far longer than a round lasts, so each bus
        // goes away with one still pending.
        other.setFault(1, "", {Fault::LateReply, -1, 5000});
        QVERIFY(other.start());
        Line line(other);
        QVERIFY(line.open());
        line.exchange("$01TY", 1); // a reply left pending while the bus goes away
        // Odd rounds stop the bus while the tool's port is still open; even rounds leave it to the
        // destructor, which runs after the Line is gone.
        if (i % 2) other.stop();
    }
}

void TestSimulator::configFile()
{
    BusSimulator demo;
    QString error;
    QVERIFY2(demo.loadConfig(QStringLiteral(SIM_SAMPLES_DIR "/demo.ini"), &error),
             qPrintable(error));
    const QList<TransmitterState> all = demo.transmitters();
    QVERIFY(all.size() >= 4);
    QSet<int> bauds;
    QSet<QString> models;
    for (const TransmitterState &t : all) {
        bauds.insert(t.baud);
        models.insert(t.typeWord.left(4));
    }
    QVERIFY(bauds.size() >= 2);
    QVERIFY(models.contains("Q21_"));
    QVERIFY(models.contains("T500"));

    QTemporaryDir dir;
    const QString path = dir.filePath("bus.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The identity is quoted because it contains a comma, and must come back as one text. L2 lands
    // in limits[1], since the array counts from 0.
    file.write("[bus]\ntransferTime=false\n"
               "[a]\naddress=7\nbaud=4800\ntype=T5800111\nidentity=\"A, B\"\nL2=+0.5\n"
               "pattern=5\nzeroTrim=-12\nRT0=+21.5\nmotion=walk\namplitude=0.5\n");
    file.close();
    BusSimulator custom;
    QVERIFY2(custom.loadConfig(path, &error), qPrintable(error));
    const TransmitterState a = custom.state(7);
    QVERIFY(a.present);
    QCOMPARE(a.baud, 4800);
    QCOMPARE(a.typeWord, QString("T5800111"));
    QCOMPARE(a.identity, QString("A, B"));
    QCOMPARE(a.limits[1], QString("+0.5"));
    QCOMPARE(a.pattern, 5);
    QCOMPARE(a.zeroTrim, -12);
    QCOMPARE(a.rt0, QString("+21.5"));
    QCOMPARE(a.motion, Motion::RandomWalk);
    // Factory values start as the configured ones, so a restore would return this transmitter to
    // address 7.
    QCOMPARE(a.factory.address, 7);
}

// Each message is a fragment that the error must contain, starting with the group at fault; the
// misspelt key is deliberate.
void TestSimulator::configFileErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown key") << QByteArray("[a]\naddress=1\nbuad=9600\n")
                                 << "[a] unknown key buad";
    QTest::newRow("baud not listed") << QByteArray("[a]\nbaud=9601\n") << "[a] baud must be one of";
    QTest::newRow("address out of range")
        << QByteArray("[a]\naddress=100\n") << "[a] address must be";
    QTest::newRow("pattern not a number")
        << QByteArray("[a]\npattern=x\n") << "[a] pattern must be";
    QTest::newRow("motion") << QByteArray("[a]\nmotion=jump\n") << "[a] motion must be";
    QTest::newRow("gain") << QByteArray("[a]\ngain=2%\n") << "[a] gain must be a number";
    // "inf" would pass an ordinary text-to-double conversion, so it needs a refusal of its own.
    QTest::newRow("applied") << QByteArray("[a]\napplied=inf\n") << "[a] applied must be a number";
}

void TestSimulator::configFileErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A valid group comes first, so the test can show that it is dropped along with the bad one.
    file.write("[good]\naddress=2\n" + content);
    file.close();
    BusSimulator other;
    QString error;
    QVERIFY(!other.loadConfig(path, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(other.transmitters().isEmpty()); // nothing from a file with an error
    QVERIFY(!other.loadConfig(dir.filePath("missing.ini"), &error));
}

void TestSimulator::defaultTransmitterAnswersEveryAnnouncedChannel()
{
    // bussim without a configuration: one transmitter at its defaults. Every reading its type
    // word makes the tools ask for is answered.
    BusSimulator plain;
    plain.addTransmitter({});
    QString error;
    QVERIFY2(plain.start(&error), qPrintable(error));
    Line line(plain, 9600);
    QVERIFY(line.open());
    const QByteArray ty = line.exchange("$01TY");
    QVERIFY2(ty.startsWith("*01") && ty.endsWith('\r'), ty.constData());
    // Cuts off star and address in front and checksum and CR behind, three characters each: a
    // 14-character frame leaves the 8 of the type word.
    const TypeWord word = decodeTypeWord(QString::fromLatin1(ty.mid(3, ty.size() - 6)));
    const QStringList codes = readingCommands(word.model, QString::number(word.channels));
    // Without this an empty list would let the loop below pass without asking anything.
    QVERIFY(!codes.isEmpty());
    for (const QString &code : codes) {
        const QByteArray reply = line.exchange("$01" + code.toLatin1());
        QVERIFY2(reply.startsWith("*01"), qPrintable(code));
    }
}

void TestSimulator::configWarnsOfReadingsTheTypeDoesNotAnnounce_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::newRow("defaults") << QByteArray("address=3\n") << QString();
    QTest::newRow("two channels, one reading")
        << QByteArray("type=Q21_0110\n")
        << "[g] type Q21_0110 announces 2 channel(s) (RP0, RP1): no reading for RP1, which will "
           "not answer";
    // The opposite mismatch: a reading is there, but the type word never leads a tool to ask for
    // it.
    QTest::newRow("one channel, two readings")
        << QByteArray("RP1=+0.5\n")
        << "[g] type Q21_0100 announces 1 channel(s) (RP0): RP1 given but never asked";
    QTest::newRow("temperature model, every reading")
        << QByteArray("type=T5000111\nRT0=23.46\nRP1=+1\nRT1=-4\n") << QString();
    // An empty value counts as no reading, which differs from leaving the key out and getting the
    // default.
    QTest::newRow("temperature model, an empty reading on purpose")
        << QByteArray("type=T5000101\nRT0=\n")
        << "[g] type T5000101 announces 1 channel(s) (RP0, RT0): no reading for RT0, which will "
           "not answer";
}

void TestSimulator::configWarnsOfReadingsTheTypeDoesNotAnnounce()
{
    QFETCH(QByteArray, group);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = dir.filePath("bus.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[g]\n" + group);
    file.close();
    BusSimulator configured;
    QString error;
    QStringList warnings;
    QVERIFY2(configured.loadConfig(path, &error, &warnings), qPrintable(error));
    QCOMPARE(configured.transmitters().size(), 1); // loaded all the same
    // The whole list is compared, so an unexpected additional warning fails the case as well.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file included next is
// required because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"

void TestSimulator::appliedPressureWithZeroAndSpanError()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bus.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[p]\naddress=3\napplied=0\noffset=0.024\ngain=0.002\n");
    file.close();
    BusSimulator sim;
    QString error;
    QVERIFY2(sim.loadConfig(path, &error), qPrintable(error));
    QVERIFY2(sim.start(&error), qPrintable(error));
    Line line(sim);
    QVERIFY(line.open());
    QCOMPARE(line.exchange("$03RP0"), replyOf("03+0.024"));
    // Gives 0.8256, sent as +0.826 in the three decimals of the reading.
    sim.setApplied(3, 0.8); // 0.8 × 1.002 + 0.024
    QCOMPARE(line.exchange("$03RP0"), replyOf("03+0.826"));
    // 4 … 20 mA over OL 0 … OH 1.6 at the indicated 0.8256
    QVERIFY(std::fabs(*sim.analogOutput(3) - 12.256) < 1e-9);
    // Ten counts of zero trim move the output's low end by 10 µA: half of that at mid-range.
    QCOMPARE(line.exchange("$03ZF+0010"), replyOf("0310"));
    // The trim's effect shrinks linearly from the low end to nothing at the top. At 0.8256 / 1.6 =
    // 0.516 of the span, 0.484 of the 10 µA remains, or 4.84 µA.
    QVERIFY(std::fabs(*sim.analogOutput(3) - (12.256 + 0.010 * (1 - 0.516))) < 1e-9);

    // Zeroing at zero applied pressure takes the offset away; the span error stays.
    sim.setApplied(3, 0);
    QCOMPARE(line.exchange("$03SZ"), replyOf("03OK"));
    QCOMPARE(line.exchange("$03RP0"), replyOf("03+0.000"));
    sim.setApplied(3, 1.6);
    // 1.6 × 1.002 = 1.6032, so the span error of 0.0032 still shows after zeroing.
    QCOMPARE(line.exchange("$03RP0"), replyOf("03+1.603"));
    QVERIFY(!sim.analogOutput(9)); // nobody there
}

void TestSimulator::controlPathOfTheProgram()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bus.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[p]\naddress=5\napplied=0\noffset=-0.016\n[t]\naddress=6\ntype=T5000011\n");
    file.close();
    QProcess bussim;
    bussim.start(QStringLiteral(BUSSIM), {QStringLiteral("--config"), path});
    QVERIFY(bussim.waitForStarted());
    // Sends one command line and returns one reply line. A failure comes back as text, because
    // QVERIFY can't be used in a function that returns a value.
    auto answer = [&bussim](const QByteArray &command) {
        bussim.write(command + '\n');
        // Data may arrive before a full line has, so it waits until a line end is there.
        while (!bussim.canReadLine())
            if (!bussim.waitForReadyRead(5000)) return QByteArray("<no answer>");
        return bussim.readLine().trimmed();
    };
    QStringList banner; // the device, then one line per transmitter
    // The banner has to be read completely, or its remaining lines would be taken for the answers
    // to the first commands.
    while (banner.size() < 3) {
        while (!bussim.canReadLine())
            QVERIFY(bussim.waitForReadyRead(5000));
        banner << QString::fromUtf8(bussim.readLine().trimmed());
    }
    const QString device = banner[0];
    QVERIFY(QFileInfo(device).symLinkTarget().startsWith("/dev/pts/"));
    QCOMPARE(answer("output 05"), QByteArray("3.8400")); // 4 mA less 0.016 of 1.6 MPa
    QCOMPARE(answer("applied 05 0.4"), QByteArray("ok"));
    // 0.4 applied less 0.016 is 0.384, a share of 0.24 of the span: 4 + 16 × 0.24 = 7.84 mA.
    QCOMPARE(answer("output 05"), QByteArray("7.8400"));
    QCOMPARE(answer("output 06"), QByteArray("none")); // no output signal
    QVERIFY(answer("applied 07 1").startsWith("error:"));
    QVERIFY(answer("applied 05 lots").startsWith("error:"));

    // The applied value is what the transmitter reads on the wire.
    SerialPortAdapter port([&device](int) { return device; });
    port.setLine(LineSettings::transmitter(9600));
    QVERIFY(port.open().ok());
    QVERIFY(port.output(buildFrame("$05RP0")));
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // The reply may take several reads; the two-second limit ends the loop if no CR ever comes,
    // and the comparison then fails.
    while (!received.contains('\r') && clock.elapsed() < 2000) {
        port.waitForInput(200);
        if (const auto chunk = port.input()) received += *chunk;
    }
    QCOMPARE(received, replyOf("05+0.384"));
    port.close();
    bussim.terminate();
    QVERIFY(bussim.waitForFinished(5000));
    // terminate() must lead to an orderly end with code 0, not to the process being cut off by the
    // signal.
    QCOMPARE(bussim.exitCode(), 0);
}
