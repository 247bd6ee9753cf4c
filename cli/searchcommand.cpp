#include "busscanner.h"
#include "commands.h"
#include "commandset.h"
#include "jsontext.h"
#include "transmitterinfo.h"

namespace
{
JsonObject searchObject(const TransTable &t, int a)
{
    return JsonObject()
        .text(QStringLiteral("address"), t.cell(Addr, a))
        .text(QStringLiteral("identity"), t.cell(Ident, a))
        .text(QStringLiteral("model"), t.cell(Model, a))
        .text(QStringLiteral("kind"), t.cell(PressureKind, a))
        .number(QStringLiteral("baud"), t.cell(Baud, a).toInt())
        .text(QStringLiteral("range"), t.cell(Range, a))
        .text(QStringLiteral("unit"), t.cell(Unit, a))
        .text(QStringLiteral("signal"), t.cell(Signal, a))
        .text(QStringLiteral("version"), t.cell(Version, a))
        .text(QStringLiteral("line"), searchListLine(t, a));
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
    TransTable table;
    int pass = 0;
    int lastRate = 0;
    QString lastAnswered;
    ScanObserver observer;
    if (c.io.errIsTerminal())
        observer.probing = [&](const SearchPass &p, BusAddress address) {
            if (p.baud != lastRate) ++pass;
            lastRate = p.baud;
            c.io.progress(QStringLiteral("pass %1/%2  %3 baud  address %4")
                              .arg(pass)
                              .arg(passes)
                              .arg(p.baud)
                              .arg(address.text()));
        };
    observer.answered = [&](BusAddress address, int) { lastAnswered = address.text(); };
    BusScanner scanner(bus.session(), table, observer);
    const ScanResult result = scanner.scan(fast);
    c.io.clearProgress();

    int status = ExitDone;
    switch (result.code) {
    case ScanResult::Done:
    case ScanResult::Stopped:
    case ScanResult::Ended:
        break;
    case ScanResult::DuplicateAddress:
        c.io.report(
            QStringLiteral("duplicate address: address %1 answers at a second rate; the search "
                           "ends here")
                .arg(lastAnswered));
        break;
    case ScanResult::BadKeyInfo:
        c.io.report(QStringLiteral("address %1: %2").arg(lastAnswered, badKeyInfoReport()));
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
    for (int a = TransTable::FirstRow; a <= TransTable::LastRow; ++a) {
        if (!table.occupied(a)) continue;
        objects << searchObject(table, a);
        lines += searchListLine(table, a) + QLatin1Char('\n');
    }
    c.io.out(c.has(QStringLiteral("json")) ? jsonArray(objects) : lines);
    if (status == ExitDone && bus.failures() > 0) status = ExitNoAnswer;
    return status;
}
