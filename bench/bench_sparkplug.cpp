// The patrol as a Sparkplug B edge node on a real broker: 32 simulated transmitters at 19200
// baud (replies paced at the line's speed), one sample a second, through the command-line
// patrol's own bus session and sinks, with a mosquitto of the benchmark's own and a subscriber
// that takes every message. The node stays connected throughout; the ticks alternate, Sparkplug
// off, on, off, on … (SECONDS on ticks, default 120 as a full run; pass fewer for a quick look),
// and the record file is written on every tick, as a real patrol does. Figures:
//   samples lost: DDATA the subscriber never received, per transmitter and sample (limit 0);
//   99th percentile of the delay from the end of a sample's bus reads to the subscriber's
//   receipt of its DDATA, against 50 ms (a target, not a ratio of two timings);
//   sample cycle wall time (bus reads and every sink) with Sparkplug on against off: the median
//   of the ratios of each on tick to the off tick before it.
// How the limits were chosen: the cycle is some 385 ms of bus reads and the node's share of it
// well under 1 ms, so the ratio lies near 1.00. Taken as off and on phases of a minute each, the
// ratio of the phases followed the machine's load and spread from 1.00 to 1.02 between runs on
// the 2-core build machine with other builds running; alternate pairs of ticks spread from 0.93
// to 1.05 within a run while their median stayed within 1.000 … 1.004: the limit 1.02 stands
// above that. The delay's p99 stays some 1 to 5 ms with the benchmark's broker set to
// send at once (set_tcp_nodelay); without that, most runs there had a p99 of 45 to 49 ms,
// the broker holding messages for the subscriber's delayed acknowledgement.
// Usage: bench_sparkplug [SECONDS]
#include "benchsupport.h"
#include "mqttsinks.h"
#include "patrolbench.h"
#include "recordfile.h"
#include "sparkplug_b.pb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

using namespace std::chrono;
using namespace std::chrono_literals;

using namespace patrolbench;

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantor"));
    QCoreApplication::setApplicationName(QStringLiteral("dialtrace-cli"));
    const int onSeconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 120;

    Rig rig;
    if (!rig.setUp(home.filePath(QStringLiteral("broker")), QStringLiteral("spBv1.0/#"))) return 1;
    TestBroker &broker = *rig.broker;
    TestSubscriber &subscriber = *rig.subscriber;
    BusSession &bus = *rig.bus;
    const SamplePlan &plan = rig.plan;

    auto say = [](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    RecordSink record(home.filePath(QStringLiteral("record.txt")), QStringLiteral("GBK"),
                      QStringLiteral("www.vantor-sensor.cn"), say);
    auto made = makeSparkplugSink(benchRequest(broker), QStringLiteral("bench/edge"), say);
    auto *edge = std::get_if<std::unique_ptr<SampleSink>>(&made);
    if (!edge || !record.prepare()) return 1;
    const QDateTime start = QDateTime::currentDateTime();
    record.begin(plan, start);
    (*edge)->begin(plan, start);

    std::vector<double> cycleOn, cycleOff, pairRatios;
    double offBefore = 0; // the off tick just before, 0 when it was skipped
    std::map<qint64, steady_clock::time_point> readsDone; // sample time → end of its reads
    std::vector<double> sinkTimes;
    int published = 0;
    int failedTransmitters = 0;
    int skipped = 0;
    Acquisition acquisition(bus.session());
    const int total = 2 * onSeconds;
    const auto t0 = steady_clock::now();
    for (int tick = 1; tick <= total; ++tick) {
        const auto due = t0 + seconds(tick);
        if (steady_clock::now() > due) {
            ++skipped; // the previous cycle outlasted the interval
            offBefore = 0;
            continue;
        }
        std::this_thread::sleep_until(due);
        // Ticks alternate off, on, off, on …: each on tick is compared with the off tick just
        // before it, so a change of the machine's load falls on both alike.
        const bool on = tick % 2 == 0;
        const auto begin = steady_clock::now();
        const QDateTime when = QDateTime::currentDateTime();
        const Sample readings = *acquisition.sample(plan, when);
        const auto reads = steady_clock::now();
        if (on) {
            readsDone[when.toMSecsSinceEpoch()] = reads;
            (*edge)->sample(readings);
            sinkTimes.push_back(duration<double, std::milli>(steady_clock::now() - reads).count());
            // A transmitter that missed every request is a DDEATH, not data.
            for (const TransmitterSample &one : readings.transmitters) {
                const bool answered =
                    std::any_of(one.readings.begin(), one.readings.end(),
                                [](const ChannelReading &r) { return !r.received.isEmpty(); });
                answered ? ++published : ++failedTransmitters;
            }
        }
        record.sample(readings);
        const double ms = duration<double, std::milli>(steady_clock::now() - begin).count();
        (on ? cycleOn : cycleOff).push_back(ms);
        if (on && offBefore > 0) pairRatios.push_back(ms / offBefore);
        offBefore = on ? 0 : ms;
    }
    (*edge)->end(QDateTime::currentDateTime());
    record.end(QDateTime::currentDateTime());

    // DDATA and the DBIRTH of a transmitter that answers again both carry a sample.
    auto samplesOf = [](const std::vector<TestSubscriber::Message> &messages) {
        std::set<std::pair<QByteArray, std::uint64_t>> seen;
        for (const auto &m : messages) {
            if (!m.topic.contains("/DDATA/") && !m.topic.contains("/DBIRTH/")) continue;
            org::eclipse::tahu::protobuf::Payload p;
            if (!p.ParseFromArray(m.payload.constData(), int(m.payload.size()))) continue;
            if (p.metrics_size() > 0) seen.insert({m.topic.split('/').value(4), p.timestamp()});
        }
        return seen;
    };
    subscriber.waitFor(
        [&](const auto &m) {
            int n = 0;
            for (const auto &[device, time] : samplesOf(m))
                n += readsDone.count(qint64(time));
            return n >= published;
        },
        15s);
    std::vector<double> delays;
    int received = 0;
    std::set<std::pair<QByteArray, std::uint64_t>> unique;
    for (const auto &m : subscriber.messages()) {
        if (!m.topic.contains("/DDATA/")) continue;
        org::eclipse::tahu::protobuf::Payload p;
        if (!p.ParseFromArray(m.payload.constData(), int(m.payload.size()))) continue;
        const auto it = readsDone.find(qint64(p.timestamp()));
        if (it == readsDone.end()) continue;
        ++received;
        unique.insert({m.topic.split('/').value(4), p.timestamp()});
        delays.push_back(duration<double, std::milli>(m.at - it->second).count());
    }
    int delivered = 0;
    for (const auto &[device, time] : samplesOf(subscriber.messages()))
        delivered += readsDone.count(qint64(time));
    const int lost = published - delivered;

    std::printf(
        "# %d transmitters at %d baud, %d ticks with Sparkplug alternating with %d without; "
        "%d device samples published, %d DDATA received (%d repeated), %d missed reads, "
        "%d ticks skipped\n",
        transmitters, baud, onSeconds, onSeconds, published, received,
        received - int(unique.size()), failedTransmitters, skipped);
    if (!printCycles("Sparkplug", cycleOn, cycleOff, pairRatios)) return 1;
    std::printf("# handing a sample to the node's queue: mean %.2f ms, p99 %.2f ms\n",
                mean(sinkTimes), percentile(sinkTimes, 0.99));
    std::printf("# publish delay after the sample: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0));
    std::printf("sparkplug samples lost: %d (limit 0)%s\n", lost, lost == 0 ? "" : "  EXCEEDED");
    report("sparkplug publish delay p99 / 50 ms", percentile(delays, 0.99) / 50.0, 1.0);
    report("sparkplug sample cycle on / off", median(pairRatios), 1.02);
    return 0;
}
