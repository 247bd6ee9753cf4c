#pragma once

#include "foundtransmitter.h"
#include "linksession.h"
#include "values.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One pass of the bus scan: the line speed and the reply time-out used while probing at it.
struct SearchPass {
    int baud;
    LineSettings line; // 19200,n,8,1 …
    int waitTime;      // ms; 2400 baud is probed with 140, not the 150 used elsewhere
    BaudRate rate;
};

// The passes in scan order, 19200 down to 1200: only the first two in a fast search.
QList<SearchPass> searchPasses(bool fast);

// Outcome of a scan.
struct ScanResult {
    enum Code {
        Done = 0,             // every pass ran
        Stopped = 1,          // a stop was requested
        BadKeyInfo = 2,       // a found transmitter gave a bad type word: the program must end
        PortFailed = 3,       // the port could not be opened; what was found so far stays
        DuplicateAddress = 4, // an address answered at a second rate: the scan ended there
        Ended = 5,            // the program ended (at a prompt, or while the scan ran)
    };
    Code code = Done;
    QString text;      // BadKeyInfo: the message to show
    PortStatus port;   // PortFailed: why
    bool lost = false; // PortFailed: the port had been open and failed under a request
};

// Callbacks of a scan. Any may be left empty.
struct ScanObserver {
    // Asked before each probe; a window handles its events here (the stop button's click).
    std::function<bool()> stopRequested;
    std::function<void(const SearchPass &pass, BusAddress address)> probing;
    // A transmitter answered the probe; `online` counts every answer of this scan.
    std::function<void(BusAddress address, int online)> answered;
    // Its details have been read.
    std::function<void(const FoundTransmitter &transmitter)> found;
};

// Reads the details of a transmitter that answered "AD" at `rate` ("TY", "ID", "DH", "UT",
// "VR", "DP"), inside the caller's lease at the session's reply time-out. Stops at a bad type
// word, where a request ends the program, or where the port fails under a request; `out` then
// holds what was read before (nothing where the port failed).
enum class RowRead { Done, BadKeyInfo, Ended, PortFailed };
RowRead readFoundTransmitter(LinkSession &session, BusAddress address, BaudRate rate,
                             FoundTransmitter &out);

// What probing a transmitter's rate found.
struct RateProbe {
    std::optional<BaudRate> rate;   // the rate it answered "AD" at; nullopt: none
    QString answer;                 // its answer to "AD"
    std::optional<PortStatus> port; // the port could not be opened, or failed under a probe
    bool lost = false;              // port: it had been open and failed under a probe
    bool ended = false;             // the program ended during a probe
};

// Finds the rate a transmitter answers at, as the search probes: "AD" at each of the search's
// rates, fastest first, each with the search's time-out for that rate. Inside the caller's lease
// (the line speed switched under it) or under a lease of its own; a port that fails under a
// probe of its own lease is opened once more and the probe repeated, as the search does. A line
// whose speed a serial server fixes is asked once. The session's reply time-out is left at the
// last rate probed.
RateProbe probeRate(LinkSession &session, BusAddress address);

// The message for a transmitter whose type word is bad.
QString badKeyInfoText();

// The bus search: probes every address at each rate with "AD", reads the details of each
// transmitter that answers ("TY", "ID", "DH", "UT", "VR", "DP"). The port is opened once per
// pass and closed on every way out.
class BusScanner
{
public:
    BusScanner(LinkSession &session, ScanObserver observer);

    ScanResult scan(bool fast);
    int online() const { return m_online; }
    // What the scan found so far, in address order, as the patrol and the sinks take
    // transmitters; one whose details ended the scan (a bad type word, the program's end) is
    // there with what was read of it.
    const QList<FoundTransmitter> &found() const { return m_found; }

private:
    bool readTransmitter(BusAddress address, const SearchPass &pass, ScanResult &result);
    bool holds(BusAddress address) const;
    void keep(const FoundTransmitter &t);

    LinkSession &m_session;
    ScanObserver m_observer;
    QList<FoundTransmitter> m_found;
    int m_online = 0;
};
