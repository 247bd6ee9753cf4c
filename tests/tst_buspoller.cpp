#include "buspoller.h"
#include "coredoubles.h"
#include "testdoubles.h"

#include <QTest>

#include <map>

using namespace std::chrono;

// The poller on a fake bus in virtual time: which request goes out when, at which line speed,
// and what the sinks are told.
namespace
{

struct FakeTransmitter {
    QString settings;            // the line it answers on, "9600,n,8,1"
    QByteArray typeWord;         // "Q21_0110", "T5000111"
    nanoseconds silentFrom{-1};  // silent from this virtual time on (-1: never)
    nanoseconds silentUntil{-1}; // and answers again from this time on (-1: never again)
    QByteArray silentCode{};     // a request it leaves unanswered ("RP1": a dead channel)
    nanoseconds codeBackAt{-1};  // when that request is answered again (-1: never)
};

// A fake bus whose device can vanish: the port then fails at once and cannot be opened.
class VanishingBus : public FakeBus
{
public:
    using FakeBus::FakeBus;
    // Tests flip this between steps. While it is set, opening, writing and waiting fail.
    bool gone = false;
    QList<nanoseconds> openAttempts;
    // Must be set before the first open(), which reads it; the Rig constructor does so.
    VirtualPacer *clock = nullptr;

    PortStatus open() override
    {
        // Logged before the outcome is known, so failed attempts count too.
        openAttempts << clock->now;
        if (gone) return {PortFault::Unavailable, QStringLiteral("no such device"), "fake"};
        return FakeBus::open();
    }
    bool output(const QByteArray &bytes) override { return !gone && FakeBus::output(bytes); }
    // Replies from this address arrive with a checksum off by one.
    QByteArray corruptFrom;
    std::optional<QByteArray> input() override
    {
        // The address is looked for behind one leading character, so the bytes must start at the
        // beginning of a frame. Flipping the lowest bit of the last byte but one turns a '4' into
        // a '5' and leaves address and data readable: the reply arrives, but its checksum does not
        // match.
        std::optional<QByteArray> bytes = FakeBus::input();
        if (bytes && !corruptFrom.isEmpty() && bytes->mid(1, 2) == corruptFrom && bytes->size() > 3)
            (*bytes)[bytes->size() - 2] = (*bytes)[bytes->size() - 2] ^ 1;
        return bytes;
    }
    WaitResult waitForInput(int timeoutMs) override
    {
        return gone ? WaitResult::Failed : FakeBus::waitForInput(timeoutMs);
    }
};

// Port events carry address 0; retryIn and checksum are filled in for "failed" only.
struct Event {
    QString what; // "sample", "failed", "lost", "back"
    int address = 0;
    nanoseconds at{};
    milliseconds retryIn{};
    bool checksum = false;
};

// The poller's events and, as its sink, its samples.
class RecordingObserver : public PollEvents, public SampleSink
{
public:
    explicit RecordingObserver(VirtualPacer &clock) : m_clock(clock) {}
    void answered(BusAddress address, const QStringList &silent, bool checksum) override
    {
        events << Event{
            silent.isEmpty() ? "sample" : "part", address.number(), m_clock.now, {}, checksum};
        if (!silent.isEmpty()) silentChannels << silent;
    }
    bool begin(const SamplePlan &plan, const QDateTime &) override
    {
        QStringList addresses;
        for (const FoundTransmitter &t : plan.transmitters)
            addresses << t.address.text();
        plans << addresses.join(' ');
        return true;
    }
    bool sample(const Sample &sample) override
    {
        for (const TransmitterSample &one : sample.transmitters) {
            sets << readingSetOf(one, sample.time);
            transmitters << one.transmitter;
        }
        return true;
    }
    void pollFailed(BusAddress address, bool checksum, milliseconds retryIn) override
    {
        events << Event{"failed", address.number(), m_clock.now, retryIn, checksum};
    }
    void portLost(const PortStatus &) override { events << Event{"lost", 0, m_clock.now, {}}; }
    void portBack() override { events << Event{"back", 0, m_clock.now, {}}; }

    QList<Event> of(const QString &what, int address = -1) const
    {
        QList<Event> out;
        for (const Event &e : events)
            if (e.what == what && (address < 0 || e.address == address)) out << e;
        return out;
    }
    QList<Event> events;
    QList<ReadingSet> sets;
    QList<FoundTransmitter> transmitters; // of each set
    QStringList plans;                    // the addresses of each begin
    QList<QStringList> silentChannels;    // of each "part" event

private:
    VirtualPacer &m_clock;
};

struct Rig {
    VirtualPacer time;
    VanishingBus bus{time};
    ScriptedPrompt prompt;
    RecordingExit exit;
    Transaction transaction{bus, prompt, exit, time};
    LinkSession session{transaction};
    Clock clock;
    RecordingObserver observer{time};
    std::map<int, FakeTransmitter> transmitters;
    // Every request to an address, with the virtual time it went out.
    std::map<int, QList<std::pair<nanoseconds, QByteArray>>> heard;

    Rig()
    {
        bus.clock = &time;
        bus.answer = [this](const QByteArray &address, const QByteArray &request,
                            const QString &settings) -> std::optional<QByteArray> {
            const int a = address.toInt();
            heard[a].append({time.now, request});
            const auto it = transmitters.find(a);
            if (it == transmitters.end() || settings != it->second.settings) return std::nullopt;
            const FakeTransmitter &t = it->second;
            const bool silent = t.silentFrom.count() >= 0 && time.now >= t.silentFrom &&
                                (t.silentUntil.count() < 0 || time.now < t.silentUntil);
            if (silent) return std::nullopt;
            if (request == t.silentCode && (t.codeBackAt.count() < 0 || time.now < t.codeBackAt))
                return std::nullopt;
            static const std::map<QByteArray, QByteArray> replies{
                {"TY", {}},  {"ID", "000001"},  {"DH", "1.6"},     {"UT", "1"},      {"VR", "2.01"},
                {"DP", "3"}, {"RP0", "+0.812"}, {"RP1", "+0.500"}, {"RT0", "23.46"}, {"RT1", "-4"}};
            const auto r = replies.find(request);
            std::optional<QByteArray> data = request == "AD"   ? address
                                             : request == "TY" ? t.typeWord
                                             : r == replies.end()
                                                 ? std::nullopt
                                                 : std::optional<QByteArray>(r->second);
            // Both frames' time on the wire, ten bits a character.
            if (data)
                time.now += microseconds(10'000'000LL * (request.size() + 6 + data->size() + 6) /
                                         settings.section(',', 0, 0).toInt());
            return data;
        };
    }

    // `end` is a point in virtual time, not a duration. Steps are not cut short, so the clock may
    // finish past it, and the loop ends only because stepping moves the clock on.
    void runUntil(BusPoller &poller, nanoseconds end)
    {
        while (time.now < end)
            poller.step();
    }
    // Requests to `address` other than the first probe, with their times.
    QList<std::pair<nanoseconds, QByteArray>> requestsTo(int address, nanoseconds after) const
    {
        QList<std::pair<nanoseconds, QByteArray>> out;
        if (heard.count(address))
            for (const auto &r : heard.at(address))
                if (r.first > after) out << r;
        return out;
    }
};

// Pass only numbers that fromNumber accepts, as the result is dereferenced directly.
QList<BusAddress> addresses(std::initializer_list<int> numbers)
{
    QList<BusAddress> out;
    for (const int n : numbers)
        out << *BusAddress::fromNumber(n);
    return out;
}

const QString b19200 = QStringLiteral("19200,n,8,1");
const QString b9600 = QStringLiteral("9600,n,8,1");
const QString b2400 = QStringLiteral("2400,n,8,1");

} // namespace

class TestBusPoller : public QObject
{
    Q_OBJECT

private slots:
    void retryIntervals();
    void silentTransmitterIsRetriedOnceAtGrowingIntervals_data();
    void silentTransmitterIsRetriedOnceAtGrowingIntervals();
    void answeringTransmittersKeepTheirTurnsOnOneOpening();
    void backInTheCycleWithinOneRetryInterval();
    void intervalLimitsEachTransmitter();
    void checksumErrorsAreToldApartFromSilence();
    void partAnswerIsAnAnswerAndItsSilentChannelCostsOneAttempt();
    void vanishedPortIsReportedOnceAndReopenedEverySecond();
};

void TestBusPoller::retryIntervals()
{
    // Doubles from 1 s; the step after 8 would be 16 and is held at 10.
    const QList<int> expected{0, 1, 2, 4, 8, 10, 10, 10};
    for (int n = 0; n < expected.size(); ++n)
        QCOMPARE(duration_cast<seconds>(retryInterval(n)).count(), expected[n]);
}

void TestBusPoller::silentTransmitterIsRetriedOnceAtGrowingIntervals_data()
{
    QTest::addColumn<bool>("answeredFirst");
    QTest::addColumn<QList<QString>>("rates"); // the line each retry goes out on
    QTest::newRow("went silent: always at its rate")
        << true << QList<QString>{b2400, b2400, b2400, b2400, b2400, b2400};
    // The fourth retry does use the transmitter's own 2400, but it is silent, so the search moves
    // on to 1200 and wraps round to 19200.
    QTest::newRow("never found: one rate per retry")
        << false
        << QList<QString>{
               b19200, b9600, QStringLiteral("4800,n,8,1"), b2400, QStringLiteral("1200,n,8,1"),
               b19200};
}

void TestBusPoller::silentTransmitterIsRetriedOnceAtGrowingIntervals()
{
    QFETCH(bool, answeredFirst);
    QFETCH(QList<QString>, rates);
    Rig rig;
    rig.transmitters[1] = {b19200, "Q21_0110"};
    rig.transmitters[2] = {b2400, "Q21_0110", answeredFirst ? seconds(2) : nanoseconds(0)};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 2}));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    rig.runUntil(poller, seconds(60));

    // After the first failure: one "AD" per retry, each after the wait the failure named.
    QList<Event> failures = rig.observer.of("failed", 2);
    QVERIFY(failures.size() >= 7);
    const QList<int> waits{1, 2, 4, 8, 10, 10};
    QList<std::pair<nanoseconds, QByteArray>> retries = rig.requestsTo(2, failures[0].at);
    QVERIFY(retries.size() >= waits.size());
    nanoseconds previous = failures[0].at;
    for (int i = 0; i < waits.size(); ++i) {
        QCOMPARE(failures[i].retryIn, milliseconds(seconds(waits[i])));
        QCOMPARE(retries[i].second, QByteArray("AD"));
        const auto late = retries[i].first - previous - seconds(waits[i]);
        // Late at most by the poll of the other transmitter under way when it fell due.
        QVERIFY2(late >= nanoseconds(0) && late < milliseconds(200),
                 qPrintable(QString::number(duration_cast<milliseconds>(late).count())));
        QCOMPARE(failures[i + 1].at - retries[i].first <= milliseconds(300), true);
        previous = failures[i + 1].at;
    }
    // Each retry on its line; the answering transmitter kept its pace on the one opening.
    QList<QString> retryLines;
    const QList<QByteArray> requests = rig.bus.requests();
    for (int k = 0; k < requests.size(); ++k)
        if (requests[k] == "02AD") retryLines << rig.bus.writtenSettings[k];
    QCOMPARE(retryLines.mid(retryLines.size() - retries.size(), rates.size()), rates);
    QVERIFY(rig.observer.of("sample", 1).size() > 100);
    QCOMPARE(rig.bus.opens, 1);
}

void TestBusPoller::answeringTransmittersKeepTheirTurnsOnOneOpening()
{
    Rig rig;
    rig.transmitters[1] = {b19200, "Q21_0110"};
    rig.transmitters[5] = {b2400, "T5000111"};
    rig.transmitters[9] = {b9600, "Q21_0110"};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 5, 9, 30}));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    const qsizetype firstPoll = rig.bus.written.size();
    rig.runUntil(poller, seconds(30));

    // Round robin among those that answer, the dead one's retries between them.
    QList<int> order;
    for (const Event &e : rig.observer.of("sample"))
        order << e.address;
    QVERIFY(order.size() > 60);
    for (int k = 0; k + 2 < order.size(); k += 3)
        QCOMPARE((QList<int>{order[k], order[k + 1], order[k + 2]}), (QList<int>{1, 5, 9}));
    // Each request at its transmitter's rate, the port opened once for the whole run.
    const QList<QByteArray> requests = rig.bus.requests();
    for (qsizetype k = firstPoll; k < requests.size(); ++k) {
        const int a = requests[k].left(2).toInt();
        if (a != 30) QCOMPARE(rig.bus.writtenSettings[k], rig.transmitters[a].settings);
    }
    QCOMPARE(rig.bus.opens, 1);
    QCOMPARE(rig.bus.closes, 0);
    // The temperature model's set has its four channels.
    const ReadingSet &t = rig.observer.sets[1];
    QCOMPARE(t.address.number(), 5);
    QCOMPARE(t.readings.size(), 4);
    QCOMPARE(liveColumns(t).size(), 5);
    QCOMPARE(t.readings[1].received, QStringLiteral("23.46"));
    // Each set is a sample of the transmitter as the poller found it, and the sinks are begun
    // again with each transmitter before its first sample, in the order they first answered.
    QCOMPARE(rig.observer.transmitters[1].rate, BaudRate::B2400);
    QCOMPARE(rig.observer.transmitters[1].model, QString("KVT500"));
    QCOMPARE(rig.observer.plans, (QStringList{"01", "01 05", "01 05 09"}));
}

void TestBusPoller::backInTheCycleWithinOneRetryInterval()
{
    Rig rig;
    rig.transmitters[1] = {b19200, "Q21_0110"};
    rig.transmitters[2] = {b9600, "Q21_0110", seconds(1), seconds(43)};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 2}));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    rig.runUntil(poller, seconds(70));
    const QList<Event> back = rig.observer.of("sample", 2);
    Event firstBack;
    for (const Event &e : back)
        if (e.at > seconds(43)) {
            firstBack = e;
            break;
        }
    QVERIFY(firstBack.at > seconds(43));
    QVERIFY(firstBack.at <= seconds(43) + seconds(10) + milliseconds(300));
    // Polled at the full pace afterwards, no more failures.
    QVERIFY(rig.observer.of("failed", 2).last().at < seconds(43));
    QVERIFY(back.size() > 50);
}

void TestBusPoller::intervalLimitsEachTransmitter()
{
    Rig rig;
    rig.transmitters[1] = {b19200, "Q21_0110"};
    rig.transmitters[2] = {b9600, "T5000111"};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 2}), seconds(2));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    rig.runUntil(poller, seconds(21));
    for (const int a : {1, 2}) {
        const QList<Event> samples = rig.observer.of("sample", a);
        QCOMPARE(samples.size(), 11); // 0, 2, … 20 s
        for (int k = 1; k < samples.size(); ++k) {
            const auto gap = samples[k].at - samples[k - 1].at;
            QVERIFY(gap >= seconds(2) - milliseconds(200) && gap < seconds(2) + milliseconds(200));
        }
    }
}

void TestBusPoller::checksumErrorsAreToldApartFromSilence()
{
    Rig rig;
    rig.transmitters[1] = {b19200, "Q21_0110"};
    rig.transmitters[2] = {b9600, "Q21_0110", seconds(0)};
    rig.transmitters[3] = {b9600, "Q21_0110"};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 2, 3}));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    rig.bus.corruptFrom = "03";
    rig.runUntil(poller, seconds(20));
    const QList<Event> corrupt = rig.observer.of("failed", 3);
    const QList<Event> silent = rig.observer.of("failed", 2);
    QVERIFY(corrupt.size() >= 4 && silent.size() >= 4);
    for (const Event &e : corrupt)
        QVERIFY(e.checksum);
    for (const Event &e : silent)
        QVERIFY(!e.checksum);
    QVERIFY(rig.observer.of("sample", 1).size() > 100);
}

void TestBusPoller::partAnswerIsAnAnswerAndItsSilentChannelCostsOneAttempt()
{
    // 01 answers "RP0" but not "RP1" until 20 s; 02 answers nothing.
    Rig rig;
    rig.transmitters[1] = {b19200,          "Q21_0110", nanoseconds(-1),
                           nanoseconds(-1), "RP1",      seconds(20)};
    rig.transmitters[2] = {b9600, "Q21_0110", seconds(0)};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 2}));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    rig.runUntil(poller, seconds(30));

    // Answers on one channel keep 01 in the cycle: no failure, no retry interval.
    QVERIFY(rig.observer.of("failed", 1).isEmpty());
    const QList<Event> parts = rig.observer.of("part", 1);
    QVERIFY(parts.size() > 20);
    QVERIFY(parts.last().at < seconds(20) + milliseconds(300));
    QCOMPARE(rig.observer.silentChannels.first(), QStringList{"P2"});
    const ReadingSet &part = rig.observer.sets.first();
    QCOMPARE(liveColumns(part).size(), 3);
    QCOMPARE(part.readings[0].received, QStringLiteral("+0.812"));
    QCOMPARE(part.readings[1].received, QString());
    QCOMPARE(part.difference, std::optional<QString>(QString())); // no difference without P2
    // Answering again, it is a full sample.
    const QList<Event> samples = rig.observer.of("sample", 1);
    QVERIFY(!samples.isEmpty() && samples.first().at >= seconds(20));
    QCOMPARE(rig.observer.sets.last().readings[1].received, QStringLiteral("+0.500"));
    // "RP1" gets its four attempts in the first poll only, then one per poll.
    QList<int> perPoll;
    for (const auto &[at, request] : rig.requestsTo(1, nanoseconds(0))) {
        if (at >= seconds(20)) break;
        if (request == "RP0") perPoll << 0;
        if (request == "RP1" && !perPoll.isEmpty()) ++perPoll.last();
    }
    QVERIFY(perPoll.size() > 20);
    QCOMPARE(perPoll.first(), 4);
    QCOMPARE(perPoll.count(1), perPoll.size() - 1);
    // Only the transmitter that answers nothing goes to the retry intervals.
    QVERIFY(rig.observer.of("failed", 2).size() >= 4);
    QVERIFY(rig.observer.of("part", 2).isEmpty());
}

void TestBusPoller::vanishedPortIsReportedOnceAndReopenedEverySecond()
{
    Rig rig;
    rig.transmitters[1] = {b19200, "Q21_0110"};
    rig.transmitters[2] = {b2400, "T5000111"};
    BusPoller poller(rig.session, rig.clock, rig.observer, addresses({1, 2}));
    poller.sinks().add(&rig.observer);
    QVERIFY(poller.start());
    rig.runUntil(poller, seconds(5));
    rig.bus.gone = true;
    const auto goneAt = rig.time.now;
    rig.runUntil(poller, seconds(10) + milliseconds(500));
    QVERIFY(!poller.portOpen());
    rig.bus.gone = false;
    rig.runUntil(poller, seconds(15));

    QCOMPARE(rig.observer.of("lost").size(), 1);
    QCOMPARE(rig.observer.of("back").size(), 1);
    // Opened again every second while gone: 1 start + 1 at once + about one per second.
    QList<nanoseconds> reopen;
    for (const nanoseconds at : rig.bus.openAttempts)
        if (at >= goneAt) reopen << at;
    QVERIFY2(reopen.size() >= 6 && reopen.size() <= 8, qPrintable(QString::number(reopen.size())));
    for (int k = 2; k < reopen.size(); ++k)
        QVERIFY(reopen[k] - reopen[k - 1] >= seconds(1) &&
                reopen[k] - reopen[k - 1] < seconds(1) + milliseconds(250));
    // Readings go on once it is back, and no transmitter was blamed for the port.
    QVERIFY(rig.observer.of("sample", 1).last().at > seconds(11));
    QVERIFY(rig.observer.of("sample", 2).last().at > seconds(11));
    QVERIFY(rig.observer.of("failed").isEmpty());
}

// Runs the private slots without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestBusPoller)
#include "tst_buspoller.moc"
