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

    BusSession bus(*port, c.io);
    TransTable table;
    int status = ExitDone;
    for (int p = 0; p < passes && status == ExitDone; ++p) {
        const int baud = ratesFastestFirst().at(p);
        const int wait = searchTimeoutMs(baud);
        if (!bus.open(baud)) {
            status = ExitPortFailed;
            break;
        }
        for (int a = TransTable::FirstRow; a <= TransTable::LastRow; ++a) {
            const QString A = twoDigits(a);
            if (c.io.errIsTerminal())
                c.io.progress(QStringLiteral("pass %1/%2  %3 baud  address %4")
                                  .arg(p + 1)
                                  .arg(passes)
                                  .arg(baud)
                                  .arg(A));
            const QString answer = bus.ask(a, QStringLiteral("AD"), wait);
            if (!answersAddress(answer, A)) continue;
            if (table.occupied(a)) {
                c.io.report(QStringLiteral("地址重复: address %1 answers at %2 and at %3 baud; "
                                           "the search ends here")
                                .arg(A, table.cell(Baud, a))
                                .arg(baud));
                p = passes; // ends the passes as the window's search does
                break;
            }
            if (readTransmitterRow(bus, a, answer, baud, wait, table) == RowRead::BadKeyInfo) {
                c.io.report(QStringLiteral("address %1: %2").arg(A, badKeyInfoText()));
                status = ExitNoAnswer;
                break;
            }
        }
        bus.close();
    }
    c.io.clearProgress();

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
