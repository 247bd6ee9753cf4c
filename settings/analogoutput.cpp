#include "analogoutput.h"

#include "entryrules.h"
#include "numberformat.h"
#include "settingshost.h"
#include "transtable.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

AnalogOutput::AnalogOutput(SettingsHost &host, EntryRules &rules, QObject *parent)
    : QObject(parent), w(host), m_rules(rules)
{
    setObjectName(QStringLiteral("analogOutput"));
    const SettingsWidgets &ui = w.widgets();
    connect(ui.Command4, &QPushButton::clicked, this, &AnalogOutput::writeRange);
    for (int i = 0; i < 4; ++i)
        connect(ui.cmdwt[i], &QPushButton::clicked, this, [this, i] { trimStep(i); });
}

void AnalogOutput::writeRange()
{
    const SettingsWidgets &ui = w.widgets();
    if (!w.beginGuardedAction()) return;
    if (!w.settingsWritable()) {
        w.releaseActionBusy();
        return;
    }
    // An edited end goes out as its own check leaves it, whichever way the focus went.
    for (QLineEdit *box : {ui.txtpl[0], ui.txtpl[1]})
        if (!m_rules.settleEdited(box)) {
            w.releaseActionBusy();
            return;
        }
    const Checked<RangeEnds> range = RangeEnds::make(ui.txtpl[0]->text(), ui.txtpl[1]->text(),
                                                     w.decimalPlaces(), selectedFullScale(w));
    std::optional<TransmitterClient> transmitter = w.selectedTransmitter();
    if (!range || !transmitter) {
        w.refuseEntry(range ? EntryRefusal::General : range.refusal());
        w.releaseActionBusy();
        return;
    }
    // Marked from the first request on: a prompt of the second may follow.
    const Reply reply = transmitter->writeRange(
        *range, [this](const QString &, const Reply &) { w.setSettingsSaved(false); });
    if (w.writeStopped(reply)) return;
    w.setSettingsSaved(false);
    w.endGuardedAction();
}

void AnalogOutput::trimStep(int index)
{
    using std::chrono::milliseconds;
    if (index < 0 || index > 3 || !w.beginGuardedAction()) return;
    if (w.selectedLine() < 0) {
        w.releaseActionBusy();
        return;
    }
    const int row = w.lineAddress(w.selectedLine());
    const TransTable &table = w.transmitters();
    const TrimPace pace = trimPaceFor(table.cell(Model, row));
    const std::optional<BusAddress> address = BusAddress::fromText(table.cell(Addr, row));
    if (!address) { // a row the table no longer holds: nothing to trim
        w.releaseActionBusy();
        return;
    }
    LinkSession &session = w.session();
    // One opening of the port for the reads, the step and the pauses between them.
    auto opened = session.open();
    if (const PortStatus *status = std::get_if<PortStatus>(&opened)) {
        w.reportPortFault(*status);
        w.endGuardedAction();
        return;
    }
    PortLease lease = std::get<PortLease>(std::move(opened));
    TransmitterClient transmitter(session, *address);
    // A trim transaction; the pause follows it whatever came back. False when the program
    // ended.
    auto trimExchange = [&](const Reply &reply, std::optional<QString> &value) {
        if (reply.ended() || session.programEnded()) return false;
        value = trimValue(reply.textOrEmpty());
        session.pause(milliseconds(pace.pauseMs), PauseKind::RunEvents);
        return !session.programEnded();
    };

    if (w.trimNeedsRead()) {
        w.setTrimNeedsRead(false);
        std::optional<QString> zero, full;
        if (!trimExchange(transmitter.read(ReadCode::ZF), zero) ||
            !trimExchange(transmitter.read(ReadCode::FF), full))
            return;
        if (!zero || !full) {
            // No base to step from: nothing is written, and the next click reads again.
            w.setTrimNeedsRead(true);
            lease.release();
            w.endGuardedAction();
            return;
        }
        ZeroTrim = *zero;
        FullTrim = *full;
    }

    const bool zeroTrim = index < 2;
    QString &current = zeroTrim ? ZeroTrim : FullTrim;
    const float step = (index % 2 == 0) ? pace.step : -pace.step;
    const std::optional<TrimCounts> target =
        TrimCounts::of(parseSingle(current).value_or(0) + step);
    std::optional<QString> answer;
    if (target) {
        if (!trimExchange(transmitter.writeTrim(zeroTrim ? TrimEnd::Zero : TrimEnd::Full, *target),
                          answer))
            return;
    }
    if (answer)
        current = *answer; // the transmitter's answer is the base of the next step
    else
        w.setTrimNeedsRead(true); // unknown what it took: read both again next time
    lease.release();
    w.endGuardedAction();
}
