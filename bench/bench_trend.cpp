// The live trend costs the live reading nothing measurable: polling cycles of a two-channel
// pressure transmitter at 9600 baud, the simulator pacing every character at the line's speed,
// with the events between cycles handled as the event loop would, the trend window closed and
// then open. Figure: the cycles' time with the trend open against closed, the median of the
// ratios of five pairs of rounds run alternately (closed, open, closed, open …), so a
// disturbance of a busy machine falls on one pair and not on the figure. On the 2-core build
// machine, busy with other builds, two runs gave pair ratios of 1.004 … 1.017 and 0.982 … 1.002
// (medians 1.006 and 0.999): the limit 1.02 stands above that spread, and below what a trend
// that cost the reading anything noticeable would add.
#include "benchwindow.h"
#include "bussearch.h"
#include "selection.h"
#include "toolsmenu.h"
#include "trendwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    BusSimulator sim;
    TransmitterConfig t;
    t.address = 1;
    t.baud = 9600;
    t.rp0 = QStringLiteral("+12.500");
    t.typeWord = QStringLiteral("Q21_0110"); // two pressure channels
    t.rp1 = QStringLiteral("+2.250");
    sim.addTransmitter(t);
    sim.setTransferTimeEmulation(true);
    if (!startBus(sim)) return 1;
    WindowOnBus bus(sim);
    MainWindow &window = bus.window;
    QuietBoxes &boxes = bus.boxes;
    window.show();
    window.load();
    window.busSearch().ScanBus(true);
    QApplication::processEvents();
    if (window.state().OnlineCount != 1 || boxes.count) {
        std::fprintf(stderr, "the search did not find the transmitter\n");
        return 1;
    }
    window.selectEntry(0);
    window.ui().Timer1->stop(); // the cycles are driven below
    auto *tools = window.findChild<ToolsMenu *>();
    int sets = 0;
    QObject::connect(&window.selection(), &Selection::readingsTaken, [&] { ++sets; });

    const int cycles = 40;
    auto round = [&] {
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < cycles; ++i) {
            window.selection().pollTick();
            QApplication::processEvents(); // redraws, repaints, timers
        }
        return wall.nsecsElapsed() / 1e6;
    };
    round(); // warm up the port and the caches
    std::vector<double> closed, open, ratios;
    for (int r = 0; r < 5; ++r) {
        if (tools->trendWindow()) tools->trendWindow()->close();
        QApplication::processEvents();
        closed.push_back(round());
        tools->openTrend();
        QApplication::processEvents();
        open.push_back(round());
        ratios.push_back(open.back() / closed.back());
    }
    const qsizetype plotted = tools->trendWindow() ? tools->trendWindow()->buffer().size() : 0;
    if (sets < 11 * cycles || plotted != cycles || boxes.count) {
        std::fprintf(stderr, "readings went missing: %d sets, %lld plotted, %d boxes\n", sets,
                     static_cast<long long>(plotted), boxes.count);
        return 1;
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  # %d polling cycles, medians of 5 pairs: trend closed %.1f ms, open %.1f ms; "
                "pair ratios %.4f … %.4f\n",
                cycles, median(closed), median(open), *low, *high);
    report("live_reading_trend_open_vs_closed", median(ratios), 1.02);
    return 0;
}
