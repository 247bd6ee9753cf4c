#pragma once

#include "commandset.h"
#include "linksession.h"
#include "values.h"

#include <QString>

#include <functional>
#include <optional>

enum class TrimEnd { Zero, Full }; // "ZF", "FF"

// Called with each reply of a multi-request operation as it arrives: the request's code
// ("L1", "CV" …) and its reply.
using StepObserver = std::function<void(const QString &code, const Reply &reply)>;

// A line speed change: the rate's request, then (after the switch) the read at the new rate.
struct BaudChange {
    Reply reply;            // the last reply
    bool confirmed = false; // both replies named the new rate's code
};

// Requests to one transmitter. Each operation works inside the caller's lease when one is
// held, otherwise it opens the port for its own length (a port that cannot be opened gives
// the status PortFault with the reason in Reply::port). Every write takes checked values.
// Multi-request operations go on after a request that was given up (as the windows do) and
// stop when the program ends; their Reply is the worst status met, with the last data.
class TransmitterClient
{
public:
    TransmitterClient(LinkSession &session, BusAddress address);

    BusAddress address() const { return m_address; }
    LinkSession &session() { return m_session; }

    Reply read(ReadCode code);

    // "LC" (when a pattern is given), "L1" … "L5", "CV", then "DS" (when given).
    Reply writeLimits(const LimitSet &limits, std::optional<LimitPattern> pattern,
                      const Hysteresis &hysteresis, std::optional<SubDisplay> subDisplay,
                      const StepObserver &each = {});
    // "OL" then "OH".
    Reply writeRange(const RangeEnds &range, const StepObserver &each = {});
    Reply writeTrim(TrimEnd end, TrimCounts counts);
    // Gives the transmitter a new address ("$01AD07"); the reply is not examined: a
    // transmitter that took the address answers from the new one. The client moves with it.
    Reply moveTo(BusAddress newAddress);
    // Sends the rate code with a one-second time-out, then retunes the port, lets the
    // transmitter switch (200 ms, still) and reads "BD" at the new rate. Needs the port
    // free: it opens it twice, retuning in between. `each` hears both replies as they arrive.
    BaudChange setBaud(BaudRate rate, const StepObserver &each = {});
    // "SZ", then a second with events handled while the transmitter settles. `sent` hears the
    // reply before that second, so a caller can mark its change before events run.
    Reply zero(const StepObserver &sent = {});
    Reply store();            // "WU": "OK" when stored
    Reply restoreFactory();   // "LD"
    Reply writeFactoryArea(); // "WF"

private:
    Reply single(const QString &code, const QString &argument = {});
    // A request that changes the transmitter, recorded in the session's audit trail around it.
    Reply change(const QString &code, const QString &argument = {},
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    Reply singleChange(const QString &code, const QString &argument = {});
    // Requests that change the transmitter, in one opening of the port, recorded in the trail
    // together before the first goes out; the operation stops where the program ends.
    Reply changes(const QList<std::pair<QString, QString>> &steps, const StepObserver &each);

    LinkSession &m_session;
    BusAddress m_address;
};

// A request typed by hand (the service test window's): sent as it is on the open port and
// recorded in the session's audit trail as a raw request; `address` is the address as typed.
Reply sendRawRequest(LinkSession &session, const QString &address, const QString &request,
                     double timeoutMs);

// An operation that stops here: the program ended, or the request was refused unsent.
inline bool stopsOperation(const Reply &reply)
{
    return reply.ended() || reply.status == Reply::Status::Refused;
}

// Did a "BD" reply name this rate's code?
bool baudConfirmed(const QString &reply, int code);

// Folds a step's reply into an operation's: the worse status wins, the data is the latest.
void foldReply(Reply &total, const Reply &step);
