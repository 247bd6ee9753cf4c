// Speed of the bus search against the simulated bus, printed as "name: ratio (limit …)":
//  - a fast search of an empty bus against its time-outs, 99 × 40 + 99 × 50 ms;
//  - the user-interface thread's CPU time against the wall time of that search;
//  - a fast search of a bus full of 19200-baud transmitters, with the simulator pacing every
//    reply at the line's speed, against the wire time of the same frames plus the time-outs
//    of the probes nobody answered.
#include "benchsupport.h"
#include "bussearch.h"
#include "bussimulator.h"
#include "mainwindow.h"
#include "serialportadapter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <ctime>

namespace {
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    QList<WireEntry> log;
    bool ok = false;
};

Run fastSearch(BusSimulator &sim)
{
    Run run;
    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = sim.devicePath();
    SerialPortAdapter port([&settings](int n) { return settings.devicePathFor(n); });
    QuietBoxes boxes;
    FlagExit exit;
    MainWindow window(port, boxes, exit, settings);
    window.load();
    sim.clearLog();

    QElapsedTimer wall;
    const double cpu0 = threadCpuMs();
    wall.start();
    const ScanResult result = window.busSearch().ScanBus(true);
    run.wallMs = wall.nsecsElapsed() / 1e6;
    run.cpuMs = threadCpuMs() - cpu0;
    run.log = sim.log();
    run.ok = result.code == ScanResult::Done && boxes.count == 0 && !exit.ended();
    return run;
}

void print(const char *name, double ratio, double limit)
{
    std::printf("%s: %.3f (limit %.2f)%s\n", name, ratio, limit, ratio <= limit ? "" : "  EXCEEDED");
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    {
        BusSimulator sim;
        QString error;
        if (!sim.start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
            return 1;
        }
        const Run empty = fastSearch(sim);
        if (!empty.ok || empty.log.size() != 2 * 99) {
            std::fprintf(stderr, "empty-bus search went wrong (%lld requests)\n",
                         static_cast<long long>(empty.log.size()));
            return 1;
        }
        const double timeouts = 99 * 40 + 99 * 50;
        std::printf("fast search, empty bus: %.0f ms, time-outs %.0f ms\n", empty.wallMs, timeouts);
        print("fast search empty bus, wall / time-outs", empty.wallMs / timeouts, 1.03);
        print("fast search empty bus, CPU / wall", empty.cpuMs / empty.wallMs, 0.05);
    }

    {
        BusSimulator sim;
        QString error;
        if (!sim.start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
            return 1;
        }
        const int found = 60;
        for (int a = 1; a <= found; ++a) {
            TransmitterConfig t;
            t.address = a;
            t.baud = 19200;
            t.identity = QStringLiteral("S%1").arg(a, 5, 10, QLatin1Char('0'));
            sim.addTransmitter(t);
        }
        sim.setTransferTimeEmulation(true);
        const Run full = fastSearch(sim);
        if (!full.ok) {
            std::fprintf(stderr, "search of the full bus went wrong\n");
            return 1;
        }
        // What the line itself costs: every character of request and reply at 10 bits, and
        // the time-out of each probe that nobody answered.
        double wire = 0;
        double waits = 0;
        for (const WireEntry &e : full.log) {
            wire += (e.request.size() + e.reply.size()) * 10000.0 / e.baud;
            if (e.reply.isEmpty())
                waits += e.baud == 19200 ? 40 : 50;
        }
        std::printf("fast search, %d transmitters at 19200: %.0f ms, %lld frames, wire %.0f ms "
                    "+ time-outs %.0f ms\n",
                    found, full.wallMs, static_cast<long long>(full.log.size()), wire, waits);
        print("fast search 60 transmitters at 19200, wall / (wire + time-outs)",
              full.wallMs / (wire + waits), 1.10);
    }
    return 0;
}
