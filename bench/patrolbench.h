#pragma once

// What the publishing benchmarks share: 32 simulated transmitters at 19200 baud (replies paced
// at the line's speed), a mosquitto of the benchmark's own with a subscriber that takes every
// message, the command-line patrol's bus session and its plan of the 32, and the statistics.

#include "acquisition.h"
#include "benchsupport.h"
#include "bussession.h"
#include "bussimulator.h"
#include "commandset.h"
#include "mqttsinks.h"
#include "samplesinks.h"
#include "testbroker.h"
#include "transmitterinfo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace patrolbench
{

inline constexpr int transmitters = 32;
inline constexpr int baud = 19200;
inline constexpr BaudRate rate = BaudRate::B19200;

inline double mean(const std::vector<double> &v)
{
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The sample cycle with the output against without, and the ratios of the alternating pairs of
// ticks (off, then on); false when no pair was taken.
inline bool printCycles(const char *output, const std::vector<double> &on,
                        const std::vector<double> &off, const std::vector<double> &pairs)
{
    std::printf("# sample cycle: median %.1f ms with %s, %.1f ms without (mean %.1f / %.1f, "
                "p99 %.1f / %.1f ms)\n",
                median(on), output, median(off), mean(on), mean(off), percentile(on, 0.99),
                percentile(off, 0.99));
    if (pairs.empty()) {
        std::fprintf(stderr, "no pair of ticks was taken\n");
        return false;
    }
    const auto [low, high] = std::minmax_element(pairs.begin(), pairs.end());
    std::printf("# %zu pairs of ticks (off, on): ratios %.3f … %.3f\n", pairs.size(), *low, *high);
    return true;
}

// The benchmark's broker, no login, the default queue.
inline MqttSinkRequest benchRequest(TestBroker &broker)
{
    MqttSinkRequest request;
    request.url = broker.url(QStringLiteral("bench"));
    return request;
}

struct Rig {
    BusSimulator sim;
    std::unique_ptr<TestBroker> broker;
    std::unique_ptr<TestSubscriber> subscriber;
    CliIo io{stdout, stderr, false};
    std::unique_ptr<BusSession> bus;
    SamplePlan plan;

    // Starts the bus, the broker in `folder` and a subscriber to `filter`, and plans the patrol;
    // false with the reason on standard error.
    bool setUp(const QString &folder, const QString &filter)
    {
        using namespace std::chrono_literals;
        QString error;
        if (!sim.start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
            return false;
        }
        sim.setTransferTimeEmulation(true);
        for (int a = 1; a <= transmitters; ++a) {
            TransmitterConfig t;
            t.address = a;
            t.baud = baud;
            t.typeWord = QStringLiteral("Q21_0100"); // one channel
            t.rp0 = QStringLiteral("+0.%1").arg(a, 3, 10, QLatin1Char('0'));
            t.motion = Motion::Sine;
            t.amplitude = 0.2;
            sim.addTransmitter(t);
        }
        // The broker sends each message at once, as the node does: Nagle's wait for the
        // subscriber's delayed acknowledgement (some 40 ms) is the rig's, not the patrol's.
        broker = std::make_unique<TestBroker>(folder,
                                              QStringList{QStringLiteral("set_tcp_nodelay true")});
        if (!broker->start(&error)) {
            std::fprintf(stderr, "broker: %s\n", qPrintable(error));
            return false;
        }
        subscriber = std::make_unique<TestSubscriber>(
            broker->port(), QStringLiteral("bench-consumer"), filter, false);
        if (!subscriber->waitSubscribed(5s)) {
            std::fprintf(stderr, "subscriber did not connect\n");
            return false;
        }
        PortSpec port;
        port.name = port.devicePath = sim.devicePath();
        bus = std::make_unique<BusSession>(port, io);
        plan.intervalSeconds = 1;
        plan.intervalText =
            intervalText(QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1"));
        for (int a = 1; a <= transmitters; ++a) {
            std::optional<FoundTransmitter> t;
            // A loaded machine may miss a reply while the plan is made; the run itself counts
            // every miss as an empty reading.
            int status = ExitNoAnswer;
            for (int attempt = 0; attempt < 3 && status != ExitDone; ++attempt)
                status = findTransmitter(*bus, *BusAddress::fromNumber(a), rate, t);
            if (status != ExitDone) {
                std::fprintf(stderr, "transmitter %02d did not answer\n", a);
                return false;
            }
            plan.transmitters << *t;
        }
        bus->session().setReplyTimeout(planTimeout(plan.transmitters));
        return true;
    }
};

} // namespace patrolbench
