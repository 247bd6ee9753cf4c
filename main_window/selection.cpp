#include "selection.h"

#include "commandset.h"
#include "mainwindow.h"
#include "numberformat.h"
#include "readback.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <utility>

DisplayLayout displayLayoutFor(const QString &model, const QString &channels)
{
    DisplayLayout layout;
    const bool two = isTwoChannels(channels);
    switch (familyOf(model)) {
    case ModelFamily::Pressure:
        layout.pressure2 = two;
        layout.controlFrame = true;
        break;
    case ModelFamily::Temperature:
        layout.pressure2 = two;
        layout.temperature1 = true;
        layout.temperature2 = two;
        break;
    case ModelFamily::Other:
        break;
    }
    return layout;
}

namespace
{
// Clears a flag when the scope ends, whichever way it is left.
class FlagScope
{
public:
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
};

void showGroup(QLabel *caption, QLabel *value, QLabel *unit, bool visible)
{
    caption->setVisible(visible);
    value->setVisible(visible);
    unit->setVisible(visible);
}
} // namespace

Selection::Selection(MainWindow &window) : w(window)
{
    m_retry.setObjectName(QStringLiteral("selectionRetry"));
    m_retry.setSingleShot(true);
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        const int index = std::exchange(m_pendingIndex, -1);
        if (index >= 0) select(index);
    });
}

bool Selection::portInUse() const
{
    return w.port().isOpen() || w.link().transactionOpen();
}

void Selection::select(int index)
{
    MainForm &ui = w.ui();
    if (index < 0 || index >= ui.Comboad->count() || w.programExit().ended()) return;
    if (m_selecting || portInUse()) {
        m_pendingIndex = index;
        m_retry.start();
        return;
    }
    FlagScope selecting(m_selecting);
    SharedState &s = w.state();

    ui.frm_dis1->show();
    ui.Timer1->stop();
    QThread::msleep(200); // settles the line; handles no events
    s.TrimNeedsRead = true;

    if (ui.Comboad->currentIndex() != index) ui.Comboad->setCurrentIndex(index);
    const int address = ui.Comboad->itemData(index).toInt();
    s.CurModel = s.TransTable.cell(Model, address);
    w.setSelectedAddress(twoDigits(address));

    const DisplayLayout layout = displayLayoutFor(s.CurModel, s.TransTable.cell(Channels, address));
    showGroup(ui.lbl_style[0], ui.lbl_press[0], ui.lbl_unit[0], true);
    showGroup(ui.lbl_style[1], ui.lbl_press[1], ui.lbl_unit[1], layout.pressure2);
    showGroup(ui.lbl_style[2], ui.lbl_press[2], ui.lbl_unit[2], layout.pressure2);
    showGroup(ui.lblt[0], ui.lbl_temp[0], ui.lbl_tempunit[0], layout.temperature1);
    showGroup(ui.lblt[1], ui.lbl_temp[1], ui.lbl_tempunit[1], layout.temperature2);
    ui.frmcontr->setVisible(layout.controlFrame);

    const ReadBack::Outcome outcome = w.parameterReadBack().run();
    if (outcome == ReadBack::Outcome::Ended || w.programExit().ended()) return;
    // A port that could not be opened has been reported once; polling it would only repeat
    // that report four times a second.
    if (outcome != ReadBack::Outcome::PortFailed) ui.Timer1->start();
    emit selected();
}

void Selection::pollTick()
{
    // A tick that falls due while a prompt of an earlier transaction is open, or while
    // another action holds the port, starts nothing.
    if (m_polling || m_selecting || portInUse() || w.programExit().ended()) return;
    SharedState &s = w.state();
    MainForm &ui = w.ui();
    const QString address = w.SelectedAddress();
    const int row = address.toInt();
    if (!s.TransTable.occupied(row)) return; // nothing selected that the table still holds
    FlagScope polling(m_polling);

    if (!w.openPort()) {
        ui.Timer1->stop();
        ui.cmdCollect->setText(QStringLiteral("采集开启"));
        return;
    }
    QStringList values;
    auto read = [&](const QString &code, QLabel *label) {
        const QString data = w.link().SendCommand(request(address, code), s.WaitTime);
        if (w.programExit().ended()) return false;
        label->setText(data);
        values.append(data);
        return true;
    };
    const QStringList codes =
        readingCommands(s.TransTable.cell(Model, row), s.TransTable.cell(Channels, row));
    const QHash<QString, QLabel *> labels{{QStringLiteral("RP0"), ui.lbl_press[0]},
                                          {QStringLiteral("RT0"), ui.lbl_temp[0]},
                                          {QStringLiteral("RP1"), ui.lbl_press[1]},
                                          {QStringLiteral("RT1"), ui.lbl_temp[1]}};
    bool ok = true;
    for (const QString &code : codes) {
        ok = read(code, labels.value(code));
        if (!ok) break;
    }
    if (ok && codes.contains(QStringLiteral("RP1")))
        ui.lbl_press[2]->setText(
            pressureDifference(ui.lbl_press[0]->text(), ui.lbl_press[1]->text()));
    if (!ok) return;
    w.port().close();
    if (const auto bus = BusAddress::fromNumber(row))
        emit readingsTaken(makeReadingSet(*bus, s.TransTable.cell(Model, row),
                                          s.TransTable.cell(Channels, row),
                                          s.TransTable.cell(Unit, row), values, Clock().now()));
}

void Selection::collectClicked()
{
    MainForm &ui = w.ui();
    if (ui.cmdCollect->text() != QStringLiteral("采集开启")) {
        ui.cmdCollect->setText(QStringLiteral("采集开启"));
        ui.Timer1->stop();
    } else {
        ui.Timer1->start();
        ui.cmdCollect->setText(QStringLiteral("采集停止"));
    }
}
