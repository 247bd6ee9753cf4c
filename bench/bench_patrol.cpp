// dialtrace on a bus of 32 transmitters at 19200 baud, the simulator pacing every character at
// the line's speed. Figures, each against a limit from the same run:
//   one patrol sample of all 32 against the wire time of its frames (10 bits per character,
//   which the simulator spends on requests and replies alike, so the figure cannot fall
//   below 1);
//   the same sample against the wire time plus the time the serial library spent opening and
//   closing the port, which the sample does once per transmitter: each opening takes the
//   library's lock file, written and synced to disk, milliseconds where the lock directory is
//   not in memory. The figure shows dialtrace's own cost above the line and the library;
//   resident memory after a search of that bus against a bare Qt window in the same process.
#include "benchwindow.h"
#include "bussearch.h"
#include "clock.h"
#include "commandset.h"
#include "filecommands.h"
#include "filedialogs.h"
#include "patrolpanel.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace
{

double wireMs(const QList<WireEntry> &log)
{
    double ms = 0;
    for (const WireEntry &e : log)
        ms += (e.request.size() + e.reply.size()) * 10000.0 / e.baud;
    return ms;
}

// From a reply's last character to the next request's first, on the bus's clock (whole
// milliseconds, so a mean): within one transmitter (between its requests) and from one
// transmitter to the next (the port is closed and opened again in between).
std::pair<double, double> turnaroundMs(const QList<WireEntry> &log)
{
    double within = 0, across = 0;
    int withinCount = 0, acrossCount = 0;
    for (qsizetype i = 1; i < log.size(); ++i) {
        const double c = 10000.0 / log[i].baud;
        const double replyEnd = log[i - 1].elapsedMs + log[i - 1].reply.size() * c;
        const double requestStart = log[i].elapsedMs - log[i].request.size() * c;
        if (log[i].request.mid(1, 2) == log[i - 1].request.mid(1, 2)) {
            within += requestStart - replyEnd;
            ++withinCount;
        } else {
            across += requestStart - replyEnd;
            ++acrossCount;
        }
    }
    return {withinCount ? within / withinCount : 0, acrossCount ? across / acrossCount : 0};
}

// The port as dialtrace drives it, keeping the time spent in opening and closing it.
class TimedOpenings : public SerialLink
{
public:
    explicit TimedOpenings(SerialLink &inner) : in(inner) {}
    double openingMs = 0;

    void setCommPort(int number) override { in.setCommPort(number); }
    int commPort() const override { return in.commPort(); }
    PortStatus setLine(const LineSettings &line) override { return in.setLine(line); }
    LineSettings line() const override { return in.line(); }
    PortStatus open() override
    {
        QElapsedTimer clock;
        clock.start();
        const PortStatus status = in.open();
        openingMs += clock.nsecsElapsed() / 1e6;
        return status;
    }
    void close() override
    {
        QElapsedTimer clock;
        clock.start();
        in.close();
        openingMs += clock.nsecsElapsed() / 1e6;
    }
    bool isOpen() const override { return in.isOpen(); }
    bool discardBuffers() override { return in.discardBuffers(); }
    bool output(const QByteArray &bytes) override { return in.output(bytes); }
    std::optional<QByteArray> input() override { return in.input(); }
    WaitResult waitForInput(int ms) override { return in.waitForInput(ms); }

private:
    SerialLink &in;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The yardstick: a plain window with a line of Chinese text, shown.
    long bareKiB = 0;
    {
        QMainWindow bare;
        auto *label = new QLabel(QStringLiteral("变送器巡检"), &bare);
        bare.setCentralWidget(label);
        bare.show();
        QApplication::processEvents();
        bareKiB = residentKiB();
    }

    BusSimulator sim;
    const int count = 32;
    for (int a = 1; a <= count; ++a) {
        TransmitterConfig t;
        t.address = a;
        t.baud = 19200;
        t.identity = QStringLiteral("P%1").arg(a, 5, 10, QLatin1Char('0'));
        t.rp0 = QStringLiteral("+0.%1").arg(a * 7 % 1000, 3, 10, QLatin1Char('0'));
        t.typeWord = QStringLiteral("Q21_0110"); // two pressure channels
        t.rp1 = QStringLiteral("+0.100");
        sim.addTransmitter(t);
    }
    sim.setTransferTimeEmulation(true);
    if (!startBus(sim)) return 1;

    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = sim.devicePath();
    SerialPortAdapter adapter([&settings](int n) { return settings.devicePathFor(n); });
    TimedOpenings port(adapter);
    QuietBoxes boxes;
    FlagExit exit;
    MainWindow window(port, boxes, exit, settings);
    window.show();
    window.load();

    const ScanResult found = window.busSearch().ScanBus(true);
    QApplication::processEvents();
    if (found.code != ScanResult::Done || window.state().OnlineCount != count || boxes.count) {
        std::fprintf(stderr, "search found %d of %d transmitters\n", window.state().OnlineCount,
                     count);
        return 1;
    }
    const long afterSearchKiB = residentKiB();

    // A patrol of all 32, one sample.
    QTemporaryDir dir;
    auto *panel = window.findChild<PatrolPanel *>();
    auto *files = window.findChild<FileCommands *>();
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
    sim.clearLog();
    clock.time = clock.time.addSecs(1);
    port.openingMs = 0;
    QElapsedTimer wall;
    wall.start();
    panel->clockStep();
    const double sampleMs = wall.nsecsElapsed() / 1e6;
    const QList<WireEntry> sample = sim.log();
    if (sample.size() != 2 * count || boxes.count) {
        std::fprintf(stderr, "the sample sent %lld requests\n",
                     static_cast<long long>(sample.size()));
        return 1;
    }
    const double sampleWire = wireMs(sample);

    const double openingMs = port.openingMs;

    std::printf("  # patrol sample of %d: %.1f ms, wire %.1f ms, opening and closing the port "
                "%.1f ms; RSS bare window %ld KiB, after search %ld KiB\n",
                count, sampleMs, sampleWire, openingMs, bareKiB, afterSearchKiB);
    const auto [within, across] = turnaroundMs(sample);
    std::printf(
        "  # from a reply to the next request: %.2f ms within a transmitter, %.2f ms to the "
        "next one (its port opening included)\n",
        within, across);
    report("patrol_sample_32_vs_wire_time", sampleMs / sampleWire, 1.25, Floor::Physical);
    report("patrol_sample_32_vs_wire_and_port_openings", sampleMs / (sampleWire + openingMs), 1.10,
           Floor::Physical);
    report("rss_after_search_vs_bare_window", double(afterSearchKiB) / bareKiB, 2.0);
    window.ui().Timer3->stop();
    return 0;
}
