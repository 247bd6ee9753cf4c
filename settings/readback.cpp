/*
 * Fills the settings frames from the transmitter's replies. run() wraps readAll(), which stops the
 * live reading, reads the main settings through a SettingsReader, lets ReadLimits() read the
 * limits in a second pass, and then starts the live reading again. Replies reach the boxes through
 * the callback given to each reader, and reported() turns the reader's result into this class's
 * outcome, showing a message where one is due.
 */
#include "readback.h"

#include "commandset.h"
#include "numberformat.h"
#include "settingshost.h"
#include "transtable.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace
{
// Holds the flag true for the length of a scope, so every early return of readAll() clears it. A
// copy would clear it too soon when destroyed, hence no copying.
class RunningScope
{
public:
    explicit RunningScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningScope() { m_flag = false; }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;

private:
    bool &m_flag;
};
} // namespace

ReadBack::ReadBack(SettingsHost &host) : w(host) {}

void ReadBack::selectFromReply(QComboBox *list, const QString &reply)
{
    const auto position = listPosition(reply, list->count());
    // Clearing the list is not announced, but if an item was shown, currentIndexChanged still
    // fires and Limits forgets its remembered position.
    if (!position) {
        list->setCurrentIndex(-1);
        return;
    }
    list->setCurrentIndex(*position);
    // Needed when the list already showed this position: setCurrentIndex then emits nothing, and
    // Limits would not hear of the value read.
    w.announceListClick(list);
}

ReadBack::Outcome ReadBack::run()
{
    const Outcome outcome = readAll();
    // A call refused because another read-back is running must not overwrite the state of that
    // one.
    if (outcome != Outcome::NotRun)
        w.setReadBackState(outcome == Outcome::Done ? ReadBackState::Finished
                                                    : ReadBackState::Stopped);
    return outcome;
}

// Only Silent and PortFailed show something. Ended passes through without a message.
ReadBack::Outcome ReadBack::reported(SettingsReader::Outcome outcome, const SettingsReader &reader)
{
    switch (outcome) {
    case SettingsReader::Outcome::Done:
        return Outcome::Done;
    case SettingsReader::Outcome::Silent:
        w.message(QStringLiteral("通讯中断，请检查线路或变送器是否正常工作。"), BoxIcon::None,
                  QStringLiteral("错误信息"), Ok);
        return Outcome::Silent;
    case SettingsReader::Outcome::PortFailed:
        w.reportPortFault(reader.portStatus());
        return Outcome::PortFailed;
    case SettingsReader::Outcome::Ended:
        return Outcome::Ended;
    case SettingsReader::Outcome::NotRun:
        break;
    }
    return Outcome::NotRun;
}

ReadBack::Outcome ReadBack::readAll()
{
    const SettingsWidgets &ui = w.widgets();
    const int row = w.lineAddress(w.selectedLine());
    const std::optional<BusAddress> address = BusAddress::fromText(w.selectedAddress());
    // A refresh while another action holds the port, or while a read-back is paused, would
    // open the port a second time.
    if (m_running || w.session().inUse() || !address || !w.transmitters().occupied(row) ||
        w.programEnded())
        return Outcome::NotRun;
    RunningScope running(m_running);
    w.setReadBackState(ReadBackState::Running);
    const TransTable &t = w.transmitters();

    w.showUnit(t.cell(Unit, row));
    // Stays off on every early return below; only a read-back that gets through both passes starts
    // it again.
    w.stopLiveReading();
    w.setPanelText(QStringLiteral("bps"), QStringLiteral("波特率：") + t.cell(Baud, row));
    w.setPanelText(QStringLiteral("address"), QStringLiteral("地址：") + w.selectedAddress());
    if (const auto wait = selectedWaitTime(t.cell(Baud, row))) w.setReplyWait(*wait);

    const QString layout = t.cell(NumLayout, row);
    SettingsReader reader(w.session(), *address, [&](ReadCode code, const QString &data) {
        switch (code) {
        case ReadCode::AD: {
            ui.txtad->setText(data);
            // Positions in the reply count from 1 and list rows from 0: position 5 selects row 4.
            // The limit is one higher than the row count so that the last row can be reached, and
            // position 0 clears the selection.
            const auto listed = listPosition(data, ui.setadco->count() + 1);
            ui.setadco->setCurrentIndex(listed && *listed >= 1 ? *listed - 1 : -1);
            // Places the search could not learn stay unknown: the writes refuse rather than
            // lay a value out by a guess.
            const auto places = decimalPlaces(t.cell(Decimals, row));
            w.setDecimalPlaces(places ? static_cast<qint16>(*places) : UnknownDecPlaces);
            break;
        }
        case ReadCode::BD: {
            // A code outside the list shows no rate rather than a wrong one.
            const auto baudIndex = listPosition(data, ui.setbdco->count());
            ui.txtbd->setText(baudIndex ? ui.setbdco->itemText(*baudIndex) : QString());
            ui.setbdco->setCurrentIndex(baudIndex ? *baudIndex : -1);
            break;
        }
        case ReadCode::OL:
            ui.txtpl[0]->setText(rangeText(data, layout));
            break;
        case ReadCode::OH:
            ui.txtpl[1]->setText(rangeText(data, layout));
            break;
        default:
            break;
        }
    });
    const Outcome main = reported(reader.readMain(baudFromText(t.cell(Baud, row))), reader);
    if (main != Outcome::Done) return main;

    if (const auto ends = signalEndsFor(t.cell(Signal, row))) {
        ui.Label16->setText(ends->low);
        ui.Label17->setText(ends->high);
        ui.Label18->setText(ends->unit);
        ui.Label19->setText(ends->unit);
    }

    const Outcome limits = ReadLimits();
    if (limits != Outcome::Done) return limits;
    w.startLiveReading();
    return Outcome::Done;
}

// Other model families count as Done without any request, so readAll() goes on to start the live
// reading. The address is looked up anew because this method can also be called by itself.
ReadBack::Outcome ReadBack::ReadLimits()
{
    const SettingsWidgets &ui = w.widgets();
    if (familyOf(w.selectedModel()) != ModelFamily::Pressure) return Outcome::Done;
    const std::optional<BusAddress> address = BusAddress::fromText(w.selectedAddress());
    if (!address) return Outcome::NotRun;
    QString pattern;
    SettingsReader reader(w.session(), *address, [&](ReadCode code, const QString &data) {
        switch (code) {
        case ReadCode::L1:
        case ReadCode::L2:
        case ReadCode::L3:
        case ReadCode::L4:
        case ReadCode::L5:
            // Relies on L1 to L5 being consecutive in ReadCode: L3 gives 1 + 2, so limitval[3].
            ui.limitval[1 + static_cast<int>(code) - static_cast<int>(ReadCode::L1)]->setText(data);
            break;
        case ReadCode::DS:
            selectFromReply(ui.Cmboxs, data);
            break;
        case ReadCode::CV:
            ui.pubval->setText(data);
            break;
        case ReadCode::LC:
            pattern = data; // taken once the port is closed again
            break;
        default:
            break;
        }
    });
    const Outcome outcome = reported(reader.readLimits(), reader);
    if (outcome != Outcome::Done) return outcome;
    // Reached only after a complete pass; a failed one leaves the pattern list as it was and does
    // not show the frame.
    selectFromReply(ui.Cmbolc, pattern);
    ui.frmcontr->show();
    return Outcome::Done;
}
