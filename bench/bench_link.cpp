// Link benchmarks against the simulated bus. Each figure is a ratio to a limit measured in
// the same run, so the machine's speed cancels out:
//   a transaction's round trip against a bare write/read round trip on the same pty, and
//   the process's CPU time against wall time while silent address probes wait out time-outs.
#include "benchsupport.h"
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "frame.h"
#include "serialportadapter.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class IgnoreEverything : public MessageSink
{
public:
    BoxButton ask(const BoxRequest &) override { return Ignore; }
};

class NeverEnds : public ProgramExit
{
public:
    void endNow() override {}
    bool ended() const override { return false; }
};

// The least a round trip can cost: write the frame, poll and read until the CR.
class BareLine
{
public:
    explicit BareLine(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios line{};
        if (m_fd >= 0 && tcgetattr(m_fd, &line) == 0) {
            cfmakeraw(&line);
            cfsetispeed(&line, B9600);
            cfsetospeed(&line, B9600);
            tcsetattr(m_fd, TCSANOW, &line);
        }
    }
    ~BareLine()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    bool roundTrip(const QByteArray &frame)
    {
        tcflush(m_fd, TCIOFLUSH);
        if (::write(m_fd, frame.constData(), frame.size()) != frame.size()) return false;
        char buffer[256];
        QByteArray received;
        while (!received.contains('\r')) {
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, 1000) <= 0) return false;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0) return false;
            received.append(buffer, n);
        }
        return true;
    }

private:
    int m_fd = -1;
};

void report(const char *name, double ratio, double limit, const char *note)
{
    std::printf("%s: %.3f (limit %.2f)%s\n", name, ratio, limit,
                ratio <= limit ? "" : "  EXCEEDED");
    std::printf("  # %s\n", note);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BusSimulator bus;
    TransmitterConfig transmitter;
    transmitter.address = 1;
    transmitter.baud = 9600;
    bus.addTransmitter(transmitter);
    QString error;
    if (!bus.start(&error)) {
        std::fprintf(stderr, "bench_link: %s\n", qPrintable(error));
        return 1;
    }
    IgnoreEverything boxes;
    NeverEnds exit;

    // (a) Round trip of an answered request. Both sides are open on the device at once and
    // take turns in small blocks; medians keep a busy machine's hiccups out of the figure.
    {
        const QByteArray frame = buildFrame("$01TY");
        BareLine line(bus.devicePath());
        SerialPortAdapter port([&bus](int) { return bus.devicePath(); });
        port.setLine(LineSettings::transmitter(9600));
        if (!line.ok() || !port.open().ok()) {
            std::fprintf(stderr, "bench_link: cannot open %s\n", qPrintable(bus.devicePath()));
            return 1;
        }
        BoxFailurePrompt prompt(boxes);
        Pacer pacer;
        Transaction module(port, prompt, exit, pacer);
        std::vector<double> bare;
        std::vector<double> transaction;
        for (int block = 0; block < 40; ++block) {
            for (int i = 0; i < 25; ++i) {
                const double start = monotonicSeconds();
                if (!line.roundTrip(frame)) {
                    std::fprintf(stderr, "bench_link: bare round trip failed\n");
                    return 1;
                }
                bare.push_back(monotonicSeconds() - start);
            }
            for (int i = 0; i < 25; ++i) {
                const double start = monotonicSeconds();
                if (module.send(toWire(QStringLiteral("$01TY")), 250).textOrEmpty().isEmpty()) {
                    std::fprintf(stderr, "bench_link: the transaction failed\n");
                    return 1;
                }
                transaction.push_back(monotonicSeconds() - start);
            }
        }
        const double bareMedian = median(bare);
        const double transactionMedian = median(transaction);
        const QByteArray note =
            QStringLiteral("median per round trip: transaction %1 us, bare %2 us")
                .arg(transactionMedian * 1e6, 0, 'f', 1)
                .arg(bareMedian * 1e6, 0, 'f', 1)
                .toUtf8();
        report("round_trip_transaction_vs_bare", transactionMedian / bareMedian, 1.5,
               note.constData());
    }

    // (b) CPU while waiting out silent address probes.
    {
        SerialPortAdapter port([&bus](int) { return bus.devicePath(); });
        port.setLine(LineSettings::transmitter(9600));
        port.open();
        BoxFailurePrompt prompt(boxes);
        Pacer pacer;
        Transaction module(port, prompt, exit, pacer);
        const double wallStart = monotonicSeconds();
        const double cpuStart = cpuSeconds();
        for (int address = 20; address < 45; ++address)
            module.send(toWire(QStringLiteral("$%1AD").arg(address)), 40).textOrEmpty();
        const double wall = monotonicSeconds() - wallStart;
        const double cpu = cpuSeconds() - cpuStart;
        const QByteArray note = QStringLiteral("%1 ms CPU in %2 ms of 25 silent probes")
                                    .arg(cpu * 1e3, 0, 'f', 1)
                                    .arg(wall * 1e3, 0, 'f', 1)
                                    .toUtf8();
        report("silent_probe_cpu_vs_wall", cpu / wall, 0.05, note.constData());
    }
    return 0;
}
