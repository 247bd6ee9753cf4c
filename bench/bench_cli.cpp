// Speed of dialtrace-cli's search, printed as "name: ratio (limit …)":
//  - "search --fast" of an empty bus against its time-outs, 99 × 40 + 99 × 50 ms;
//  - the same search against the window's search of the same bus, in the same run.
// Each is the best of three runs, taken in turn, so a passing disturbance of a busy machine
// does not decide the comparison.
#include "benchwindow.h"
#include "bussearch.h"
#include "cliapp.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace
{
// The command as a user runs it, in this process: output to /dev/null, no terminal.
double cliSearchMs(BusSimulator &sim, bool &ok)
{
    std::FILE *null = std::fopen("/dev/null", "w");
    CliIo io(null, null, false);
    sim.clearLog();
    QElapsedTimer wall;
    wall.start();
    const int status =
        runCli({QStringLiteral("dialtrace-cli"), QStringLiteral("search"), QStringLiteral("--port"),
                sim.devicePath(), QStringLiteral("--fast")},
               io);
    const double ms = wall.nsecsElapsed() / 1e6;
    std::fclose(null);
    ok = ok && status == 0 && sim.log().size() == 2 * 99;
    return ms;
}

double windowSearchMs(BusSimulator &sim, bool &ok)
{
    WindowOnBus bus(sim);
    MainWindow &window = bus.window;
    window.load();
    sim.clearLog();
    QElapsedTimer wall;
    wall.start();
    const ScanResult result = window.busSearch().ScanBus(true);
    const double ms = wall.nsecsElapsed() / 1e6;
    ok = ok && result.code == ScanResult::Done && sim.log().size() == 2 * 99;
    return ms;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BusSimulator sim;
    if (!startBus(sim)) return 1;
    bool ok = true;
    double cli = 1e12;
    double window = 1e12;
    for (int round = 0; round < 3; ++round) {
        cli = std::min(cli, cliSearchMs(sim, ok));
        window = std::min(window, windowSearchMs(sim, ok));
    }
    if (!ok) {
        std::fprintf(stderr, "a search of the empty bus went wrong\n");
        return 1;
    }
    const double timeouts = 99 * 40 + 99 * 50;
    std::printf("search --fast, empty bus: %.0f ms; window's search %.0f ms; time-outs %.0f ms\n",
                cli, window, timeouts);
    report("cli search --fast empty bus, wall / time-outs", cli / timeouts, 1.01);
    report("cli search --fast empty bus, wall / window's search", cli / window, 1.00);
    return 0;
}
