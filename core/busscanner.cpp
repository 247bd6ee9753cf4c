/*
 * Finds transmitters by asking "AD" at one line speed after another, either for every address on
 * the bus or for a single known address. Both searches take their speeds and time-outs from the
 * same list of passes, and both repeat a probe once after reopening a port that failed under a
 * lease of their own. A full scan goes on to read the details of each transmitter that answers and
 * keeps them sorted by address; the rate probe stops at the first answer and leaves the reading of
 * details to its caller. The scan's outcome travels back as a result code, with a port status
 * where the port was the cause.
 */
#include "busscanner.h"

#include "commandset.h"
#include "numberformat.h"

#include <QScopeGuard>

QList<SearchPass> searchPasses(bool fast)
{
    QList<SearchPass> passes;
    for (BaudRate rate :
         {BaudRate::B19200, BaudRate::B9600, BaudRate::B4800, BaudRate::B2400, BaudRate::B1200})
        passes.append({bitsPerSecond(rate), lineSettings(rate),
                       static_cast<int>(replyTimeout(rate, TimeoutUse::Search).count()), rate});
    // Keeps 19200 and 9600, the first two of the list, so the order above also decides what a fast
    // search covers.
    if (fast) passes.resize(2);
    return passes;
}

namespace
{
// A port that failed under a request, as the windows and the CLI report a port that cannot be
// used.
PortStatus lostStatus(const QString &what)
{
    return {PortFault::Unavailable, QStringLiteral("the connection was lost ") + what,
            QStringLiteral("MSComm1")};
}
} // namespace

BusScanner::BusScanner(LinkSession &session, ScanObserver observer)
    : m_session(session), m_observer(std::move(observer))
{
}

// Each address is probed once per pass, so a hit during a scan means that it already answered at
// an earlier, faster rate.
bool BusScanner::holds(BusAddress address) const
{
    return std::any_of(m_found.begin(), m_found.end(),
                       [address](const FoundTransmitter &t) { return t.address == address; });
}

// Inserts before the first higher address, which keeps the list ascending although later passes
// may find lower addresses: with 3 and 7 held, 5 goes in before 7. Without a higher one it goes to
// the end.
void BusScanner::keep(const FoundTransmitter &t)
{
    const auto at = std::find_if(m_found.begin(), m_found.end(), [&t](const FoundTransmitter &f) {
        return f.address.number() > t.address.number();
    });
    m_found.insert(at, t);
}

ScanResult BusScanner::scan(bool fast)
{
    m_online = 0;
    m_found.clear();
    // Probes are time-outs one after another: each ends at its time-out, not later by what its
    // send took, or the search runs on by that much per address.
    Transaction &transaction = m_session.transaction();
    const TimeoutEnd before = transaction.timeoutEnd();
    transaction.setTimeoutEnd(TimeoutEnd::Exact);
    // The transaction belongs to the session and outlives the scan, so its earlier setting is put
    // back on whichever return is taken.
    const auto restore = qScopeGuard([&] { transaction.setTimeoutEnd(before); });
    for (const SearchPass &pass : searchPasses(fast)) {
        if (!m_session.tune(pass.rate, TimeoutUse::Search))
            return {ScanResult::PortFailed, {}, LinkSession::inUseStatus()};
        auto opened = m_session.open();
        if (auto *status = std::get_if<PortStatus>(&opened))
            return {ScanResult::PortFailed, {}, *status};
        // The lease lives for one turn of the outer loop, so the port is given up before the next
        // pass tunes to another rate.
        PortLease lease = std::get<PortLease>(std::move(opened));
        for (int a = BusAddress::First; a <= BusAddress::Last; ++a) {
            const BusAddress address = *BusAddress::fromNumber(a);
            const bool stop = m_observer.stopRequested && m_observer.stopRequested();
            // Looked at after the stop callback, since that callback may handle window events and
            // the program may end during them. The program's end then takes precedence over a
            // requested stop.
            if (m_session.programEnded()) return {ScanResult::Ended, {}, {}};
            if (stop) return {ScanResult::Stopped, {}, {}};
            if (m_observer.probing) m_observer.probing(pass, address);

            Reply probe = m_session.ask(address, QStringLiteral("AD"));
            // A port that failed under a probe is connected once more (a serial server that
            // dropped the connection) and the probe repeated; failing again, the search ends
            // there rather than report a bus it never asked.
            if (probe.status == Reply::Status::PortFault) {
                // The old lease is given up before the port is opened again; the new one takes its
                // place for the rest of the pass.
                lease.release();
                opened = m_session.open();
                if (auto *status = std::get_if<PortStatus>(&opened)) {
                    PortStatus lost =
                        lostStatus(QStringLiteral("at the probe of address %1; connecting anew: %2")
                                       .arg(address.text(), status->message));
                    // lostStatus() sets a general fault; the one the failed reopening gave is more
                    // exact and replaces it.
                    lost.fault = status->fault;
                    return {ScanResult::PortFailed, {}, lost, true};
                }
                lease = std::get<PortLease>(std::move(opened));
                probe = m_session.ask(address, QStringLiteral("AD"));
                if (probe.status == Reply::Status::PortFault)
                    return {ScanResult::PortFailed,
                            {},
                            lostStatus(QStringLiteral("at the probe of address %1, and again after "
                                                      "connecting anew")
                                           .arg(address.text())),
                            true};
            }
            if (probe.ended()) return {ScanResult::Ended, {}, {}};
            const QString answer = probe.textOrEmpty();
            if (!answersAddress(answer, address.text())) continue;
            ++m_online;
            // Reported before the duplicate check, so an address answering at a second rate is
            // counted in m_online too, although it is not added to the list again.
            if (m_observer.answered) m_observer.answered(address, m_online);
            if (holds(address)) return {ScanResult::DuplicateAddress, {}, {}};
            ScanResult result;
            if (!readTransmitter(address, pass, result)) return result;
        }
        // A serial server with a fixed rate answers alike at every pass: one pass finds all.
        if (m_session.port().lineSettingsFixed()) break;
    }
    return {ScanResult::Done, {}, {}};
}

RateProbe probeRate(LinkSession &session, BusAddress address)
{
    RateProbe out;
    std::optional<PortLease> own;
    // An own lease is taken only when the session has none. Whether `own` is set later decides if
    // a failed port is reopened here or left to the caller.
    if (!session.leased()) {
        auto opened = session.open();
        if (auto *status = std::get_if<PortStatus>(&opened)) {
            out.port = *status;
            return out;
        }
        own.emplace(std::get<PortLease>(std::move(opened)));
    }
    for (const SearchPass &pass : searchPasses(false)) {
        // The line speed changes under the lease: one opening for the whole probe.
        session.port().setLine(pass.line);
        session.setReplyTimeout(replyTimeout(pass.rate, TimeoutUse::Search));
        Reply probe = session.ask(address, QStringLiteral("AD"));
        if (probe.status == Reply::Status::PortFault && own) {
            own.reset();
            auto opened = session.open();
            if (auto *status = std::get_if<PortStatus>(&opened)) {
                out.port = lostStatus(QStringLiteral("at the probe of address %1; connecting "
                                                     "anew: %2")
                                          .arg(address.text(), status->message));
                out.port->fault = status->fault;
                out.lost = true;
                return out;
            }
            own.emplace(std::get<PortLease>(std::move(opened)));
            // The line is set once more after the reopening, so that the repeated probe goes out
            // at this pass's speed.
            session.port().setLine(pass.line);
            probe = session.ask(address, QStringLiteral("AD"));
        }
        // Reached either at the first fault inside a caller's lease or after the repeated probe
        // failed as well; both count as a port lost while open.
        if (probe.status == Reply::Status::PortFault) {
            out.port = lostStatus(QStringLiteral("at the probe of address %1").arg(address.text()));
            out.lost = true;
            return out;
        }
        if (probe.ended() || session.programEnded()) {
            out.ended = true;
            return out;
        }
        if (answersAddress(probe.textOrEmpty(), address.text())) {
            out.rate = pass.rate;
            out.answer = probe.data;
            return out;
        }
        // A serial server with a fixed rate answers alike at every rate.
        if (session.port().lineSettingsFixed()) break;
    }
    return out;
}

QString badKeyInfoText()
{
    return QStringLiteral("变送器有一关键信息不正确，无法进行下一步的操作！");
}

// Sends the requests one by one and fills `t` as the answers come. Only the program's end, a port
// fault or a bad type word stops it early; a request that merely goes unanswered does not. After a
// bad type word only the address and rate are set.
RowRead readFoundTransmitter(LinkSession &session, BusAddress address, BaudRate rate,
                             FoundTransmitter &t)
{
    t = FoundTransmitter{.address = address, .rate = rate};
    bool ended = false;
    bool lost = false;
    auto ask = [&](const char *code) {
        const Reply reply = session.ask(address, QString::fromLatin1(code));
        lost = reply.status == Reply::Status::PortFault;
        // Both flags are overwritten by each request, so they have to be tested before the next
        // one is sent. A lost port also sets `ended`, which lets one test cover both cases;
        // stopped() then tells them apart.
        ended = reply.ended() || session.programEnded() || lost;
        return reply.textOrEmpty();
    };
    // A transmitter half read when the port failed is none a caller may list.
    const auto stopped = [&] {
        if (!lost) return RowRead::Ended;
        t = FoundTransmitter{.address = address, .rate = rate};
        return RowRead::PortFailed;
    };

    const QString typeWord = ask("TY");
    if (ended) return stopped();
    if (isBadTypeWord(typeWord)) return RowRead::BadKeyInfo;
    const TypeWord type = decodeTypeWord(typeWord);
    t.model = type.model;
    t.family = familyOf(type.model);
    t.pressureKind = type.pressureKind;
    t.signal = type.signal;
    // Anything but 2 is taken as a single channel, so a count of 0 or 3 in the type word becomes
    // 1.
    t.channels = type.channels == 2 ? 2 : 1;

    t.identity = ask("ID");
    if (ended) return stopped();

    // A range that did not arrive as a number stays empty rather than becoming 0.
    const auto range = parseSingle(ask("DH"));
    if (ended) return stopped();
    t.fullScale = range ? shortestSingle(*range) : QString();

    t.unit = unitText(ask("UT"));
    if (ended) return stopped();

    t.version = ask("VR");
    if (ended) return stopped();

    const QString dp = ask("DP");
    if (ended) return stopped();
    t.decimals = decimalPlaces(dp);
    // The text is kept only when it gave a number of decimals; otherwise it stays empty and the
    // layout below is chosen with -1.
    t.decimalsText = t.decimals ? dp : QString();
    t.numberLayout = numberLayoutFor(t.decimals.value_or(-1));
    return RowRead::Done;
}

// Returns true when the scan may go on; on false, `result` holds what scan() has to return. The
// partly read entry is kept after the program's end or a bad type word, but not after a port
// fault, and the found callback hears only of complete ones.
bool BusScanner::readTransmitter(BusAddress address, const SearchPass &pass, ScanResult &result)
{
    FoundTransmitter t{.address = address, .rate = pass.rate};
    const RowRead read = readFoundTransmitter(m_session, address, pass.rate, t);
    switch (read) {
    case RowRead::Ended:
        keep(t);
        result = {ScanResult::Ended, {}, {}};
        return false;
    case RowRead::PortFailed:
        result = {ScanResult::PortFailed,
                  {},
                  lostStatus(QStringLiteral("while address %1 was read").arg(address.text())),
                  true};
        return false;
    case RowRead::BadKeyInfo:
        keep(t);
        result = {ScanResult::BadKeyInfo, badKeyInfoText(), {}};
        return false;
    case RowRead::Done:
        break;
    }
    keep(t);
    if (m_observer.found) m_observer.found(t);
    return true;
}
