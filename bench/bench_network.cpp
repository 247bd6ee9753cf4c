// A transaction through a serial server on the loopback (ser2net, Telnet COM-PORT-OPTION)
// against the same transaction on the simulator's pty directly. Both lines carry the reply at
// 9600 bit/s (the simulator paces it), as a real bus does; the figure is what the network adds
// to a transaction. The two take turns in blocks, each with the port to itself.
#include "benchsupport.h"
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "routingseriallink.h"
#include "serialportadapter.h"
#include "serialserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// Times `count` transactions on a port opened for the block; false when one fails.
bool timeBlock(SerialLink &port, int count, std::vector<double> &out)
{
    QuietBoxes boxes;
    FlagExit exit;
    port.setLine(LineSettings::transmitter(9600));
    if (!port.open().ok()) return false;
    BoxFailurePrompt linkPrompt(boxes);
    Pacer linkTime;
    Transaction link(port, linkPrompt, exit, linkTime);
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (link.send(toWire(QStringLiteral("$01TY")), 250).textOrEmpty().isEmpty() ||
            boxes.count > 0) {
            port.close();
            return false;
        }
        out.push_back(clock.nsecsElapsed() / 1e3);
    }
    port.close();
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!SerialServer::available()) {
        std::fprintf(stderr, "bench_network: ser2net is not installed\n");
        return 1;
    }
    BusSimulator bus;
    TransmitterConfig transmitter;
    transmitter.address = 1;
    transmitter.baud = 9600;
    bus.addTransmitter(transmitter);
    bus.setTransferTimeEmulation(true);
    QString error;
    SerialServer server;
    if (!bus.start(&error) || !server.start(bus.devicePath(), QStringLiteral("9600n81"), &error)) {
        std::fprintf(stderr, "bench_network: %s\n", qPrintable(error));
        return 1;
    }
    SerialPortAdapter direct([&bus](int) { return bus.devicePath(); });
    const QString url = server.rfc2217Url();
    RoutingSerialLink network([&url](int) { return url; });

    std::vector<double> pty;
    std::vector<double> served;
    for (int block = 0; block < 10; ++block) {
        if (!timeBlock(direct, 20, pty) || !timeBlock(network, 20, served)) {
            std::fprintf(stderr, "bench_network: a transaction failed\n");
            return 1;
        }
    }
    const double ptyMedian = median(pty);
    const double servedMedian = median(served);
    report("transaction_rfc2217_vs_pty", servedMedian / ptyMedian, 1.30);
    std::printf("  # median per transaction at 9600 bit/s: through ser2net %.1f us, pty %.1f us\n",
                servedMedian, ptyMedian);
    return 0;
}
