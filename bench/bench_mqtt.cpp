// The patrol publishing to a real broker: 32 simulated transmitters at 19200 baud (replies paced
// at the line's speed), one sample a second, through the command-line patrol's own bus session
// and sinks, with a mosquitto of the benchmark's own and a subscriber that takes every message.
// The publisher stays connected throughout; the ticks alternate, MQTT off, on, off, on …
// (SECONDS on ticks, default 120), and the record file is written on every tick, as a real
// patrol does. Figures:
//   samples lost: messages the subscriber never received (limit 0);
//   99th percentile of the delay from the end of a sample's bus reads to the subscriber's
//   receipt, against 50 ms (a target, not a ratio of two timings);
//   sample cycle wall time (bus reads and every sink) with MQTT on against off: the median of
//   the ratios of each on tick to the off tick before it.
// How the limits were chosen: the cycle is some 385 ms of bus reads and the publisher's share of
// it well under 1 ms, so the ratio lies near 1.00. Taken as off and on phases of a minute each,
// the ratio of the phases followed the machine's load and spread from 0.98 to 1.01 between runs
// on the 2-core build machine with other builds running; alternate pairs of ticks spread from
// 0.83 to 1.04 within a run while their median stayed at 1.00: the limit 1.02 stands above
// that. The delay's p99 stays some 1 to 5 ms with the benchmark's broker set to
// send at once (set_tcp_nodelay); without that, most runs there had a p99 of 43 to 45 ms,
// the broker holding messages for the subscriber's delayed acknowledgement.
// Usage: bench_mqtt [SECONDS]
#include "benchsupport.h"
#include "mqttsinks.h"
#include "patrolbench.h"
#include "recordfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
    if (!rig.setUp(home.filePath(QStringLiteral("broker")), QStringLiteral("bench/#"))) return 1;
    TestBroker &broker = *rig.broker;
    TestSubscriber &subscriber = *rig.subscriber;
    BusSession &bus = *rig.bus;
    const SamplePlan &plan = rig.plan;

    auto say = [](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    RecordSink record(home.filePath(QStringLiteral("record.txt")), QStringLiteral("GBK"),
                      QStringLiteral("www.vantor-sensor.cn"), say);
    auto made = makeMqttSink(benchRequest(broker), say);
    auto *mqtt = std::get_if<std::unique_ptr<RetainingSink>>(&made);
    if (!mqtt || !record.prepare()) return 1;
    const QDateTime start = QDateTime::currentDateTime();
    record.begin(plan, start);
    (*mqtt)->begin(plan, start);

    std::vector<double> cycleOn, cycleOff, pairRatios;
    double offBefore = 0; // the off tick just before, 0 when it was skipped
    std::map<qint64, steady_clock::time_point> readsDone; // sample time → end of its reads
    std::vector<double> mqttSink;
    int published = 0;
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
            (*mqtt)->sample(readings);
            mqttSink.push_back(duration<double, std::milli>(steady_clock::now() - reads).count());
            published += transmitters;
        }
        record.sample(readings);
        const double ms = duration<double, std::milli>(steady_clock::now() - begin).count();
        (on ? cycleOn : cycleOff).push_back(ms);
        if (on && offBefore > 0) pairRatios.push_back(ms / offBefore);
        offBefore = on ? 0 : ms;
    }
    (*mqtt)->end(QDateTime::currentDateTime());
    record.end(QDateTime::currentDateTime());

    subscriber.waitFor([&](const auto &m) { return int(uniqueSamples(m).size()) >= published; },
                       15s);
    std::vector<double> delays;
    int received = 0;
    for (const auto &m : subscriber.messages()) {
        if (m.topic.endsWith("/status")) continue;
        const qint64 time =
            QDateTime::fromString(
                QJsonDocument::fromJson(m.payload).object().value(u"time").toString(),
                Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        const auto it = readsDone.find(time);
        if (it == readsDone.end()) continue;
        ++received;
        delays.push_back(duration<double, std::milli>(m.at - it->second).count());
    }
    const int unique = int(uniqueSamples(subscriber.messages()).size());
    const int lost = published - unique;

    std::printf("# %d transmitters at %d baud, %d ticks with MQTT alternating with %d without; "
                "%d messages published, %d received (%d repeated), %d ticks skipped\n",
                transmitters, baud, onSeconds, onSeconds, published, received, received - unique,
                skipped);
    if (!printCycles("MQTT", cycleOn, cycleOff, pairRatios)) return 1;
    std::printf("# handing a sample to the MQTT queue: mean %.2f ms, p99 %.2f ms\n", mean(mqttSink),
                percentile(mqttSink, 0.99));
    std::printf("# publish delay after the sample: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0));
    std::printf("mqtt samples lost: %d (limit 0)%s\n", lost, lost == 0 ? "" : "  EXCEEDED");
    report("mqtt publish delay p99 / 50 ms", percentile(delays, 0.99) / 50.0, 1.0);
    report("mqtt sample cycle on / off", median(pairRatios), 1.02);
    return 0;
}
