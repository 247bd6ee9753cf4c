// The audit trail's cost: a limits write (eight requests) to a transmitter on the simulated bus
// at 9600 baud, with the trail (each request line written and synced before the request, its
// outcome after) against the same write without it. Blocks alternate, so a busy machine
// slows both alike; medians keep its hiccups out of the figure.
#include "audittrail.h"
#include "benchsupport.h"
#include "busconnection.h"
#include "bussimulator.h"
#include "pacer.h"
#include "transmitterclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BusSimulator bus;
    TransmitterConfig transmitter;
    transmitter.address = 1;
    transmitter.baud = 9600;
    bus.addTransmitter(transmitter);
    bus.setTransferTimeEmulation(true); // the write's time as on the line
    QString error;
    if (!bus.start(&error)) {
        std::fprintf(stderr, "bench_audit: %s\n", qPrintable(error));
        return 1;
    }
    // Beside the program, on the disk a trail would live on (a temporary folder may be in
    // memory, where a sync costs nothing).
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/audit-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_audit: no scratch folder\n");
        return 1;
    }
    RetryPolicy policy(0);
    FlagExit exit;
    Pacer pacer;
    BusConnection connection(portLink(bus.devicePath(), {}), policy, exit, pacer);
    LinkSession &session = connection.session();
    session.tune(BaudRate::B9600, TimeoutUse::Selected);
    AuditTrail trail(dir.filePath(QStringLiteral("audit.jsonl")), false,
                     QStringLiteral("bench_audit"));
    trail.setReporter([](const AuditFailure &failure) {
        std::fprintf(stderr, "bench_audit: %s: %s\n", qPrintable(failure.path),
                     qPrintable(failure.reason));
    });

    const auto limits = LimitSet::make({"+1.000", "+0.800", "+0.600", "+0.400", "+0.200"}, 3, 1.6);
    const auto hysteresis = Hysteresis::make("+0.010", 3, 1.6);
    TransmitterClient client(session, *BusAddress::fromNumber(1));
    auto write = [&](bool withTrail) {
        session.setAuditTrail(withTrail ? &trail : nullptr);
        QElapsedTimer timer;
        timer.start();
        const Reply reply = client.writeLimits(*limits, ListChoice::fromIndex(2), *hysteresis,
                                               ListChoice::fromIndex(1));
        const double seconds = timer.nsecsElapsed() / 1e9;
        return reply.answered() ? seconds : -1.0;
    };
    std::vector<double> without;
    std::vector<double> with;
    for (int block = 0; block < 12; ++block) {
        for (int i = 0; i < 3; ++i) {
            const double a = write(false);
            const double b = write(true);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "bench_audit: the write was not answered\n");
                return 1;
            }
            without.push_back(a);
            with.push_back(b);
        }
    }
    const double plain = median(without);
    const double audited = median(with);
    report("write_with_trail_vs_without", audited / plain, 1.05);
    std::printf("  # median limits write (8 requests): %.1f ms with the trail, %.1f ms without\n",
                audited * 1e3, plain * 1e3);
    return 0;
}
