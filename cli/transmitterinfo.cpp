#include "transmitterinfo.h"

#include "busscanner.h"
#include "bussession.h"
#include "commandset.h"
#include "numberformat.h"
#include "settingsreader.h"
#include "values.h"

#include <QThread>

int findRate(BusSession &bus, int address, std::optional<int> given, int *baud)
{
    if (given) {
        *baud = *given;
        return ExitDone;
    }
    bool portFailed = false;
    const auto found = bus.probeBaud(address, &portFailed);
    if (portFailed) return ExitPortFailed;
    if (!found) {
        bus.io().report(
            QStringLiteral("address %1 answers at none of the five rates").arg(twoDigits(address)));
        return ExitNoAnswer;
    }
    *baud = *found;
    return ExitDone;
}

int describeTransmitter(BusSession &bus, int a, std::optional<int> givenBaud, TransTable &table,
                        int *baudOut)
{
    int baud = 0;
    if (const int status = findRate(bus, a, givenBaud, &baud); status != ExitDone) return status;
    if (!bus.open(baud)) return ExitPortFailed;
    const QString answer = bus.ask(a, QStringLiteral("AD"), selectedTimeoutMs(baud));
    if (!answersAddress(answer, twoDigits(a))) {
        bus.close();
        bus.io().report(
            QStringLiteral("address %1 does not answer at %2 baud").arg(twoDigits(a)).arg(baud));
        return ExitNoAnswer;
    }
    // Inside this opening the session waits the selected time-out of `baud`.
    const RowRead read =
        readTransmitterRow(bus.session(), *BusAddress::fromNumber(a), answer, baud, table);
    bus.close();
    if (read == RowRead::Ended) return ExitNoAnswer; // the program never ends at a prompt
    if (read == RowRead::BadKeyInfo) {
        bus.io().report(QStringLiteral("address %1: %2").arg(twoDigits(a), badKeyInfoText()));
        return ExitNoAnswer;
    }
    *baudOut = baud;
    return ExitDone;
}

int readSettings(BusSession &bus, int a, std::optional<int> givenBaud, SettingsSnapshot &out)
{
    TransTable table;
    int baud = 0;
    if (const int status = describeTransmitter(bus, a, givenBaud, table, &baud); status != ExitDone)
        return status;
    const int wait = selectedTimeoutMs(baud);

    out = {};
    out.baud = baud;
    out.identity = table.cell(Ident, a);
    out.model = table.cell(Model, a);
    out.numLayout = table.cell(NumLayout, a);
    out.range = table.cell(Range, a);
    out.unit = table.cell(Unit, a);
    out.decimals = table.cell(Decimals, a).toInt();

    // The read-back proper, in its order and with its pause.
    if (!bus.open(baud)) return ExitPortFailed;
    out.address = bus.ask(a, QStringLiteral("AD"), wait);
    if (out.address.isEmpty()) {
        bus.close();
        bus.io().report(QStringLiteral("address %1 stopped answering").arg(twoDigits(a)));
        return ExitNoAnswer;
    }
    const QString bd = bus.ask(a, QStringLiteral("BD"), wait);
    if (const auto code = listPosition(bd, static_cast<int>(baudList().size())))
        out.baud = baudList().at(*code).toInt();
    QThread::msleep(200);
    out.outLow = rangeText(bus.ask(a, QStringLiteral("OL"), wait), out.numLayout);
    out.outHigh = rangeText(bus.ask(a, QStringLiteral("OH"), wait), out.numLayout);
    bus.close();

    if (familyOf(out.model) == ModelFamily::Pressure) {
        out.hasLimits = true;
        if (!bus.open(baud)) return ExitPortFailed;
        for (int i = 0; i < 5; ++i)
            out.limits[i] = bus.ask(a, QStringLiteral("L%1").arg(i + 1), wait);
        out.subDisplay = listPosition(bus.ask(a, QStringLiteral("DS"), wait), 6);
        out.hysteresis = bus.ask(a, QStringLiteral("CV"), wait);
        out.pattern = listPosition(bus.ask(a, QStringLiteral("LC"), wait), 6);
        bus.close();
    }
    return bus.failures() > 0 ? ExitNoAnswer : ExitDone;
}
