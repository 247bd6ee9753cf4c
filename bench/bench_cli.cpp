// Speed of dialtrace-cli's search, printed as "name: ratio (limit …)":
//  - "search --fast" of an empty bus against its time-outs, 99 × 40 + 99 × 50 ms (a physical
//    floor: the median of the command's runs);
//  - the same search against the window's search of the same bus: the median of the ratios of
//    pairs run alternately (command, window, command, window …), so a disturbance of a busy
//    machine falls on one pair and not on the figure.
// How the limits were chosen: both searches wait the same time-outs and differ only in the
// work around them, so the ratio lies near 1.00 and its spread across pairs is that of two
// wall times of about 9 s each. On the 2-core build machine with other developers' builds
// running, the pair ratios spread from 0.990 to 1.010 (median 0.999), and with a build of this
// tree running beside it from 0.987 to 1.035 (median 0.997): the median keeps a disturbed pair
// from deciding, and the limit 1.02 stands above the medians' spread, so only a real slowdown
// of the command (some 2 %, 180 ms per search) exceeds it. Against the time-outs the command's
// single runs spread from 1.009 to 1.054 and their medians were 1.012 and 1.020: the limit 1.04
// stands above those medians (the window's own search figure allows 1.03 with no load).
#include "benchwindow.h"
#include "bussearch.h"
#include "cliapp.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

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
    constexpr int pairs = 5;
    std::vector<double> cli, window, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        cli.push_back(cliSearchMs(sim, ok));
        window.push_back(windowSearchMs(sim, ok));
        ratios.push_back(cli.back() / window.back());
    }
    if (!ok) {
        std::fprintf(stderr, "a search of the empty bus went wrong\n");
        return 1;
    }
    const double timeouts = 99 * 40 + 99 * 50;
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("search --fast, empty bus, medians of %d pairs: %.0f ms; window's search %.0f ms; "
                "time-outs %.0f ms; pair ratios %.4f … %.4f\n",
                pairs, median(cli), median(window), timeouts, *low, *high);
    const auto [fastest, slowest] = std::minmax_element(cli.begin(), cli.end());
    std::printf("search --fast runs / time-outs: %.4f … %.4f\n", *fastest / timeouts,
                *slowest / timeouts);
    report("cli search --fast empty bus, wall / time-outs", median(cli) / timeouts, 1.04,
           Floor::Physical);
    report("cli search --fast empty bus, wall / window's search", median(ratios), 1.02);
    return 0;
}
