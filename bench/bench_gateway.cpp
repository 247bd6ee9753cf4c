// dialtrace-cli serve's poller and gateway on the simulator at 19200 baud, every character
// paced at the line's speed both ways. Figures, each against a limit from the same run:
//   one poll cycle of 8 answering transmitters against the wire time of its frames (the
//   simulator answers at once, so the wire time is the floor);
//   the poll rate of those 8 alone against the same 8 with a 9th on the list that never
//   answers (the dead one's retries may cost at most a tenth of the rate);
//   2000 Modbus requests a second against the rate 4 clients at once get from the cache, and
//   their 99th percentile latency against 5 ms;
//   the bus poll rate without Modbus load against the rate under that load.
#include "benchsupport.h"
#include "busconnection.h"
#include "buspoller.h"
#include "bussimulator.h"
#include "frame.h"
#include "modbusgateway.h"
#include "readingcache.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <modbus/modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace std::chrono;

namespace
{

// Counts the answered polls; their samples go to the cache, the poller's sink.
class Counting : public PollEvents
{
public:
    explicit Counting(ReadingCache &cache) : m_cache(cache) {}
    void answered(BusAddress, const QStringList &, bool) override { ++samples; }
    void pollFailed(BusAddress a, bool checksum, milliseconds) override
    {
        m_cache.pollFailed(a.number(), checksum);
    }
    void portLost(const PortStatus &) override { ++portFaults; }
    void portBack() override {}
    int samples = 0;
    int portFaults = 0;

private:
    ReadingCache &m_cache;
};

struct Run {
    double seconds = 0;
    int samples = 0;
    double wireMs = 0;
};

double wireMs(const QList<WireEntry> &log)
{
    double ms = 0;
    for (const WireEntry &e : log)
        ms += (e.request.size() + e.reply.size()) * 10000.0 / e.baud;
    return ms;
}

// Polls `count` transmitters (1 … 8 answer, any beyond never do) for `window` after their
// rates were found; `during` runs alongside.
Run poll(BusSimulator &sim, int count, milliseconds window,
         const std::function<void(ReadingCache &)> &during = {})
{
    // Built as serve builds its bus.
    LinkOptions linkOptions;
    linkOptions.lowLatency = true;
    RetryPolicy policy(0);
    FlagExit exit;
    Pacer pacer;
    BusConnection bus(portLink(sim.devicePath(), linkOptions), policy, exit, pacer);
    LinkSession &session = bus.session();
    Clock clock;
    QList<int> numbers;
    QList<BusAddress> addresses;
    for (int a = 1; a <= count; ++a) {
        numbers << a;
        addresses << *BusAddress::fromNumber(a);
    }
    ReadingCache cache(numbers, seconds(10), pacer);
    Counting observer(cache);
    BusPoller poller(session, clock, observer, addresses);
    poller.sinks().add(&cache);
    poller.start();
    // One cycle first, so that every answering transmitter has values in the cache.
    while (observer.samples < std::min(count, 8))
        poller.step();
    std::atomic<bool> loaded{false};
    std::thread load;
    if (during) {
        load = std::thread([&] {
            loaded = true;
            during(cache);
        });
        while (!loaded)
            std::this_thread::yield();
    }
    sim.clearLog();
    const int before = observer.samples;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < window.count())
        poller.step();
    Run run{timer.nsecsElapsed() / 1e9, observer.samples - before, wireMs(sim.log())};
    if (load.joinable()) load.join();
    return run;
}

// The simulator's own turnaround: a bare request on the raw line, the reply read to its CR, less
// the two frames' wire time; the mean over `count` exchanges, in ms.
double simulatorTurnaroundMs(const BusSimulator &sim, int count)
{
    const int fd = ::open(sim.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) return 0;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B19200);
    tcsetattr(fd, TCSANOW, &tio);
    const QByteArray request = buildFrame("$01RP0");
    double total = 0;
    int done = 0;
    for (int i = 0; i < count; ++i) {
        QByteArray reply;
        const auto t0 = steady_clock::now();
        if (::write(fd, request.constData(), request.size()) != request.size()) break;
        while (!reply.endsWith('\r')) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0) break;
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, n);
        }
        if (!reply.endsWith('\r')) break;
        const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
        total += ms - (request.size() + reply.size()) * 10000.0 / 19200;
        ++done;
    }
    ::close(fd);
    return done ? total / done : 0;
}

struct Load {
    double perSecond = 0;
    double p99Ms = 0;
};

// Four clients reading the whole block of a transmitter for `window`, each paced to 550
// requests a second (2200 together) as a control room's pollers would be, not as fast as they
// can: the rate they get shows the gateway keeps up, the bus rate meanwhile what it costs.
Load modbusLoad(ReadingCache &cache, milliseconds window)
{
    ModbusGateway::Options options;
    options.port = QStringLiteral("0");
    ModbusGateway gateway(cache, options);
    if (gateway.start()) return {};
    std::vector<std::vector<double>> latencies(4);
    std::vector<std::thread> clients;
    const auto end = steady_clock::now() + window;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            modbus_t *ctx = modbus_new_tcp("127.0.0.1", gateway.boundPort());
            if (!ctx || modbus_connect(ctx) != 0) return;
            modbus_set_slave(ctx, 1 + c);
            std::uint16_t registers[RegisterCount];
            auto next = steady_clock::now();
            while (steady_clock::now() < end) {
                std::this_thread::sleep_until(next);
                next += microseconds(1'000'000 / 550);
                const auto t0 = steady_clock::now();
                if (modbus_read_input_registers(ctx, 0, RegisterCount, registers) != RegisterCount)
                    break;
                latencies[c].push_back(
                    duration<double, std::milli>(steady_clock::now() - t0).count());
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    for (std::thread &t : clients)
        t.join();
    std::vector<double> all;
    for (const auto &l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    if (all.empty()) return {};
    std::sort(all.begin(), all.end());
    return {all.size() / duration<double>(window).count(), all[all.size() * 99 / 100]};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BusSimulator sim;
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    sim.setTransferTimeEmulation(true);
    for (int a = 1; a <= 8; ++a) {
        TransmitterConfig t;
        t.address = a;
        t.baud = 19200;
        t.typeWord = QStringLiteral("Q21_0110");
        t.rp0 = QStringLiteral("+0.812");
        t.rp1 = QStringLiteral("+0.500");
        sim.addTransmitter(t);
    }

    const double turnaroundMs = simulatorTurnaroundMs(sim, 100);
    const Run alone = poll(sim, 8, seconds(4));
    const Run withDead = poll(sim, 9, seconds(12));
    const Run aloneLong = poll(sim, 8, seconds(12));
    // The loaded and the quiet rate alternately, three times each: the median of each.
    Load load;
    std::vector<double> quiet, loaded;
    for (int i = 0; i < 3; ++i) {
        const Run q = poll(sim, 8, seconds(3));
        quiet.push_back(q.samples / q.seconds);
        const Run l = poll(sim, 8, seconds(3),
                           [&load](ReadingCache &cache) { load = modbusLoad(cache, seconds(3)); });
        loaded.push_back(l.samples / l.seconds);
    }

    const double cycleMs = alone.seconds * 1000 / (alone.samples / 8.0);
    // Two requests (P1, P2) per transmitter, each with the simulator's turnaround.
    const double cycleWireMs = alone.wireMs / (alone.samples / 8.0) + 16 * turnaroundMs;
    std::printf("# simulator turnaround %.2f ms; cycle of 8: %.1f ms, floor %.1f ms; rate alone "
                "%.1f/s, with a dead 9th "
                "%.1f/s; Modbus %.0f requests/s, p99 %.2f ms; rate under load %.1f/s\n",
                turnaroundMs, cycleMs, cycleWireMs, aloneLong.samples / aloneLong.seconds,
                withDead.samples / withDead.seconds, load.perSecond, load.p99Ms, median(loaded));
    report("serve_cycle_8_vs_wire_and_turnaround", cycleMs / cycleWireMs, 1.10, Floor::Physical);
    report("serve_rate_8_alone_vs_with_a_dead_9th",
           (aloneLong.samples / aloneLong.seconds) / (withDead.samples / withDead.seconds),
           1 / 0.90);
    report("modbus_2000_per_s_vs_4_clients", load.perSecond > 0 ? 2000 / load.perSecond : 99, 1.0);
    report("modbus_p99_vs_5_ms", load.p99Ms / 5.0, 1.0);
    report("serve_rate_without_vs_under_modbus_load", median(quiet) / median(loaded), 1 / 0.98);
    return 0;
}
