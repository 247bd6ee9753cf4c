#include "transmitterinfo.h"

#include "busscanner.h"
#include "bussession.h"
#include "commandset.h"
#include "numberformat.h"
#include "settingsreader.h"
#include "values.h"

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
    if (read == RowRead::PortFailed) {
        bus.reportPortLost(
            QStringLiteral("the connection was lost while address %1 was read").arg(twoDigits(a)));
        return ExitPortFailed;
    }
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

    out = {};
    out.baud = baud;
    out.identity = table.cell(Ident, a);
    out.model = table.cell(Model, a);
    out.numLayout = table.cell(NumLayout, a);
    out.range = table.cell(Range, a);
    out.unit = table.cell(Unit, a);
    out.decimals = table.cell(Decimals, a).toInt();

    // The window's read-back proper, at the selected time-out of the rate found, without the
    // window's opening pause.
    const auto read = [&](ReadCode code, const QString &data) {
        switch (code) {
        case ReadCode::AD:
            out.address = data;
            break;
        case ReadCode::BD:
            if (const auto position = listPosition(data, static_cast<int>(baudList().size())))
                out.baud = baudList().at(*position).toInt();
            break;
        case ReadCode::OL:
            out.outLow = rangeText(data, out.numLayout);
            break;
        case ReadCode::OH:
            out.outHigh = rangeText(data, out.numLayout);
            break;
        case ReadCode::L1:
        case ReadCode::L2:
        case ReadCode::L3:
        case ReadCode::L4:
        case ReadCode::L5:
            out.limits[static_cast<int>(code) - static_cast<int>(ReadCode::L1)] = data;
            break;
        case ReadCode::DS:
            out.subDisplay = listPosition(data, 6);
            break;
        case ReadCode::CV:
            out.hysteresis = data;
            break;
        case ReadCode::LC:
            out.pattern = listPosition(data, 6);
            break;
        default:
            break;
        }
    };
    SettingsReader reader(bus.session(), *BusAddress::fromNumber(a), read);
    bus.session().tune(rateOf(baud), TimeoutUse::Selected);
    auto outcome = reader.readMainNow();
    if (outcome == SettingsReader::Outcome::Done && familyOf(out.model) == ModelFamily::Pressure) {
        out.hasLimits = true;
        outcome = reader.readLimits();
    }
    switch (outcome) {
    case SettingsReader::Outcome::Done:
        break;
    case SettingsReader::Outcome::PortFailed:
        bus.reportPortFault(reader.portStatus());
        return ExitPortFailed;
    case SettingsReader::Outcome::Silent:
        bus.io().report(QStringLiteral("address %1 stopped answering").arg(twoDigits(a)));
        return ExitNoAnswer;
    case SettingsReader::Outcome::Ended:
    case SettingsReader::Outcome::NotRun:
        return ExitNoAnswer; // the program never ends at a prompt, and holds the port alone
    }
    return bus.failures() > 0 ? ExitNoAnswer : ExitDone;
}
