// The bus monitor listens without changing the patrol's pace. dialtrace patrols 32 simulated
// transmitters at 19200 baud (every character paced at the line's speed); samples are taken in
// turn with the monitor closed and open (closed, open, open, closed, …, so a drift of the
// machine falls on both alike). Figures:
//   the median sample with the monitor open against the median with it closed;
//   the same for the closed samples against themselves (the first of each pair of closed ones
//   against the second): the figure's own spread, which the limit of the first must stand above.
#include "benchwindow.h"
#include "bussearch.h"
#include "clock.h"
#include "commandset.h"
#include "filecommands.h"
#include "filedialogs.h"
#include "patrolpanel.h"
#include "toolsmenu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    BusSimulator sim;
    const int count = 32;
    for (int a = 1; a <= count; ++a) {
        TransmitterConfig t;
        t.address = a;
        t.baud = 19200;
        t.rp0 = QStringLiteral("+0.%1").arg(a * 7 % 1000, 3, 10, QLatin1Char('0'));
        t.typeWord = QStringLiteral("Q21_0110"); // two pressure channels
        t.rp1 = QStringLiteral("+0.100");
        sim.addTransmitter(t);
    }
    sim.setTransferTimeEmulation(true);
    if (!startBus(sim)) return 1;
    WindowOnBus rig(sim);
    MainWindow &window = rig.window;
    window.show();
    window.load();
    const ScanResult found = window.busSearch().ScanBus(true);
    QApplication::processEvents();
    if (found.code != ScanResult::Done || window.state().OnlineCount != count || rig.boxes.count) {
        std::fprintf(stderr, "search found %d of %d transmitters\n", window.state().OnlineCount,
                     count);
        return 1;
    }

    QTemporaryDir dir;
    auto *panel = window.findChild<PatrolPanel *>();
    auto *files = window.findChild<FileCommands *>();
    auto *tools = window.findChild<ToolsMenu *>();
    HandClock clock;
    FixedFile dialogs(dir.filePath(QStringLiteral("record.txt")));
    panel->setClock(&clock);
    files->setFileDialogs(&dialogs);
    files->chooseRecordFile();
    for (int a = 1; a <= count; ++a) {
        // As the channel dialog takes the row, at the rate the search found it at.
        FoundTransmitter t = rowTransmitter(window.state().TransTable, *BusAddress::fromNumber(a));
        t.rate = BaudRate::B19200;
        panel->ChanSel().entry(a) = {t};
    }
    window.ui().Timer1->stop();
    window.ui().cmdcaiyang->setEnabled(true);
    window.releaseActionBusy();
    window.ui().cmdcaiyang->click();
    window.ui().Timer1->stop(); // the live reading would share the line
    if (!panel->running()) {
        std::fprintf(stderr, "the patrol did not start\n");
        return 1;
    }

    // One sample of all 32, its time in milliseconds; the monitor opened before and closed after
    // when asked, so each open sample is heard by a fresh window as a user would open it.
    int rowsSeen = 0;
    int repeated = 0; // samples taken again: a reply missed on a loaded machine adds a retry
    const auto sample = [&](bool monitorOpen) {
        for (;;) {
            if (monitorOpen) tools->openBusMonitor();
            QApplication::processEvents();
            sim.clearLog();
            clock.time = clock.time.addSecs(1);
            QElapsedTimer wall;
            wall.start();
            panel->clockStep();
            const double ms = wall.nsecsElapsed() / 1e6;
            if (monitorOpen) {
                rowsSeen = tools->busMonitor()->model().rowCount();
                tools->closeBusMonitor();
            }
            if (rig.boxes.count) return -1.0;
            if (sim.log().size() == 2 * count) return ms;
            // A retry's time-out is not the monitor's doing: that sample is taken again.
            if (++repeated > 8) {
                std::fprintf(stderr, "a sample sent %lld requests\n",
                             static_cast<long long>(sim.log().size()));
                return -1.0;
            }
        }
    };

    sample(false); // the first sample warms the caches; it is not counted
    const int rounds = 12;
    std::vector<double> closed, open, closedFirst, closedSecond;
    for (int i = 0; i < rounds; ++i) {
        // closed, open, open, closed: each kind as often first as second
        const double a = sample(false);
        const double b = sample(true);
        const double c = sample(true);
        const double d = sample(false);
        if (a < 0 || b < 0 || c < 0 || d < 0) return 1;
        closed.insert(closed.end(), {a, d});
        open.insert(open.end(), {b, c});
        closedFirst.push_back(a);
        closedSecond.push_back(d);
    }
    if (rowsSeen != 4 * count) {
        std::fprintf(stderr, "the monitor showed %d frames of %d\n", rowsSeen, 4 * count);
        return 1;
    }
    window.ui().Timer3->stop();

    const double closedMs = median(closed);
    const double openMs = median(open);
    const double spread = std::max(median(closedFirst) / median(closedSecond),
                                   median(closedSecond) / median(closedFirst));
    std::printf("  # patrol sample of %d: %.1f ms with the monitor closed, %.1f ms open "
                "(medians of %d each); spread of the closed ones %.3f; %d taken again after a "
                "retry\n",
                count, closedMs, openMs, 2 * rounds, spread, repeated);
    report("monitor_open_vs_closed_patrol_sample", openMs / closedMs, 1.02);
    report("monitor_closed_spread", spread, 1.02);
    return 0;
}
