/*
 * Finds transmitters by sending "AD" at several line speeds, and reads the data of those that
 * answer into a table. scan() goes through every address at one rate before the next, while
 * probeRate() goes through the rates for a single address; both take them from searchPasses().
 * Requests go out under a port lease: scan() takes one for each pass, and probeRate() opens its
 * own only if the session holds none. readTransmitterRow() reads one row for any caller and
 * reports how far it got, which readTransmitter() turns into the result of the scan.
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
        passes.append({bitsPerSecond(rate), portSettings(rate),
                       static_cast<int>(replyTimeout(rate, TimeoutUse::Search).count()), rate});
    // The list runs from the fastest rate down, so the fast search keeps 19200 and 9600.
    if (fast) passes.resize(2);
    return passes;
}

namespace
{
// A port that failed under a request, as the windows and the CLI report a port that cannot be
// used.
PortStatus lostStatus(const QString &what)
{
    // The fault is a default; where a new opening failed, the callers replace it with the one that
    // opening gave.
    return {PortFault::Unavailable, QStringLiteral("the connection was lost ") + what,
            QStringLiteral("MSComm1")};
}
} // namespace

BusScanner::BusScanner(LinkSession &session, TransTable &table, ScanObserver observer)
    : m_session(session), m_table(table), m_observer(std::move(observer))
{
}

ScanResult BusScanner::scan(bool fast)
{
    m_online = 0;
    // Probes are time-outs one after another: each ends at its time-out, not later by what its
    // send took, or the search runs on by that much per address.
    Transaction &transaction = m_session.transaction();
    const TimeoutEnd before = transaction.timeoutEnd();
    transaction.setTimeoutEnd(TimeoutEnd::Exact);
    // The time-out mode belongs to the shared transaction, so it is put back on each of the many
    // returns below.
    const auto restore = qScopeGuard([&] { transaction.setTimeoutEnd(before); });
    for (const SearchPass &pass : searchPasses(fast)) {
        if (!m_session.tune(pass.rate, TimeoutUse::Search))
            return {ScanResult::PortFailed, {}, LinkSession::inUseStatus()};
        auto opened = m_session.open();
        if (auto *status = std::get_if<PortStatus>(&opened))
            return {ScanResult::PortFailed, {}, *status};
        // The lease lives as long as one pass, so it has been given back when the next pass calls
        // tune().
        PortLease lease = std::get<PortLease>(std::move(opened));
        for (int a = BusAddress::First; a <= BusAddress::Last; ++a) {
            const BusAddress address = *BusAddress::fromNumber(a);
            // The callback is asked before programEnded(), so a program that ends during the
            // callback is reported as Ended and not as Stopped.
            const bool stop = m_observer.stopRequested && m_observer.stopRequested();
            if (m_session.programEnded()) return {ScanResult::Ended, {}, {}};
            if (stop) return {ScanResult::Stopped, {}, {}};
            if (m_observer.probing) m_observer.probing(pass, address);

            Reply probe = m_session.ask(address, QStringLiteral("AD"));
            // A port that failed under a probe is connected once more (a serial server that
            // dropped the connection) and the probe repeated; failing again, the search ends
            // there rather than report a bus it never asked.
            if (probe.status == Reply::Status::PortFault) {
                // The failed lease is given back first, so that the port is really opened anew.
                lease.release();
                opened = m_session.open();
                if (auto *status = std::get_if<PortStatus>(&opened)) {
                    PortStatus lost =
                        lostStatus(QStringLiteral("at the probe of address %1; connecting anew: %2")
                                       .arg(address.text(), status->message));
                    // Keeps the kind of fault the opening reported under the new message.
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
            if (m_observer.answered) m_observer.answered(address, m_online);
            // The address already has a row, for example because it answered at 19200 and now
            // answers at 9600 as well. scan() does not empty the table, so a row from before the
            // call counts too. The online count already includes this answer.
            if (m_table.occupied(a)) return {ScanResult::DuplicateAddress, {}, {}};
            ScanResult result;
            // Any row that cannot be completed ends the whole scan, not just this address.
            if (!readTransmitter(address, answer, pass, result)) return result;
        }
        // A serial server with a fixed rate answers alike at every pass: one pass finds all.
        if (m_session.port().lineSettingsFixed()) break;
    }
    return {ScanResult::Done, {}, {}};
}

// Stops at the first rate that gets a fitting answer. A result with no rate, no port status and
// `ended` unset means that nothing fitting came back at the rates tried.
RateProbe probeRate(LinkSession &session, BusAddress address)
{
    RateProbe out;
    // Stays empty when the caller holds the lease, which is then left open on return.
    std::optional<PortLease> own;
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
        session.port().setSettings(pass.portSettings);
        session.setReplyTimeout(replyTimeout(pass.rate, TimeoutUse::Search));
        Reply probe = session.ask(address, QStringLiteral("AD"));
        // Only a lease taken here may be replaced. Under a caller's lease the fault is handed back
        // at once, and the caller decides about opening again.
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
            // Set again after the new opening, so that the repeated probe goes out at this pass's
            // rate.
            session.port().setSettings(pass.portSettings);
            probe = session.ask(address, QStringLiteral("AD"));
        }
        // Reached by a fault under the caller's lease and by a second fault after connecting anew.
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

// The message for a type word that is not acceptable: a key item of the transmitter is wrong and
// the operation cannot go on.
QString badKeyInfoText()
{
    return QStringLiteral("变送器有一关键信息不正确，无法进行下一步的操作！");
}

// Fills the row cell by cell as replies come in, so what remains depends on the result. PortFailed
// clears the row, Ended leaves it partly filled, and BadKeyInfo leaves the address and baud rate
// written with the other cells untouched.
RowRead readTransmitterRow(LinkSession &session, BusAddress address, const QString &answer,
                           int baud, TransTable &t)
{
    const int a = address.number();
    bool ended = false;
    bool lost = false;
    // Both flags are set anew by each request, so they must be tested before the next one or a
    // fault would be overwritten. A port fault sets `ended` too, and stopped() tells the two
    // apart.
    auto ask = [&](const char *code) {
        const Reply reply = session.ask(address, QString::fromLatin1(code));
        lost = reply.status == Reply::Status::PortFault;
        ended = reply.ended() || session.programEnded() || lost;
        return reply.textOrEmpty();
    };
    // A row half read when the port failed is no transmitter a caller may list.
    const auto stopped = [&] {
        if (!lost) return RowRead::Ended;
        for (int c = 0; c < TransColumnCount; ++c)
            t.cell(c, a).clear();
        return RowRead::PortFailed;
    };

    // The first two characters of the answer to "AD" serve as the address text.
    t.cell(Addr, a) = answer.left(2);
    t.cell(Baud, a) = QString::number(baud);

    const QString typeWord = ask("TY");
    if (ended) return stopped();
    // Tested before decoding, so no cell is filled from a bad type word.
    if (isBadTypeWord(typeWord)) return RowRead::BadKeyInfo;
    const TypeWord type = decodeTypeWord(typeWord);
    t.cell(Model, a) = type.model;
    t.cell(PressureKind, a) = type.pressureKind;
    t.cell(Signal, a) = type.signal;
    t.cell(Channels, a) = QString::number(type.channels);

    t.cell(Ident, a) = ask("ID");
    if (ended) return stopped();

    // A range that did not arrive as a number stays empty rather than becoming 0.
    const auto range = parseSingle(ask("DH"));
    if (ended) return stopped();
    t.cell(Range, a) = range ? shortestSingle(*range) : QString();

    t.cell(Unit, a) = unitText(ask("UT"));
    if (ended) return stopped();

    t.cell(Version, a) = ask("VR");
    if (ended) return stopped();

    // Held back from the table until it is known to be a valid number of places; otherwise the
    // cell is emptied and the layout is the one numberLayoutFor() gives for -1.
    const QString dp = ask("DP");
    if (ended) return stopped();
    if (const std::optional<int> places = decimalPlaces(dp)) {
        t.cell(Decimals, a) = dp;
        t.cell(NumLayout, a) = numberLayoutFor(*places);
    } else {
        t.cell(Decimals, a).clear();
        t.cell(NumLayout, a) = numberLayoutFor(-1);
    }
    return RowRead::Done;
}

// `result` is written only when false is returned; scan() then passes it on as its own.
bool BusScanner::readTransmitter(BusAddress address, const QString &answer, const SearchPass &pass,
                                 ScanResult &result)
{
    switch (readTransmitterRow(m_session, address, answer, pass.baud, m_table)) {
    case RowRead::Ended:
        result = {ScanResult::Ended, {}, {}};
        return false;
    case RowRead::PortFailed:
        result = {ScanResult::PortFailed,
                  {},
                  lostStatus(QStringLiteral("while address %1 was read").arg(address.text())),
                  true};
        return false;
    case RowRead::BadKeyInfo:
        result = {ScanResult::BadKeyInfo, badKeyInfoText(), {}};
        return false;
    case RowRead::Done:
        break;
    }
    // Told only after the whole row is in the table, so the observer can read it there.
    if (m_observer.found) m_observer.found(address);
    return true;
}
