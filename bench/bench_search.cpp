// Speed of the bus search against the simulated bus, printed as "name: ratio (limit …)":
//  - a fast search of an empty bus against its time-outs, 99 × 40 + 99 × 50 ms;
//  - the user-interface thread's CPU time against the wall time of that search;
//  - a fast search of a bus full of 19200-baud transmitters, with the simulator spending every
//    character's time at the line's speed, against the wire time of the same frames plus the
//    time-outs
//    of the probes nobody answered;
//  - the empty-bus fast search against the plainest peer, a Python script with pyserial that
//    sends the same probes with the same time-outs on the same kind of pty (only where
//    python3-serial is installed): the median of the ratios of five pairs run alternately.
//    Both wait the same 198 time-outs, so the ratio lies near 1.00 and its spread is that of two
//    wall times of about 9 s. With other builds running, the pairs spread from 0.999 to 1.014
//    (median 1.001): the limit 1.02 stands above that spread, so only a real slowdown of some
//    180 ms per search exceeds it.
// "--window-search" runs only the window's empty-bus search, once, for a profiler.
#include "benchwindow.h"
#include "bussearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace
{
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
    WindowOnBus bus(sim);
    MainWindow &window = bus.window;
    window.load();
    // Shown, as the user has it: the status bar's address panel is painted at every probe.
    window.show();
    QApplication::processEvents();
    sim.clearLog();

    QElapsedTimer wall;
    const double cpu0 = threadCpuMs();
    wall.start();
    const ScanResult result = window.busSearch().ScanBus(true);
    run.wallMs = wall.nsecsElapsed() / 1e6;
    run.cpuMs = threadCpuMs() - cpu0;
    run.log = sim.log();
    run.ok = result.code == ScanResult::Done && bus.boxes.count == 0 && !bus.exit.ended();
    return run;
}

// What each probe costs beyond its time-out: the mean gap between consecutive requests of a
// pass less the pass's time-out, from the bus's own log.
double overheadPerProbeMs(const QList<WireEntry> &log)
{
    double sum = 0;
    int gaps = 0;
    for (qsizetype i = 1; i < log.size(); ++i) {
        if (log[i].baud != log[i - 1].baud) continue;
        sum += log[i].elapsedMs - log[i - 1].elapsedMs - (log[i].baud == 19200 ? 40 : 50);
        ++gaps;
    }
    return gaps ? sum / gaps : 0;
}

// The Python that has pyserial: the system's own first, where python3-serial installs it.
QString pythonWithSerial()
{
    for (const QString &python : {QStringLiteral("/usr/bin/python3"),
                                  QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
        if (python.isEmpty()) continue;
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import serial")});
        if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return python;
    }
    return {};
}

// The script's own measure of its search, from its first probe to its last time-out.
std::optional<double> scriptSearchMs(const QString &python, BusSimulator &sim, double &overheadMs)
{
    sim.clearLog();
    QProcess script;
    script.start(python, {QStringLiteral(SEARCH_SCRIPT), sim.devicePath()});
    if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit ||
        script.exitCode() != 0) {
        std::fprintf(stderr, "search script failed: %s\n",
                     script.readAllStandardError().constData());
        return std::nullopt;
    }
    if (!sim.waitForRequests(2 * 99, 1000) || sim.log().size() != 2 * 99) {
        std::fprintf(stderr, "search script sent %lld requests\n",
                     static_cast<long long>(sim.log().size()));
        return std::nullopt;
    }
    overheadMs = overheadPerProbeMs(sim.log());
    for (const QByteArray &line : script.readAllStandardOutput().split('\n'))
        if (line.startsWith("elapsed_ms ")) return line.mid(11).toDouble();
    return std::nullopt;
}

// The window's fast search of an empty bus, with every probe in its log; nullopt after saying
// what went wrong.
std::optional<Run> emptyBusSearch(BusSimulator &sim)
{
    Run run = fastSearch(sim);
    // On a busy machine the bus may log the last probe after the search has ended.
    if (sim.waitForRequests(2 * 99, 1000)) run.log = sim.log();
    if (!run.ok || run.log.size() != 2 * 99) {
        std::fprintf(stderr, "empty-bus search went wrong (%lld requests)\n",
                     static_cast<long long>(run.log.size()));
        return std::nullopt;
    }
    return run;
}

// "--window-search": one empty-bus fast search by the window and nothing else, for a profiler
// (callgrind, perf) to count what the window does per probe; its figures are printed as notes.
int windowSearchOnly()
{
    BusSimulator sim;
    if (!startBus(sim)) return 1;
    const std::optional<Run> found = emptyBusSearch(sim);
    if (!found) return 1;
    const Run &run = *found;
    std::printf("  # empty-bus fast search by the window: %.0f ms, CPU %.1f ms, per probe beyond "
                "its time-out %.2f ms\n",
                run.wallMs, run.cpuMs, overheadPerProbeMs(run.log));
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--window-search")))
        return windowSearchOnly();

    {
        BusSimulator sim;
        if (!startBus(sim)) return 1;
        // Taken in pairs with the script's, alternately, so a busy moment of the machine falls
        // on one pair: the empty-bus figure is the median of the window's runs, the comparison
        // the median of the pairs' ratios.
        const QString python = pythonWithSerial();
        const int pairs = python.isEmpty() ? 3 : 5;
        std::vector<Run> runs;
        std::vector<double> ratios;
        std::vector<double> scriptOverheads;
        for (int pair = 0; pair < pairs; ++pair) {
            const std::optional<Run> run = emptyBusSearch(sim);
            if (!run) return 1;
            runs.push_back(*run);
            if (python.isEmpty()) continue;
            double overheadMs = 0;
            const auto ms = scriptSearchMs(python, sim, overheadMs);
            if (!ms) return 1;
            ratios.push_back(run->wallMs / *ms);
            scriptOverheads.push_back(overheadMs);
        }
        std::vector<double> walls;
        for (const Run &run : runs)
            walls.push_back(run.wallMs);
        const double medianWall = median(walls);
        const Run &empty =
            *std::min_element(runs.begin(), runs.end(), [&](const Run &a, const Run &b) {
                return std::abs(a.wallMs - medianWall) < std::abs(b.wallMs - medianWall);
            });
        const double timeouts = 99 * 40 + 99 * 50;
        std::printf("fast search, empty bus: %.0f ms (median of %d), time-outs %.0f ms\n",
                    empty.wallMs, pairs, timeouts);
        report("fast search empty bus, wall / time-outs", empty.wallMs / timeouts, 1.03,
               Floor::Physical);
        report("fast search empty bus, CPU / wall", empty.cpuMs / empty.wallMs, 0.05);
        if (python.isEmpty()) {
            std::printf("  # no Python with pyserial (python3-serial): the script's figure is "
                        "left out\n");
        } else {
            const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
            std::printf(
                "  # empty-bus fast search: dialtrace %.0f ms; per probe beyond its time-out: "
                "dialtrace %.2f ms, script %.2f ms; pair ratios %.3f to %.3f\n",
                empty.wallMs, overheadPerProbeMs(empty.log), median(scriptOverheads), *low, *high);
            report("fast search empty bus, dialtrace / pyserial script", median(ratios), 1.02);
        }
    }

    {
        BusSimulator sim;
        if (!startBus(sim)) return 1;
        const int found = 60;
        for (int a = 1; a <= found; ++a) {
            TransmitterConfig t;
            t.address = a;
            t.baud = 19200;
            t.identity = QStringLiteral("S%1").arg(a, 5, 10, QLatin1Char('0'));
            sim.addTransmitter(t);
        }
        sim.setTransferTimeEmulation(true);
        Run full = fastSearch(sim);
        // Seven requests per transmitter found, one probe per other address and baud; the
        // bus may log the last ones after the search has ended.
        if (sim.waitForRequests(7 * found + (99 - found) + 99, 1000)) full.log = sim.log();
        if (!full.ok) {
            std::fprintf(stderr, "search of the full bus went wrong\n");
            return 1;
        }
        // What the line itself costs: every character of an answered request and its reply
        // at 10 bits, and the time-out of each probe that nobody answered (its clock starts
        // when the request is handed to the driver, so the request's own wire time runs
        // inside it).
        double wire = 0;
        double waits = 0;
        for (const WireEntry &e : full.log) {
            if (e.reply.isEmpty())
                waits += e.baud == 19200 ? 40 : 50;
            else
                wire += (e.request.size() + e.reply.size()) * 10000.0 / e.baud;
        }
        std::printf("fast search, %d transmitters at 19200: %.0f ms, %lld frames, wire %.0f ms "
                    "+ time-outs %.0f ms\n",
                    found, full.wallMs, static_cast<long long>(full.log.size()), wire, waits);
        report("fast search 60 transmitters at 19200, wall / (wire + time-outs)",
               full.wallMs / (wire + waits), 1.10, Floor::Physical);
    }
    return 0;
}
