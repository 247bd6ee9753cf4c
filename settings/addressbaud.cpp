#include "addressbaud.h"

#include "bussearch.h"
#include "commandset.h"
#include "mainwindow.h"
#include "numberformat.h"
#include "readback.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

AddressBaud::AddressBaud(MainWindow &window) : QObject(&window), w(window)
{
    setObjectName(QStringLiteral("addressBaud"));
    connect(w.ui().Command2, &QPushButton::clicked, this, &AddressBaud::changeAddress);
    connect(w.ui().Command3, &QPushButton::clicked, this, &AddressBaud::changeBaud);
}

void AddressBaud::changeAddress()
{
    MainForm &ui = w.ui();
    SharedState &s = w.state();
    if (!w.beginGuardedAction()) return;
    const int line = ui.Comboad->currentIndex();
    if (line < 0 || ui.setadco->currentIndex() < 0) {
        // Nothing selected that could move, or no address to move to: the frame only shows
        // after a search and a read-back that selected both, so a list was emptied since.
        w.releaseActionBusy();
        return;
    }
    const int oldAddress = ui.Comboad->itemData(line).toInt();
    if (!w.settingsWritable()) {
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

    const int newAddress = target->number();
    s.TransTable.moveRow(oldAddress, newAddress);
    s.TransTable.cell(Addr, newAddress) = twoDigits(newAddress);
    const QString text = changedListLine(s.TransTable, newAddress);
    ui.Comboad->removeItem(line);
    const int index = addAddressListEntry(ui.Comboad, text, newAddress);
    ui.Comboad->setCurrentIndex(index);
    w.selectEntry(index);
    if (w.programExit().ended()) return;

    s.SettingsSaved = false;
    w.endGuardedAction();
}

void AddressBaud::baudFailed()
{
    w.message(QStringLiteral("设定波特率发生错误！"));
    w.programExit().endNow();
}

void AddressBaud::changeBaud()
{
    MainForm &ui = w.ui();
    SharedState &s = w.state();
    if (!w.beginGuardedAction()) return;
    const int code = ui.setbdco->currentIndex();
    const int line = ui.Comboad->currentIndex();
    if (code < 0 || line < 0) {
        w.releaseActionBusy();
        return;
    }
    if (!w.settingsWritable()) {
        w.releaseActionBusy();
        return;
    }
    if (!BusAddress::fromText(ui.txtad->text())) {
        w.refuseEntry(EntryRefusal::General);
        w.releaseActionBusy();
        return;
    }
    const qint32 previousWait = s.WaitTime;
    s.WaitTime = 1000;
    const QString address = ui.txtad->text();
    if (!w.openPort()) {
        // Nothing was sent: the transmitter keeps its rate and the time-out its value.
        s.WaitTime = previousWait;
        w.endGuardedAction();
        return;
    }
    QString reply = w.link().SendCommand(
        QStringLiteral("$") + address + QStringLiteral("BD") + QString::number(code), s.WaitTime);
    if (w.programExit().ended()) return;
    w.port().close();
    if (!baudConfirmed(reply, code)) {
        baudFailed();
        return;
    }

    // The same time-outs as after a selection: the read-back's table.
    s.WaitTime = selectedWaitTime(baudList().value(code)).value_or(s.WaitTime);
    QThread::msleep(200); // lets the transmitter switch; handles no events
    const QString baud = ui.setbdco->currentText();
    w.port().setSettings(baud + QStringLiteral(",n,8,1"));
    // A port that fails to open now leaves the new rate unconfirmed, as a silent transmitter
    // would: reported by openPort, then the change counts as failed.
    reply.clear();
    if (w.openPort()) {
        reply =
            w.link().SendCommand(QStringLiteral("$") + address + QStringLiteral("BD"), s.WaitTime);
        if (w.programExit().ended()) return;
        w.port().close();
    }
    if (!baudConfirmed(reply, code)) {
        baudFailed();
        return;
    }

    ui.txtbd->setText(baud);
    const int row = ui.Comboad->itemData(line).toInt();
    s.TransTable.cell(Baud, row) = baud;
    ui.Comboad->removeItem(line);
    ui.Comboad->insertItem(line, changedListLine(s.TransTable, row), row);
    ui.Comboad->setCurrentIndex(line);
    w.selectEntry(line);
    if (w.programExit().ended()) return;

    s.SettingsSaved = false;
    w.endGuardedAction();
}
