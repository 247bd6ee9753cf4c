#include "transmitterinfo.h"

#include "busscanner.h"
#include "bussession.h"
#include "commandset.h"
#include "numberformat.h"
#include "settingsreader.h"
#include "values.h"

namespace
{
// The rate the scanner's probe finds, or the exit status with the report made.
int probeFor(BusSession &bus, BusAddress address, BaudRate *rate)
{
    // A port problem is judged before a missing rate, so that a failed port is not reported as a
    // silent address. *rate is written only on the way to ExitDone.
    const RateProbe found = probeRate(bus.session(), address);
    if (found.port) {
        if (found.lost)
            bus.reportPortLost(found.port->message);
        else
            bus.reportPortFault(*found.port);
        return ExitPortFailed;
    }
    if (found.ended) return ExitNoAnswer; // the program never ends at a prompt
    if (!found.rate) {
        bus.io().report(
            QStringLiteral("address %1 answers at none of the five rates").arg(address.text()));
        return ExitNoAnswer;
    }
    *rate = *found.rate;
    return ExitDone;
}
} // namespace

QString badKeyInfoReport()
{
    return QStringLiteral("its type word (TY) is missing or reads OVER: a key piece of its "
                          "information is wrong, so nothing more is done with it");
}

int findRate(BusSession &bus, BusAddress address, std::optional<BaudRate> given, BaudRate *rate)
{
    // A given rate is taken without touching the bus; whether it is right first shows when
    // describeTransmitter asks "AD" at it.
    if (given) {
        *rate = *given;
        return ExitDone;
    }
    return probeFor(bus, address, rate);
}

int findTransmitter(BusSession &bus, BusAddress address, std::optional<BaudRate> givenRate,
                    std::optional<FoundTransmitter> &out)
{
    BaudRate rate = BaudRate::B9600;
    if (const int status = findRate(bus, address, givenRate, &rate); status != ExitDone)
        return status;
    if (!bus.open(rate)) return ExitPortFailed;
    // The details are read after an "AD" at the selected time-out of the rate, as the read-back
    // begins; the probe's answer only said that the rate is right.
    const QString answer = bus.ask(address, QStringLiteral("AD"), selectedTimeoutMs(rate));
    if (!answersAddress(answer, address.text())) {
        bus.close();
        bus.io().report(QStringLiteral("address %1 does not answer at %2 baud")
                            .arg(address.text(), baudText(rate)));
        return ExitNoAnswer;
    }
    // Inside this opening the session waits the selected time-out of `rate`.
    FoundTransmitter found{.address = address, .rate = rate};
    const RowRead read = readFoundTransmitter(bus.session(), address, rate, found);
    bus.close();
    if (read == RowRead::Ended) return ExitNoAnswer; // the program never ends at a prompt
    if (read == RowRead::PortFailed) {
        bus.reportPortLost(QStringLiteral("the connection was lost while address %1 was read")
                               .arg(address.text()));
        return ExitPortFailed;
    }
    if (read == RowRead::BadKeyInfo) {
        bus.io().report(QStringLiteral("address %1: %2").arg(address.text(), badKeyInfoReport()));
        return ExitNoAnswer;
    }
    out = found;
    return ExitDone;
}

int readSettings(BusSession &bus, BusAddress address, std::optional<BaudRate> givenRate,
                 SettingsSnapshot &out)
{
    std::optional<FoundTransmitter> t;
    if (const int status = findTransmitter(bus, address, givenRate, t); status != ExitDone)
        return status;
    const BaudRate rate = t->rate;

    out = {};
    out.baud = bitsPerSecond(rate);
    describeSnapshot(out, *t);

    // The window's read-back proper, at the selected time-out of the rate found, without the
    // window's opening pause.
    const auto read = [&](ReadCode code, const QString &data) {
        noteSettingsField(out, code, data);
    };
    SettingsReader reader(bus.session(), address, read);
    bus.session().tune(rate, TimeoutUse::Selected);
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
        bus.io().report(QStringLiteral("address %1 stopped answering").arg(address.text()));
        return ExitNoAnswer;
    case SettingsReader::Outcome::Ended:
    case SettingsReader::Outcome::NotRun:
        return ExitNoAnswer; // the program never ends at a prompt, and holds the port alone
    }
    return bus.failures() > 0 ? ExitNoAnswer : ExitDone;
}
