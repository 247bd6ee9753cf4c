/*
 * Searches the bus for transmitters and prints what was found, as text lines or as a JSON array.
 * Callbacks handed to the scanner keep a few locals current while it runs: the pass counter for
 * the progress line, and the last address that answered for the messages after the scan. The
 * scan's result code then selects the message and the exit status, and the transmitters found are
 * printed whatever that code was.
 */
#include "busscanner.h"
#include "commands.h"
#include "commandset.h"
#include "jsontext.h"
#include "transmitterinfo.h"
#include "transtable.h"

namespace
{
JsonObject searchObject(const FoundTransmitter &t)
{
    // The "line" member comes from the same searchListLine() as the plain listing, so both outputs
    // carry the same text.
    return JsonObject()
        .text(QStringLiteral("address"), t.address.text())
        .text(QStringLiteral("identity"), t.identity)
        .text(QStringLiteral("model"), t.model)
        .text(QStringLiteral("kind"), t.pressureKind)
        .number(QStringLiteral("baud"), bitsPerSecond(t.rate))
        .text(QStringLiteral("range"), t.fullScale)
        .text(QStringLiteral("unit"), t.unit)
        .text(QStringLiteral("signal"), t.signal)
        .text(QStringLiteral("version"), t.version)
        .text(QStringLiteral("line"), searchListLine(t));
}
} // namespace

int runSearch(const CommandContext &c)
{
    const auto port = c.port();
    if (!port) return ExitUsage;
    const bool fast = c.has(QStringLiteral("fast"));
    const int passes = fast ? 2 : 5;

    // The window's search itself: the core's scanner, with progress instead of status panels.
    BusSession bus(*port, c.io);
    if (!c.capture(bus)) return ExitUsage;
    int pass = 0;
    int lastRate = 0;
    QString lastAnswered;
    ScanObserver observer;
    if (c.io.errIsTerminal())
        observer.probing = [&](const SearchPass &p, BusAddress address) {
            // A pass is counted when the rate changes, not per address. Since lastRate starts at
            // 0, probes at 9600, 9600 and 4800 baud show passes 1, 1 and 2.
            if (p.baud != lastRate) ++pass;
            lastRate = p.baud;
            c.io.progress(QStringLiteral("pass %1/%2  %3 baud  address %4")
                              .arg(pass)
                              .arg(passes)
                              .arg(p.baud)
                              .arg(address.text()));
        };
    observer.answered = [&](BusAddress address, int) { lastAnswered = address.text(); };
    BusScanner scanner(bus.session(), observer);
    const ScanResult result = scanner.scan(fast);
    c.io.clearProgress();

    int status = ExitDone;
    switch (result.code) {
    case ScanResult::Done:
    case ScanResult::Stopped:
    case ScanResult::Ended:
        break;
    case ScanResult::DuplicateAddress:
        // Unlike the two failure cases below, this leaves the status at ExitDone.
        c.io.report(QStringLiteral("地址重复: address %1 answers at a second rate; the search "
                                   "ends here")
                        .arg(lastAnswered));
        break;
    case ScanResult::BadKeyInfo:
        c.io.report(QStringLiteral("address %1: %2").arg(lastAnswered, result.text));
        status = ExitNoAnswer;
        break;
    case ScanResult::PortFailed:
        if (result.lost)
            bus.reportPortLost(result.port.message);
        else
            bus.reportPortFault(result.port);
        status = ExitPortFailed;
        break;
    }

    QList<JsonObject> objects;
    QString lines;
    for (const FoundTransmitter &t : scanner.found()) {
        objects << searchObject(t);
        lines += searchListLine(t) + QLatin1Char('\n');
    }
    c.io.out(c.has(QStringLiteral("json")) ? jsonArray(objects) : lines);
    // Bus failures only replace ExitDone; a more specific status such as ExitPortFailed is kept.
    if (status == ExitDone && bus.failures() > 0) status = ExitNoAnswer;
    return status;
}
