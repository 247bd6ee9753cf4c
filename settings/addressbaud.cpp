#include "addressbaud.h"

#include "commandset.h"
#include "settingshost.h"
#include "settingsreader.h"
#include "transtable.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

AddressBaud::AddressBaud(SettingsHost &host, QObject *parent) : QObject(parent), w(host)
{
    setObjectName(QStringLiteral("addressBaud"));
    connect(w.widgets().Command2, &QPushButton::clicked, this, &AddressBaud::changeAddress);
    connect(w.widgets().Command3, &QPushButton::clicked, this, &AddressBaud::changeBaud);
}

void AddressBaud::changeAddress()
{
    const SettingsWidgets &ui = w.widgets();
    if (!w.beginGuardedAction()) return;
    const int line = w.selectedLine();
    if (line < 0 || ui.setadco->currentIndex() < 0) {
        // Nothing selected that could move, or no address to move to: the frame only shows
        // after a search and a read-back that selected both, so a list was emptied since.
        w.releaseActionBusy();
        return;
    }
    const int oldAddress = w.lineAddress(line);
    if (!w.settingsWritable(WriteSource::UserChoice)) {
        w.releaseActionBusy();
        return;
    }
    // The current address box can be edited by hand: only a bus address goes on the wire.
    const std::optional<BusAddress> current = BusAddress::fromText(ui.txtad->text());
    const std::optional<BusAddress> target = BusAddress::fromText(ui.setadco->currentText());
    if (!current || !target) {
        w.refuseEntry(EntryRefusal::General);
        w.releaseActionBusy();
        return;
    }
    // The reply is not examined: a transmitter that took the address answers from it.
    TransmitterClient transmitter(w.session(), *current);
    const Reply reply = transmitter.moveTo(*target);
    if (w.writeStopped(reply)) return;
    // Marked before the read-back that follows, whose pauses handle events (a close among them).
    w.setSettingsSaved(false);

    const int newAddress = target->number();
    TransTable &table = w.transmitters();
    table.moveRow(oldAddress, newAddress);
    table.cell(Addr, newAddress) = twoDigits(newAddress);
    w.relistLine(line, changedListLine(table, newAddress), newAddress, ListPlace::Sorted);
    if (w.programEnded()) return;
    w.endGuardedAction();
}

void AddressBaud::baudFailed()
{
    w.message(QStringLiteral("设定波特率发生错误！"));
    w.endProgram();
}

void AddressBaud::changeBaud()
{
    const SettingsWidgets &ui = w.widgets();
    if (!w.beginGuardedAction()) return;
    const int code = ui.setbdco->currentIndex();
    const int line = w.selectedLine();
    if (code < 0 || line < 0) {
        w.releaseActionBusy();
        return;
    }
    if (!w.settingsWritable(WriteSource::UserChoice)) {
        w.releaseActionBusy();
        return;
    }
    const std::optional<BusAddress> address = BusAddress::fromText(ui.txtad->text());
    const std::optional<BaudRate> rate = baudFromCode(code);
    if (!address || !rate) {
        w.refuseEntry(EntryRefusal::General);
        w.releaseActionBusy();
        return;
    }
    const qint32 previousWait = w.replyWait();
    w.setReplyWait(1000);
    int replies = 0;
    TransmitterClient transmitter(w.session(), *address);
    const BaudChange change = transmitter.setBaud(*rate, [&](const QString &, const Reply &reply) {
        // Once the transmitter took the code, the time-out is the new rate's, as after a
        // selection: the read-back's table.
        if (++replies == 1 && baudConfirmed(reply.textOrEmpty(), code))
            w.setReplyWait(selectedWaitTime(baudText(*rate)).value_or(w.replyWait()));
    });
    if (change.reply.ended() || w.programEnded()) return;
    if (change.reply.status == Reply::Status::Refused) { // nothing sent; the trail's box said why
        w.setReplyWait(previousWait);
        w.endGuardedAction();
        return;
    }
    if (change.reply.status == Reply::Status::PortFault && !change.reply.port.ok()) {
        w.reportPortFault(change.reply.port);
        if (replies == 0) {
            // Nothing was sent: the transmitter keeps its rate and the time-out its value.
            w.setReplyWait(previousWait);
            w.endGuardedAction();
            return;
        }
        // The new rate went unconfirmed, as from a silent transmitter.
    }
    if (!change.confirmed) {
        baudFailed();
        return;
    }

    w.setSettingsSaved(false); // before the read-back, as for the address
    const QString baud = ui.setbdco->currentText();
    ui.txtbd->setText(baud);
    const int row = w.lineAddress(line);
    TransTable &table = w.transmitters();
    table.cell(Baud, row) = baud;
    w.relistLine(line, changedListLine(table, row), row, ListPlace::Kept);
    if (w.programEnded()) return;
    w.endGuardedAction();
}
