// The widget-free core on its own: checked values, the transaction's reply status, the port
// lease, each operation's frames, the bus scan's order and time-outs, the read-back's fields
// and the live reading's sets. No window, no QApplication; time is virtual.
#include "busscanner.h"
#include "coredoubles.h"
#include "linksession.h"
#include "livereading.h"
#include "sessionrig.h"
#include "settingsreader.h"
#include "testdoubles.h"
#include "transmitterclient.h"
#include "transtable.h"
#include "values.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace
{

class FixedClock : public Clock
{
public:
    QDateTime now() const override { return when; }
    QDateTime when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
};

using Rig = SessionRig;

BusAddress addr(int n)
{
    return *BusAddress::fromNumber(n);
}

QList<QByteArray> asBytes(const QStringList &list)
{
    QList<QByteArray> out;
    for (const QString &s : list)
        out.append(s.toLatin1());
    return out;
}

} // namespace

class TestCore : public QObject
{
    Q_OBJECT

private slots:
    void busAddress_data();
    void busAddress();
    void baudRates();
    void decimalArgument_data();
    void decimalArgument();
    void hysteresisLimitsAndRange_data();
    void hysteresisLimitsAndRange();
    void extremeRepliesAreRangeTestedFirst_data();
    void extremeRepliesAreRangeTestedFirst();
    void trimCounts();

    void replyStatus();
    void workWhileWaitingRunsInsideTheTimeout();
    void retryPolicyForProgramsWithoutWindow();
    void leaseClosesOnEveryPathAndRefusesSecondOpen();
    void leasePutsBackTheLineOnEveryPath();

    void writeFrames();
    void writesRefusePortInUseAndReportOpenFailure();
    void baudChange();
    void zeroPausesAfterClosing();

    void scanFindsInOrderWithSearchTimeouts();
    void scanStopsAndReportsDuplicatesAndBadTypes();
    void readBackHandsFieldsOverInOrder();
    void liveReadingReportsEachSet();
};

void TestCore::busAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // 0: refused
    QTest::newRow("01") << "01" << 1;
    QTest::newRow("99") << "99" << 99;
    QTest::newRow("00") << "00" << 0;
    QTest::newRow("one digit") << "7" << 0;
    QTest::newRow("three digits") << "100" << 0;
    QTest::newRow("hand-edited") << "01LD" << 0;
    QTest::newRow("space") << " 1" << 0;
    QTest::newRow("sign") << "+1" << 0;
    QTest::newRow("other digits") << QString::fromUtf8("٠١") << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestCore::busAddress()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    const auto address = BusAddress::fromText(text);
    QCOMPARE(address.has_value(), number != 0);
    if (address) {
        QCOMPARE(address->number(), number);
        QCOMPARE(address->text(), text);
    }
    QVERIFY(!BusAddress::fromNumber(0));
    QVERIFY(!BusAddress::fromNumber(100));
    QCOMPARE(BusAddress::fromNumber(5)->text(), QString("05"));
}

void TestCore::baudRates()
{
    const QList<std::tuple<QString, int, int, int>> table{{"1200", 0, 250, 250},
                                                          {"2400", 1, 140, 150},
                                                          {"4800", 2, 80, 80},
                                                          {"9600", 3, 50, 50},
                                                          {"19200", 4, 40, 40}};
    for (const auto &[text, code, search, selected] : table) {
        const auto rate = baudFromText(text);
        QVERIFY2(rate, qPrintable(text));
        QCOMPARE(baudCodeOf(*rate), code);
        QCOMPARE(baudFromCode(code), rate);
        QCOMPARE(lineSettings(*rate), LineSettings::transmitter(text.toInt()));
        QCOMPARE(replyTimeout(*rate, TimeoutUse::Search).count(), search);
        QCOMPARE(replyTimeout(*rate, TimeoutUse::Selected).count(), selected);
    }
    QVERIFY(!baudFromText(u"38400"));
    QVERIFY(!baudFromCode(5));
    QVERIFY(!baudFromCode(-1));
}

void TestCore::decimalArgument_data()
{
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("fullScale"); // 0: none known
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("refusal"); // None: the text goes on the wire as given
    const auto none = int(EntryRefusal::None);
    const auto general = int(EntryRefusal::General);
    // A value that passes keeps its text: the check decides, it does not lay the value out.
    QTest::newRow("more places than the transmitter's") << 1 << 100.0 << "12.34" << none;
    QTest::newRow("read back without sign or places") << 1 << 100.0 << "80" << none;
    QTest::newRow("negative") << 1 << 100.0 << "-5" << none;
    QTest::newRow("laid out") << 1 << 100.0 << "+080.0" << none;
    QTest::newRow("above full scale") << 1 << 100.0 << "1234" << general;
    QTest::newRow("no full scale: four digits") << 0 << 0.0 << "9999" << none;
    QTest::newRow("five digits") << 0 << 0.0 << "10000" << general;
    QTest::newRow("lower bound") << 0 << 0.0 << "-1999" << none;
    QTest::newRow("below lower bound") << 0 << 0.0 << "-2000" << general;
    QTest::newRow("three places") << 3 << 0.0 << "1.5" << none;
    QTest::newRow("empty") << 1 << 100.0 << "" << general;
    QTest::newRow("sign only") << 1 << 100.0 << "-" << general;
    QTest::newRow("two points") << 1 << 100.0 << "1.2.3" << general;
    QTest::newRow("five places keep a plain decimal") << 5 << 0.0 << "12.5" << none;
    QTest::newRow("five places refuse an exponent") << 5 << 0.0 << "1e5" << general;
    QTest::newRow("five places refuse spaces") << 5 << 0.0 << " 12" << general;
    // Places never learned: nothing is laid out by a guess, whatever the text.
    QTest::newRow("unknown places, a value")
        << -1 << 100.0 << "+1.400" << int(EntryRefusal::DecimalsUnknown);
    QTest::newRow("unknown places, zero") << -1 << 0.0 << "0" << int(EntryRefusal::DecimalsUnknown);
}

void TestCore::decimalArgument()
{
    QFETCH(int, decimals);
    QFETCH(double, fullScale);
    QFETCH(QString, text);
    QFETCH(int, refusal);
    const auto arg = DecimalArg::make(
        text, decimals, fullScale > 0 ? std::optional<double>(fullScale) : std::nullopt);
    QCOMPARE(int(arg.refusal()), refusal);
    if (arg) QCOMPARE(arg->wire(), text);
}

void TestCore::hysteresisLimitsAndRange_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QStringList>("wires");
    const auto none = int(EntryRefusal::None);
    QTest::newRow("hysteresis ok") << "CV" << QStringList{"10"} << none << QStringList{"10"};
    QTest::newRow("hysteresis negative")
        << "CV" << QStringList{"-1"} << int(EntryRefusal::NegativeHysteresis) << QStringList{};
    QTest::newRow("hysteresis above a tenth")
        << "CV" << QStringList{"10.1"} << int(EntryRefusal::HysteresisTooLarge) << QStringList{};
    QTest::newRow("hysteresis empty")
        << "CV" << QStringList{""} << int(EntryRefusal::General) << QStringList{};
    QTest::newRow("limits falling") << "L" << QStringList{"90", "80", "80", "10", "-5"} << none
                                    << QStringList{"90", "80", "80", "10", "-5"};
    QTest::newRow("limits rising") << "L" << QStringList{"90", "80", "85", "10", "0"}
                                   << int(EntryRefusal::LimitsRising) << QStringList{};
    QTest::newRow("limit too large") << "L" << QStringList{"1234", "80", "70", "10", "0"}
                                     << int(EntryRefusal::General) << QStringList{};
    QTest::newRow("limit empty") << "L" << QStringList{"90", "", "70", "10", "0"}
                                 << int(EntryRefusal::General) << QStringList{};
    QTest::newRow("range ok") << "O" << QStringList{"0", "100"} << none << QStringList{"0", "100"};
    QTest::newRow("range inverted")
        << "O" << QStringList{"50", "20"} << int(EntryRefusal::InvertedOutput) << QStringList{};
    QTest::newRow("range end empty")
        << "O" << QStringList{"", "20"} << int(EntryRefusal::General) << QStringList{};
}

void TestCore::hysteresisLimitsAndRange()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, texts);
    QFETCH(int, refusal);
    QFETCH(QStringList, wires);
    const std::optional<double> fullScale = 100.0;
    QStringList got;
    EntryRefusal why = EntryRefusal::None;
    if (kind == "CV") {
        const auto h = Hysteresis::make(texts[0], 1, fullScale);
        why = h.refusal();
        if (h) got << h->value().wire();
    } else if (kind == "L") {
        const auto l =
            LimitSet::make({texts[0], texts[1], texts[2], texts[3], texts[4]}, 1, fullScale);
        why = l.refusal();
        for (int i = 0; l && i < 5; ++i)
            got << l->limit(i).wire();
    } else {
        const auto r = RangeEnds::make(texts[0], texts[1], 1, fullScale);
        why = r.refusal();
        if (r) got << r->low().wire() << r->high().wire();
    }
    QCOMPARE(int(why), refusal);
    QCOMPARE(got, wires);
    if (why != EntryRefusal::None) QVERIFY(!refusalMessage(why).isEmpty());
    QCOMPARE(refusalMessage(EntryRefusal::LimitsRising),
             QString("限值不符合由大到小的原则，请重新输入！"));
}

void TestCore::extremeRepliesAreRangeTestedFirst_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("position"); // in a six-item list; -1: none
    QTest::addColumn<int>("places");   // decimal places 0 … 99; -1: none
    QTest::newRow("in range") << "3" << 3 << 3;
    QTest::newRow("eleven nines") << "99999999999" << -1 << -1;
    QTest::newRow("huge negative") << "-99999999999" << -1 << -1;
    QTest::newRow("very long") << QString(400, QLatin1Char('9')) << -1 << -1;
    QTest::newRow("fraction") << "2.5" << -1 << -1;
    QTest::newRow("negative") << "-1" << -1 << -1;
    QTest::newRow("last") << "5" << 5 << 5;
    QTest::newRow("one past") << "6" << -1 << 6;
    QTest::newRow("most places") << "99" << -1 << 99;
    QTest::newRow("too many places") << "100" << -1 << -1;
}

void TestCore::extremeRepliesAreRangeTestedFirst()
{
    QFETCH(QString, reply);
    QFETCH(int, position);
    QFETCH(int, places);
    const auto p = listPosition(reply, ListChoice::Count);
    QCOMPARE(p.value_or(-1), position);
    QCOMPARE(decimalPlaces(reply).value_or(-1), places);
    QCOMPARE(baudConfirmed(reply, 4), position == 4);
}

void TestCore::trimCounts()
{
    QCOMPARE(TrimCounts::of(6)->wire(), QString("+0006"));
    QCOMPARE(TrimCounts::of(-12)->wire(), QString("-0012"));
    QCOMPARE(TrimCounts::of(0)->wire(), QString("+0000"));
    QVERIFY(!TrimCounts::of(std::numeric_limits<float>::quiet_NaN()));
    QVERIFY(!TrimCounts::of(std::numeric_limits<float>::infinity()));
}

void TestCore::replyStatus()
{
    Rig rig;
    rig.bus.open();
    // 01 answers TY; 02 is silent; 03 answers "+@OVER".
    rig.bus.answer = [](const QByteArray &a, const QByteArray &r,
                        const QString &) -> std::optional<QByteArray> {
        if (a == "01") return r == "TY" ? QByteArray("Q21_0110") : QByteArray();
        if (a == "03") return QByteArray("+@OVER");
        return std::nullopt;
    };
    Reply reply = rig.transaction.send("$01TY", 50);
    QCOMPARE(reply.status, Reply::Status::Answered);
    QCOMPARE(reply.textOrEmpty(), QString("Q21_0110"));
    reply = rig.transaction.send("$01ID", 50);
    QCOMPARE(reply.status, Reply::Status::Answered); // empty data is an answer too
    QCOMPARE(reply.data, QString());

    // Four attempts with growing time-outs, then the prompt; 忽略 gives up.
    rig.bus.waits.clear();
    rig.bus.written.clear();
    reply = rig.transaction.send("$02TY", 50);
    QCOMPARE(reply.status, Reply::Status::GaveUp);
    QCOMPARE(reply.textOrEmpty(), QString());
    QCOMPARE(rig.bus.written.size(), 4);
    QCOMPARE(rig.bus.waits, (QList<int>{50, 150, 350, 350}));
    QCOMPARE(rig.prompt.reports.size(), 1);
    QCOMPARE(rig.prompt.reports[0].code, QString("error1"));
    QCOMPARE(rig.prompt.reports[0].text,
             QString("通讯中断，请检查线路或变送器是否正常工作。错误号error1\r$02TY0F\r"));

    // "+@OVER" is error4; 中止 ends the program.
    rig.prompt.answers = {FailureChoice::Abort};
    reply = rig.transaction.send("$03TY", 50);
    QCOMPARE(reply.status, Reply::Status::ProgramEnded);
    QCOMPARE(reply.lastVerdict, ReplyVerdict::Over);
    QCOMPARE(rig.prompt.reports.last().code, QString("error4"));
    QCOMPARE(rig.exit.calls, 1);
    // Nothing more goes on the wire once the program has ended.
    const auto sent = rig.bus.written.size();
    QCOMPARE(rig.transaction.send("$01TY", 50).status, Reply::Status::ProgramEnded);
    QCOMPARE(rig.bus.written.size(), sent);

    // The address request: one attempt, no prompt.
    Rig second;
    second.bus.open();
    QCOMPARE(second.transaction.send("$09AD", 50).status, Reply::Status::GaveUp);
    QCOMPARE(second.bus.written.size(), 1);
    QVERIFY(second.prompt.reports.isEmpty());

    // A port that fails under the request: given up as a port fault.
    second.bus.close();
    const Reply fault = second.transaction.send("$01TY", 50);
    QCOMPARE(fault.status, Reply::Status::PortFault);
    QCOMPARE(second.prompt.reports.size(), 1);
    QVERIFY(second.prompt.reports[0].portFault);
}

// Work given to the transaction runs once per attempt, after the frame is out, and its time
// counts in the reply time-out: a silent attempt waits only for what is left of it, to the
// nanosecond, and a reply that came meanwhile is taken.
void TestCore::workWhileWaitingRunsInsideTheTimeout()
{
    using namespace std::chrono;
    Rig rig;
    rig.bus.open();
    rig.bus.answer = [](const QByteArray &a, const QByteArray &,
                        const QString &) -> std::optional<QByteArray> {
        if (a == "01") return QByteArray("OK");
        return std::nullopt;
    };
    QList<int> framesOut; // frames on the line each time the work ran
    nanoseconds workTime = microseconds(10400);
    rig.transaction.setWhileWaiting([&] {
        framesOut << int(rig.bus.written.size());
        rig.time.now += workTime;
    });

    QCOMPARE(rig.transaction.send("$02AD", 40).status, Reply::Status::GaveUp);
    // 29 whole milliseconds on the port, the last 0.6 slept: over at 40 ms, not 40.4.
    QCOMPARE(rig.bus.waits, QList<int>{29});
    QCOMPARE(rig.time.stillPauses, QList<nanoseconds>{microseconds(600)});
    QCOMPARE(rig.time.now, nanoseconds(milliseconds(40)));

    workTime = milliseconds(60); // longer than the time-out: no wait after it
    rig.bus.waits.clear();
    QCOMPARE(rig.transaction.send("$03AD", 40).status, Reply::Status::GaveUp);
    QVERIFY(rig.bus.waits.isEmpty());
    const Reply reply = rig.transaction.send("$01WU", 40);
    QCOMPARE(reply.textOrEmpty(), QString("OK"));
    QCOMPARE(framesOut, (QList<int>{1, 2, 3}));

    rig.transaction.setWhileWaiting({});
    rig.transaction.send("$02AD", 40);
    QCOMPARE(framesOut.size(), 3);
}

void TestCore::retryPolicyForProgramsWithoutWindow()
{
    VirtualPacer time;
    FakeBus bus(time);
    RecordingExit exit;
    RetryPolicy retryOnce(1);
    Transaction t(bus, retryOnce, exit, time);
    bus.open();
    QCOMPARE(t.send("$01TY", 40).status, Reply::Status::GaveUp);
    QCOMPARE(bus.written.size(), 5); // four attempts, one retry, then given up
    QCOMPARE(exit.calls, 0);

    RetryPolicy endAtOnce(0, true);
    Transaction ending(bus, endAtOnce, exit, time);
    QCOMPARE(ending.send("$01TY", 40).status, Reply::Status::ProgramEnded);
    QCOMPARE(exit.calls, 1);
}

void TestCore::leaseClosesOnEveryPathAndRefusesSecondOpen()
{
    Rig rig;
    {
        auto first = rig.session.open();
        QVERIFY(std::holds_alternative<PortLease>(first));
        QVERIFY(rig.bus.isOpen());
        QVERIFY(rig.session.inUse());
        auto second = rig.session.open();
        QVERIFY(std::holds_alternative<PortStatus>(second));
        QCOMPARE(std::get<PortStatus>(second).fault, PortFault::Other);
        QCOMPARE(rig.bus.opens, 1);
        // A port change or retune while the port is in use is refused.
        QVERIFY(!rig.session.selectPort(2));
        QVERIFY(!rig.session.tune(BaudRate::B1200, TimeoutUse::Selected));
        QCOMPARE(rig.bus.commPort(), 1);
        QCOMPARE(rig.bus.settings(), QString("9600,n,8,1"));
        // An operation inside the lease borrows it and leaves it open.
        TransmitterClient client(rig.session, addr(1));
        client.read(ReadCode::TY);
        QVERIFY(rig.bus.isOpen());
        QCOMPARE(rig.bus.opens, 1);
    }
    QVERIFY(!rig.bus.isOpen());
    QCOMPARE(rig.bus.closes, 1);
    QVERIFY(!rig.session.inUse());
    QVERIFY(rig.session.selectPort(2));
    QCOMPARE(rig.bus.commPort(), 2);

    // A port opened outside any lease counts as taken: opening it again is a fault.
    rig.bus.open();
    QVERIFY(std::holds_alternative<PortStatus>(rig.session.open()));
    rig.bus.close();

    // A moved lease closes once; the moved-from one does nothing.
    auto opened = rig.session.open();
    PortLease a = std::get<PortLease>(std::move(opened));
    PortLease b = std::move(a);
    QVERIFY(!a.held());
    b.release();
    QVERIFY(!rig.bus.isOpen());
    QVERIFY(!rig.session.leased());

    // A failed open leaves nothing leased.
    rig.bus.openFails = true;
    QVERIFY(std::holds_alternative<PortStatus>(rig.session.open()));
    QVERIFY(!rig.session.leased());
}

void TestCore::leasePutsBackTheLineOnEveryPath()
{
    const LineSettings at9600 = LineSettings::transmitter(9600);
    const LineSettings at2400 = LineSettings::transmitter(2400);
    auto answering = [](const QByteArray &, const QByteArray &,
                        const QString &) -> std::optional<QByteArray> { return "KVQ21"; };
    {
        // Released: the frames go out at the lease's line, the line in force before returns.
        Rig rig;
        rig.bus.answer = answering;
        auto opened = rig.session.open(at2400);
        PortLease lease = std::get<PortLease>(std::move(opened));
        QCOMPARE(rig.bus.line(), at2400);
        QCOMPARE(lease.restoredLine(), at9600);
        rig.session.ask(addr(1), "TY");
        lease.release();
        QVERIFY(!rig.bus.isOpen());
        QCOMPARE(rig.bus.line(), at9600);
        QCOMPARE(rig.bus.writtenSettings, QList<QString>{"2400,n,8,1"});
    }
    {
        // Destroyed, after the line was changed under the lease (a poller switching rates):
        // the line in force when it was taken returns, not the lease's own.
        Rig rig;
        {
            auto opened = rig.session.open(at2400);
            QVERIFY(std::holds_alternative<PortLease>(opened));
            rig.session.port().setLine(LineSettings::transmitter(19200));
        }
        QVERIFY(!rig.bus.isOpen());
        QCOMPARE(rig.bus.line(), at9600);
        // A lease taken at the line in force puts back that line, whatever ran inside it.
        {
            auto opened = rig.session.open();
            rig.session.port().setLine(at2400);
        }
        QCOMPARE(rig.bus.line(), at9600);
    }
    {
        // The program ends under the lease (Abort at the prompt): the line still returns.
        Rig rig;
        rig.prompt.answers = {FailureChoice::Abort};
        {
            auto opened = rig.session.open(at2400);
            QVERIFY(std::holds_alternative<PortLease>(opened));
            QCOMPARE(rig.session.ask(addr(1), "TY").status, Reply::Status::ProgramEnded);
        }
        QCOMPARE(rig.exit.calls, 1);
        QVERIFY(!rig.bus.isOpen());
        QCOMPARE(rig.bus.line(), at9600);
    }
    {
        // A port fault under the lease (the device went away), and a port that cannot be
        // opened: the line returns with the lease, or at once when no lease is given.
        Rig rig;
        {
            auto opened = rig.session.open(at2400);
            rig.bus.close();
            QCOMPARE(rig.session.ask(addr(1), "TY").status, Reply::Status::PortFault);
        }
        QCOMPARE(rig.bus.line(), at9600);
        rig.bus.openFails = true;
        auto failed = rig.session.open(at2400);
        QVERIFY(std::holds_alternative<PortStatus>(failed));
        QCOMPARE(std::get<PortStatus>(failed).fault, PortFault::Unavailable);
        QCOMPARE(rig.bus.line(), at9600);
        QVERIFY(!rig.session.leased());
        QVERIFY(rig.bus.written.isEmpty());
    }
    {
        // Refused while another lease holds the port: the holder's line is not touched.
        Rig rig;
        auto holder = rig.session.open();
        auto refused = rig.session.open(at2400);
        QVERIFY(std::holds_alternative<PortStatus>(refused));
        QCOMPARE(rig.bus.line(), at9600);
        QCOMPARE(rig.bus.opens, 1);
    }
    {
        // A lease told to keep its line (a port test choosing the new port's first line)
        // leaves it in force; an invalid line is refused before the port is opened.
        Rig rig;
        {
            auto opened = rig.session.open(at2400);
            std::get<PortLease>(opened).keepCurrentLine();
        }
        QCOMPARE(rig.bus.line(), at2400);
        auto invalid = rig.session.open(LineSettings::transmitter(0));
        QVERIFY(std::holds_alternative<PortStatus>(invalid));
        QCOMPARE(rig.bus.opens, 1);
        QCOMPARE(rig.bus.line(), at2400);
    }
}

void TestCore::writeFrames()
{
    Rig rig;
    rig.session.setReplyTimeout(50ms);
    // Echo every write's argument, as the transmitters do.
    rig.bus.answer = [](const QByteArray &, const QByteArray &r,
                        const QString &) -> std::optional<QByteArray> {
        if (r == "WU" || r == "LD" || r == "WF") return QByteArray("OK");
        return r.mid(2);
    };
    TransmitterClient client(rig.session, addr(1));
    const auto limits = LimitSet::make({"90", "80", "70", "10", "0"}, 1, 100.0);
    const auto hysteresis = Hysteresis::make("1.5", 1, 100.0);
    QVERIFY(limits && hysteresis);
    QStringList echoed;
    Reply r =
        client.writeLimits(*limits, LimitPattern::fromIndex(2), *hysteresis,
                           SubDisplay::fromIndex(4), [&](const QString &code, const Reply &reply) {
                               echoed << code + "=" + reply.textOrEmpty();
                           });
    QCOMPARE(r.status, Reply::Status::Answered);
    // The checked texts go out as they were given.
    QCOMPARE(rig.bus.requests(), asBytes({"01LC2", "01L190", "01L280", "01L370", "01L410", "01L50",
                                          "01CV1.5", "01DS4"}));
    QCOMPARE(echoed.mid(1, 2), (QStringList{"L1=90", "L2=80"}));
    QCOMPARE(rig.bus.opens, 1);
    QVERIFY(!rig.bus.isOpen());

    // Without a pattern or a sub-display, those requests are left out.
    rig.bus.written.clear();
    client.writeLimits(*limits, std::nullopt, *hysteresis, std::nullopt);
    QCOMPARE(rig.bus.requests().first(), QByteArray("01L190"));
    QCOMPARE(rig.bus.requests().last(), QByteArray("01CV1.5"));

    rig.bus.written.clear();
    const auto range = RangeEnds::make("0", "100", 1, 100.0);
    client.writeRange(*range);
    client.writeTrim(TrimEnd::Zero, *TrimCounts::of(6));
    client.writeTrim(TrimEnd::Full, *TrimCounts::of(-3));
    QCOMPARE(client.store().textOrEmpty(), QString("OK"));
    client.restoreFactory();
    client.writeFactoryArea();
    client.moveTo(addr(7));
    QCOMPARE(client.address().number(), 7);
    client.read(ReadCode::RT1);
    QCOMPARE(rig.bus.requests(), asBytes({"01OL0", "01OH100", "01ZF+0006", "01FF-0003", "01WU",
                                          "01LD", "01WF", "01AD07", "07RT1"}));
    // Each of those opened and closed the port on its own.
    QCOMPARE(rig.bus.opens, 2 + 8);
    QVERIFY(!rig.bus.isOpen());
    QCOMPARE(rig.bus.waits, QList<int>()); // every request answered at once

    // The program ending at a prompt stops a sequence and is reported.
    Rig ending;
    ending.prompt.answers = {FailureChoice::Abort};
    TransmitterClient silent(ending.session, addr(1));
    r = silent.writeLimits(*limits, std::nullopt, *hysteresis, std::nullopt);
    QCOMPARE(r.status, Reply::Status::ProgramEnded);
    QCOMPARE(ending.bus.written.size(), 4); // the first limit's four attempts, nothing more
    QVERIFY(!ending.bus.isOpen());
}

void TestCore::writesRefusePortInUseAndReportOpenFailure()
{
    Rig rig;
    rig.bus.openFails = true;
    TransmitterClient client(rig.session, addr(1));
    const Reply r = client.store();
    QCOMPARE(r.status, Reply::Status::PortFault);
    QCOMPARE(r.port.fault, PortFault::Unavailable);
    QVERIFY(rig.bus.written.isEmpty());

    rig.bus.openFails = false;
    rig.bus.open(); // someone else holds the port
    QCOMPARE(client.zero().status, Reply::Status::PortFault);
    QVERIFY(rig.bus.written.isEmpty());
    QVERIFY(rig.time.eventPauses.isEmpty());
}

void TestCore::baudChange()
{
    Rig rig;
    rig.session.tune(BaudRate::B9600, TimeoutUse::Selected);
    int code = 3;
    rig.bus.answer = [&](const QByteArray &, const QByteArray &r,
                         const QString &settings) -> std::optional<QByteArray> {
        if (r.startsWith("BD") && r.size() == 3) {
            code = r.at(2) - '0';
            return r.mid(2);
        }
        if (r == "BD" && settings == lineSettings(*baudFromCode(code)).text())
            return QByteArray::number(code);
        return std::nullopt;
    };
    TransmitterClient client(rig.session, addr(4));
    // Each reply is heard as it arrives: the first before the port is retuned.
    QStringList heard;
    const BaudChange change =
        client.setBaud(BaudRate::B19200, [&](const QString &code, const Reply &reply) {
            heard << code + " " + reply.data + " " + rig.bus.settings();
        });
    QVERIFY(change.confirmed);
    QCOMPARE(heard, (QStringList{"BD 4 9600,n,8,1", "BD 4 19200,n,8,1"}));
    QCOMPARE(rig.bus.requests(), asBytes({"04BD4", "04BD"}));
    QCOMPARE(rig.bus.writtenSettings, (QList<QString>{"9600,n,8,1", "19200,n,8,1"}));
    QCOMPARE(rig.session.replyTimeout(), 40ms);
    QCOMPARE(rig.bus.opens, 2);
    QVERIFY(rig.time.stillPauses.contains(std::chrono::nanoseconds(200ms)));

    // A transmitter that does not confirm: no retune, not confirmed.
    Rig deaf;
    deaf.session.tune(BaudRate::B9600, TimeoutUse::Selected);
    deaf.bus.answer = [](const QByteArray &, const QByteArray &,
                         const QString &) -> std::optional<QByteArray> { return "3"; };
    TransmitterClient other(deaf.session, addr(4));
    QVERIFY(!other.setBaud(BaudRate::B1200).confirmed);
    QCOMPARE(deaf.bus.requests(), asBytes({"04BD0"}));
    QCOMPARE(deaf.bus.settings(), QString("9600,n,8,1"));
}

void TestCore::zeroPausesAfterClosing()
{
    Rig rig;
    rig.bus.answer = [](const QByteArray &, const QByteArray &,
                        const QString &) -> std::optional<QByteArray> { return "OK"; };
    TransmitterClient client(rig.session, addr(2));
    QCOMPARE(client.zero().status, Reply::Status::Answered);
    QCOMPARE(rig.bus.requests(), asBytes({"02SZ"}));
    QCOMPARE(rig.time.eventPauses, (QList<std::chrono::milliseconds>{1000ms}));
    QVERIFY(!rig.bus.isOpen());
}

namespace
{
// Two transmitters: 03 at 9600 baud (a two-channel temperature model), 12 at 19200 (pressure).
std::optional<QByteArray> twoTransmitters(const QByteArray &a, const QByteArray &r,
                                          const QString &settings)
{
    const bool t3 = a == "03" && settings.startsWith("9600,");
    const bool t12 = a == "12" && settings.startsWith("19200,");
    if (!t3 && !t12) return std::nullopt;
    if (r == "AD") return a + "00";
    if (r == "TY") return t3 ? "T5800110" : "Q21_0110";
    if (r == "ID") return t3 ? "000003" : "000012";
    if (r == "DH") return t3 ? "150.0" : "100";
    if (r == "UT") return "0";
    if (r == "VR") return "2.1";
    if (r == "DP") return t3 ? "99999999999" : "1";
    return std::nullopt;
}
} // namespace

void TestCore::scanFindsInOrderWithSearchTimeouts()
{
    Rig rig;
    rig.bus.answer = twoTransmitters;
    QStringList events;
    int probes = 0;
    BusScanner scanner(rig.session,
                       {[&] { return false; }, [&](const SearchPass &, BusAddress) { ++probes; },
                        [&](BusAddress a, int online) {
                            events << QString("answered %1 %2").arg(a.text()).arg(online);
                        },
                        [&](const FoundTransmitter &t) { events << "found " + t.address.text(); }});
    const ScanResult result = scanner.scan(false);
    QCOMPARE(result.code, ScanResult::Done);
    QCOMPARE(probes, 5 * 99);
    QCOMPARE(events, (QStringList{"answered 12 1", "found 12", "answered 03 2", "found 03"}));
    QCOMPARE(scanner.online(), 2);
    QCOMPARE(rig.bus.opens, 5);
    QVERIFY(!rig.bus.isOpen());

    // The frames: every address in order at each rate, details right after an answer.
    const QList<QByteArray> sent = rig.bus.requests();
    QCOMPARE(sent.size(), 5 * 99 + 2 * 6);
    QCOMPARE(sent[0], QByteArray("01AD"));
    QCOMPARE(sent[11], QByteArray("12AD"));
    QCOMPARE(sent.mid(12, 6), asBytes({"12TY", "12ID", "12DH", "12UT", "12VR", "12DP"}));
    QCOMPARE(sent[18], QByteArray("13AD"));
    QCOMPARE(sent[99 + 6], QByteArray("01AD"));
    QCOMPARE(rig.bus.writtenSettings[99 + 6], QString("9600,n,8,1"));
    // Silent probes wait the search time-out of their rate: 40, 50, 80, 140, 250 ms.
    QCOMPARE(rig.bus.waits.first(), 40);
    QCOMPARE(rig.bus.waits.last(), 250);
    QVERIFY(rig.bus.waits.contains(140));
    QVERIFY(!rig.bus.waits.contains(150));

    // The window's table, filled from what was found.
    QCOMPARE(scanner.found().size(), 2);
    QCOMPARE(scanner.found().first().address.number(), 3); // in address order
    TransTable table;
    for (const FoundTransmitter &t : scanner.found())
        putTransmitter(table, t);
    QCOMPARE(table.cell(Model, 12), QString("KVQ21"));
    QCOMPARE(table.cell(Baud, 12), QString("19200"));
    QCOMPARE(table.cell(Decimals, 12), QString("1"));
    QCOMPARE(table.cell(NumLayout, 12), QString("000.0"));
    QCOMPARE(table.cell(Model, 3), QString("KVT580"));
    QCOMPARE(table.cell(Channels, 3), QString("2"));
    QCOMPARE(table.cell(Range, 3), QString("150"));
    QCOMPARE(table.cell(Unit, 3), QString("kPa"));
    // An extreme decimal-places reply leaves the field empty and the plain layout.
    QCOMPARE(table.cell(Decimals, 3), QString());
    QCOMPARE(table.cell(NumLayout, 3), QString("0000"));

    // The fast search: the first two rates only.
    Rig fast;
    fast.bus.answer = twoTransmitters;
    BusScanner quick(fast.session, {});
    QCOMPARE(quick.scan(true).code, ScanResult::Done);
    QCOMPARE(fast.bus.requests().size(), 2 * 99 + 2 * 6);
    QCOMPARE(fast.bus.writtenSettings.last(), QString("9600,n,8,1"));
}

void TestCore::scanStopsAndReportsDuplicatesAndBadTypes()
{
    {
        Rig rig;
        rig.bus.answer = twoTransmitters;
        int asked = 0;
        BusScanner scanner(rig.session, {[&] { return ++asked > 20; }, {}, {}, {}});
        QCOMPARE(scanner.scan(false).code, ScanResult::Stopped);
        QCOMPARE(rig.bus.requests().size(), 20 + 6);
        QVERIFY(!rig.bus.isOpen());
    }
    {
        // The same address at two rates.
        Rig rig;
        rig.bus.answer = [](const QByteArray &a, const QByteArray &r, const QString &) {
            return twoTransmitters(a, r, "19200,n,8,1"); // 12 answers at every rate
        };
        BusScanner scanner(rig.session, {});
        QCOMPARE(scanner.scan(false).code, ScanResult::DuplicateAddress);
        QVERIFY(!rig.bus.isOpen());
    }
    {
        Rig rig;
        rig.bus.answer = [](const QByteArray &a, const QByteArray &r,
                            const QString &) -> std::optional<QByteArray> {
            if (a != "05") return std::nullopt;
            return r == "AD" ? QByteArray("0500") : QByteArray("+@over");
        };
        BusScanner scanner(rig.session, {});
        const ScanResult result = scanner.scan(true);
        QCOMPARE(result.code, ScanResult::BadKeyInfo);
        QCOMPARE(result.text, QString("变送器有一关键信息不正确，无法进行下一步的操作！"));
        // The transmitter with the bad type word is listed with its address and rate only.
        QCOMPARE(scanner.found().size(), 1);
        QCOMPARE(searchListLine(scanner.found().first()),
                 QString("05") + QString("  ").repeated(4) + "19200bps" +
                     QString("  ").repeated(3) + "Ver");
        QVERIFY(!rig.bus.isOpen());
    }
    {
        // 中止 at the prompt of a found transmitter's read: the program ends, not a stop.
        Rig rig;
        rig.bus.answer = [](const QByteArray &a, const QByteArray &r,
                            const QString &) -> std::optional<QByteArray> {
            if (a == "05" && r == "AD") return QByteArray("0500");
            return std::nullopt;
        };
        rig.prompt.answers = {FailureChoice::Abort};
        BusScanner scanner(rig.session, {[] { return false; }, {}, {}, {}});
        QCOMPARE(scanner.scan(true).code, ScanResult::Ended);
        QCOMPARE(rig.exit.calls, 1);
        QCOMPARE(rig.bus.requests().size(), 5 + 4); // "AD" 01 … 05, then "TY" four times
        QVERIFY(!rig.bus.isOpen());
        // A program that has ended scans nothing.
        QCOMPARE(scanner.scan(true).code, ScanResult::Ended);
        QCOMPARE(rig.bus.requests().size(), 5 + 4);
    }
    {
        Rig rig;
        rig.bus.openFails = true;
        BusScanner scanner(rig.session, {});
        const ScanResult result = scanner.scan(true);
        QCOMPARE(result.code, ScanResult::PortFailed);
        QCOMPARE(result.port.fault, PortFault::Unavailable);
    }
}

void TestCore::readBackHandsFieldsOverInOrder()
{
    Rig rig;
    rig.bus.answer = [](const QByteArray &a, const QByteArray &r,
                        const QString &settings) -> std::optional<QByteArray> {
        if (a != "03" || settings != "2400,n,8,1") return std::nullopt;
        if (r == "AD") return "03";
        if (r == "BD") return "1";
        return r + "?";
    };
    QStringList fields;
    SettingsReader reader(rig.session, addr(3), [&](ReadCode code, const QString &data) {
        fields << codeText(code) + "=" + data;
    });
    QCOMPARE(reader.readMain(BaudRate::B2400), SettingsReader::Outcome::Done);
    QCOMPARE(fields, (QStringList{"AD=03", "BD=1", "OL=OL?", "OH=OH?"}));
    QCOMPARE(rig.session.replyTimeout(), 150ms);
    QCOMPARE(rig.time.eventPauses, (QList<std::chrono::milliseconds>{100ms}));
    QVERIFY(rig.time.stillPauses.contains(std::chrono::nanoseconds(200ms)));
    QVERIFY(!rig.bus.isOpen());

    fields.clear();
    QCOMPARE(reader.readLimits(), SettingsReader::Outcome::Done);
    QCOMPARE(fields, (QStringList{"L1=L1?", "L2=L2?", "L3=L3?", "L4=L4?", "L5=L5?", "DS=DS?",
                                  "CV=CV?", "LC=LC?"}));
    QCOMPARE(rig.bus.opens, 2);

    // A silent "AD": one frame, nothing handed over, the port closed.
    rig.bus.written.clear();
    fields.clear();
    QCOMPARE(reader.readMain(BaudRate::B9600), SettingsReader::Outcome::Silent);
    QCOMPARE(rig.bus.requests(), asBytes({"03AD"}));
    QVERIFY(fields.isEmpty());
    QVERIFY(!rig.bus.isOpen());

    // Not run while the port is taken.
    auto lease = rig.session.open();
    QCOMPARE(reader.readMain(BaudRate::B9600), SettingsReader::Outcome::NotRun);
}

void TestCore::liveReadingReportsEachSet()
{
    Rig rig;
    FixedClock clock;
    rig.bus.answer = [](const QByteArray &a, const QByteArray &r,
                        const QString &) -> std::optional<QByteArray> {
        if (a == "03" && r == "RP1")
            return std::nullopt; // given up: the set goes on with an empty value
        static const QHash<QByteArray, QByteArray> values{
            {"RP0", "+12.50"}, {"RT0", "+21.3"}, {"RP1", "+2.25"}, {"RT1", "+22.0"}};
        return values.value(r);
    };
    LiveReading live(rig.session, clock);
    struct Sets : SampleSink {
        bool sample(const Sample &sample) override
        {
            for (const TransmitterSample &one : sample.transmitters)
                sets.append(readingSetOf(one, sample.time));
            return true;
        }
        QList<ReadingSet> sets;
    } sink;
    QList<ReadingSet> &sets = sink.sets;
    live.sinks().add(&sink);
    QStringList steps;
    QCOMPARE(live.take(describedTransmitter(addr(4), BaudRate::B9600, "KVT580", "2", "kPa"),
                       [&](const QString &code, const Reply &) { steps << code; }),
             LiveReading::Outcome::Taken);
    QCOMPARE(steps, (QStringList{"RP0", "RT0", "RP1", "RT1"}));
    QCOMPARE(rig.bus.requests(), asBytes({"04RP0", "04RT0", "04RP1", "04RT1"}));
    QCOMPARE(sets.size(), 1);
    const ReadingSet &set = sets[0];
    QCOMPARE(set.address.number(), 4);
    QCOMPARE(set.family, ModelFamily::Temperature);
    QCOMPARE(set.time, clock.when);
    QStringList shown;
    for (const LiveColumn &c : liveColumns(set))
        shown << c.name + "=" + c.text + c.unit;
    QCOMPARE(shown, (QStringList{"P1=+12.50kPa", "T1=+21.3℃", "P2=+2.25kPa", "T2=+22.0℃",
                                 "P1-P2=10.25kPa"}));

    // One pressure channel: P1 only.
    QCOMPARE(live.take(describedTransmitter(addr(4), BaudRate::B9600, "KVQ21", "1", "MPa")),
             LiveReading::Outcome::Taken);
    QCOMPARE(sets.size(), 2);
    QCOMPARE(sets[1].readings.size(), 1);
    QCOMPARE(sets[1].readings[0].channel, Channel::P1);
    QVERIFY(!sets[1].difference);

    // A request given up reads empty and the set is still reported.
    rig.prompt.answers = {FailureChoice::Ignore};
    QCOMPARE(live.take(describedTransmitter(addr(3), BaudRate::B9600, "KVQ21", "2", "kPa")),
             LiveReading::Outcome::Taken);
    QCOMPARE(sets.size(), 3);
    QCOMPARE(sets[2].readings[1].received, QString());
    QCOMPARE(sets[2].readings[1].value, std::nullopt);
    const QList<LiveColumn> columns = liveColumns(sets[2]);
    QCOMPARE(columns.size(), 3);
    QCOMPARE(columns[2].name, QString("P1-P2"));
    QCOMPARE(columns[2].text, QString());

    // The program ending stops the set unreported; a sink taken off hears nothing.
    rig.prompt.answers = {FailureChoice::Abort};
    QCOMPARE(live.take(describedTransmitter(addr(3), BaudRate::B9600, "KVQ21", "2", "kPa")),
             LiveReading::Outcome::Ended);
    QCOMPARE(sets.size(), 3);
    rig.exit.calls = 0;
    live.sinks().remove(&sink);
    QCOMPARE(live.take(describedTransmitter(addr(4), BaudRate::B9600, "KVQ21", "1", "MPa")),
             LiveReading::Outcome::Taken);
    QCOMPARE(sets.size(), 3);
}

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
