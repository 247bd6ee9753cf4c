#pragma once

#include "linksession.h"
#include "transmitterclient.h"
#include "values.h"

#include <QString>

#include <functional>
#include <optional>

// Reply time-out for a baud rate after a selection or a baud change ("2400" gets 150 here,
// while the search probes it with 140); nullopt for a text that is no listed rate.
std::optional<int> selectedWaitTime(const QString &baud);

// The end values of the analog output signal and their unit.
struct SignalEnds {
    QString low, high, unit;
};
std::optional<SignalEnds> signalEndsFor(const QString &signal);

// A range value ("OL", "OH") read as a single-precision number and written with the layout
// "+#" + numLayout + ";-#" + numLayout. Empty when the reply is no number.
QString rangeText(const QString &reply, const QString &numLayout);

// Reads a transmitter's settings back, handing over each field as its reply arrives (the
// reply's data, or the empty text for a request given up).
class SettingsReader
{
public:
    enum class Outcome {
        Done,       // every field read (given-up requests hand over the empty text)
        Silent,     // no answer to "AD": the port is closed, nothing else was asked
        PortFailed, // the port could not be opened (portStatus() says why)
        Ended,      // the program ended at a prompt
        NotRun,     // the port is in another operation's hands
    };
    using FieldObserver = std::function<void(ReadCode code, const QString &data)>;

    SettingsReader(LinkSession &session, BusAddress address, FieldObserver field);

    // Tunes the port to `rate` (when given) with the selected time-out, pauses 100 ms handling
    // events, then reads as readMainNow() does.
    Outcome readMain(std::optional<BaudRate> rate);
    // "AD", "BD", (200 ms still) "OL", "OH" in one opening of the port, as it is tuned now.
    Outcome readMainNow();
    // The limits of the pressure models in an opening of their own: "L1" … "L5", "DS", "CV",
    // "LC".
    Outcome readLimits();

    PortStatus portStatus() const { return m_portStatus; }

private:
    // Asks and hands the field over; false when the program ended.
    bool field(ReadCode code);

    LinkSession &m_session;
    BusAddress m_address;
    FieldObserver m_field;
    PortStatus m_portStatus;
};
