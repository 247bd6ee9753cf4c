/*
 * Reads transmitters over the bus. planTransmitter settles once what to ask and under which
 * headings; readSample then follows that plan, opening and closing the port for each transmitter,
 * as their rates can differ.
 */
#include "patrolbus.h"

#include "bussession.h"
#include "commandset.h"
#include "recordfile.h"
#include "transmitterinfo.h"

int planTransmitter(BusSession &bus, int a, std::optional<int> baud, PatrolTransmitter &out)
{
    TransTable table;
    int found = 0;
    if (const int status = describeTransmitter(bus, a, baud, table, &found); status != ExitDone)
        return status;
    // Filled only after success, so on another status `out` is as the caller left it.
    out.address = twoDigits(a);
    out.baud = found;
    out.model = table.cell(Model, a);
    out.channels = table.cell(Channels, a);
    out.unit = table.cell(Unit, a);
    out.commands = readingCommands(out.model, out.channels);
    out.headings = readingHeadings(out.address, out.model, out.channels, out.unit);
    return ExitDone;
}

QList<Reading> readTransmitter(BusSession &bus, const PatrolTransmitter &t, bool *portFailed)
{
    QList<Reading> readings;
    const bool open = bus.open(t.baud);
    *portFailed = *portFailed || !open;
    // Each command needs a heading at the same index. The loop runs even with the port closed, so
    // the columns keep their places.
    for (int i = 0; i < t.commands.size(); ++i) {
        const QString &code = t.commands[i];
        const QString data =
            open ? bus.ask(t.address.toInt(), code, selectedTimeoutMs(t.baud)) : QString();
        readings << Reading{t.headings[i], data,
                            code.startsWith(QLatin1String("RT")) ? temperatureText(data) : data};
    }
    bus.close();
    return readings;
}

QList<QList<Reading>> readSample(BusSession &bus, const PatrolPlan &plan, bool *portFailed)
{
    QList<QList<Reading>> readings;
    for (const PatrolTransmitter &t : plan.transmitters)
        readings << readTransmitter(bus, t, portFailed);
    return readings;
}
