#include "readback.h"

#include "commandset.h"
#include "mainwindow.h"
#include "numberformat.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

namespace
{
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

ReadBack::ReadBack(MainWindow &window) : w(window) {}

QString ReadBack::ask(const QString &code)
{
    SharedState &s = w.state();
    s.RequestText = request(w.SelectedAddress(), code);
    s.ReplyText = w.link().SendCommand(s.RequestText, s.WaitTime);
    return s.ReplyText;
}

void ReadBack::selectFromReply(QComboBox *list, const QString &reply)
{
    const auto position = listPosition(reply, list->count());
    if (!position) {
        list->setCurrentIndex(-1);
        return;
    }
    list->setCurrentIndex(*position);
    emit w.listClicked(list);
}

ReadBack::Outcome ReadBack::run()
{
    const Outcome outcome = readAll();
    if (outcome != Outcome::NotRun)
        w.state().ReadBack =
            outcome == Outcome::Done ? ReadBackState::Finished : ReadBackState::Stopped;
    return outcome;
}

ReadBack::Outcome ReadBack::readAll()
{
    SharedState &s = w.state();
    MainForm &ui = w.ui();
    const int row = ui.Comboad->currentData().toInt();
    // A refresh while another action holds the port, or while a read-back is paused, would
    // open the port a second time.
    if (m_running || w.port().isOpen() || w.link().transactionOpen() ||
        !s.TransTable.occupied(row) || w.programExit().ended())
        return Outcome::NotRun;
    RunningScope running(m_running);
    s.ReadBack = ReadBackState::Running;
    const ::TransTable &t = s.TransTable;

    ui.lbl_unit[0]->setText(t.cell(Unit, row));
    for (int i = 1; i <= 4; ++i)
        ui.lbl_unit[i]->setText(ui.lbl_unit[0]->text());
    ui.Timer1->stop();
    w.setPanelText(QStringLiteral("bps"), QStringLiteral("波特率：") + t.cell(Baud, row));
    w.setPanelText(QStringLiteral("address"), QStringLiteral("地址：") + w.SelectedAddress());
    w.port().setSettings(t.cell(Baud, row) + QStringLiteral(",n,8,1"));
    if (const auto wait = selectedWaitTime(t.cell(Baud, row))) s.WaitTime = *wait;
    w.link().WaitTicks(100);
    if (w.programExit().ended()) return Outcome::Ended;

    if (!w.openPort()) return Outcome::PortFailed;
    const QString address = ask(QStringLiteral("AD"));
    if (w.programExit().ended()) return Outcome::Ended;
    if (address.isEmpty()) {
        w.port().close();
        w.message(QStringLiteral("通讯中断，请检查线路或变送器是否正常工作。"), BoxIcon::None,
                  QStringLiteral("错误信息"), Ok);
        return Outcome::Silent;
    }
    ui.txtad->setText(address);
    const auto listed = listPosition(address, ui.setadco->count() + 1);
    ui.setadco->setCurrentIndex(listed && *listed >= 1 ? *listed - 1 : -1);

    const auto places = parseDecimal(t.cell(Decimals, row));
    s.DecPlaces = places ? static_cast<qint16>(*places) : 0;

    const QString baud = ask(QStringLiteral("BD"));
    if (w.programExit().ended()) return Outcome::Ended;
    // A code outside the list shows no rate rather than a wrong one.
    const auto baudIndex = listPosition(baud, ui.setbdco->count());
    ui.txtbd->setText(baudIndex ? ui.setbdco->itemText(*baudIndex) : QString());
    ui.setbdco->setCurrentIndex(baudIndex ? *baudIndex : -1);

    QThread::msleep(200); // the transmitter needs the pause; no events meanwhile

    const QString layout = t.cell(NumLayout, row);
    const QString low = ask(QStringLiteral("OL"));
    if (w.programExit().ended()) return Outcome::Ended;
    ui.txtpl[0]->setText(rangeText(low, layout));
    const QString high = ask(QStringLiteral("OH"));
    if (w.programExit().ended()) return Outcome::Ended;
    w.port().close();
    ui.txtpl[1]->setText(rangeText(high, layout));

    if (const auto ends = signalEndsFor(t.cell(Signal, row))) {
        ui.Label16->setText(ends->low);
        ui.Label17->setText(ends->high);
        ui.Label18->setText(ends->unit);
        ui.Label19->setText(ends->unit);
    }

    const Outcome limits = ReadLimits();
    if (limits != Outcome::Done) return limits;
    ui.Timer1->start();
    return Outcome::Done;
}

ReadBack::Outcome ReadBack::ReadLimits()
{
    MainForm &ui = w.ui();
    if (familyOf(w.state().CurModel) != ModelFamily::Pressure) return Outcome::Done;
    if (!w.openPort()) return Outcome::PortFailed;
    for (int i = 1; i <= 5; ++i) {
        const QString limit = ask(QStringLiteral("L") + QString::number(i));
        if (w.programExit().ended()) return Outcome::Ended;
        ui.limitval[i]->setText(limit);
    }
    const QString subDisplay = ask(QStringLiteral("DS"));
    if (w.programExit().ended()) return Outcome::Ended;
    selectFromReply(ui.Cmboxs, subDisplay);
    const QString hysteresis = ask(QStringLiteral("CV"));
    if (w.programExit().ended()) return Outcome::Ended;
    ui.pubval->setText(hysteresis);
    const QString pattern = ask(QStringLiteral("LC"));
    if (w.programExit().ended()) return Outcome::Ended;
    w.port().close();
    selectFromReply(ui.Cmbolc, pattern);
    ui.frmcontr->show();
    return Outcome::Done;
}
