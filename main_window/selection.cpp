/*
 * Turns a pick from the address list into a configured display and a running live reading.
 * Selecting shows the label groups the model needs, has the parameters read back and then starts
 * Timer1, whose ticks fetch the readings and write them into the labels. Address, model and table
 * are held in the window's shared state, so a tick works on whatever the last selection left
 * there. Selection and polling both give way while the port is in use: a selection is retried
 * later, a tick is dropped.
 */
#include "selection.h"

#include "commandset.h"
#include "mainwindow.h"
#include "numberformat.h"
#include "readback.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>

#include <utility>

// A two-channel pressure model gets P2, the difference and the control frame; a one-channel
// temperature model gets T1 alone. Any model of the Other family keeps the defaults, which leaves
// P1 only.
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
    // Leaving the scope sets the flag to false instead of restoring its earlier value, so callers
    // test the flag before they build a scope on it.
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

Selection::Selection(MainWindow &window) : w(window), m_live(window.session(), m_clock)
{
    m_retry.setObjectName(QStringLiteral("selectionRetry"));
    m_retry.setSingleShot(true);
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // The index is taken out before the call because select() may store it again and restart
        // the timer when the port is still busy.
        const int index = std::exchange(m_pendingIndex, -1);
        if (index >= 0) select(index);
    });
}

void Selection::select(int index)
{
    MainForm &ui = w.ui();
    if (index < 0 || index >= ui.Comboad->count() || w.programExit().ended()) return;
    if (m_selecting || w.portInUse()) {
        // One index is kept, so a later pick replaces one that is still waiting.
        m_pendingIndex = index;
        m_retry.start();
        return;
    }
    FlagScope selecting(m_selecting);
    SharedState &s = w.state();

    ui.frm_dis1->show();
    ui.Timer1->stop();
    w.session().pause(std::chrono::milliseconds(200), PauseKind::Still); // settles the line
    s.TrimNeedsRead = true;

    // The window listens to activated, which Qt emits only for user picks, so setting the index
    // here does not start a second selection.
    if (ui.Comboad->currentIndex() != index) ui.Comboad->setCurrentIndex(index);
    // The entry's data is the bus address and also the row in TransTable.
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
    // Also reached after PortFailed. m_selecting is still set here, so a listener that calls
    // select() has its pick deferred to the retry timer.
    emit selected();
}

void Selection::pollTick()
{
    // A tick that falls due while a prompt of an earlier transaction is open, or while
    // another action holds the port, starts nothing.
    if (m_polling || m_selecting || w.portInUse() || w.programExit().ended()) return;
    const ::TransTable &t = w.state().TransTable;
    // The tag is text such as "07", which gives row 7; an empty tag gives 0.
    const int row = w.SelectedAddress().toInt();
    const std::optional<BusAddress> address = BusAddress::fromNumber(row);
    if (!address || !t.occupied(row)) return; // nothing selected that the table still holds
    FlagScope polling(m_polling);

    MainForm &ui = w.ui();
    const FoundTransmitter selected = rowTransmitter(t, *address);
    const QList<Channel> channels = selected.readingChannels();
    w.session(); // brings the session's reply time-out to WaitTime
    const LiveReading::Outcome outcome =
        m_live.take(selected, [&ui, &channels](const QString &code, const Reply &reply) {
            const std::optional<Channel> channel = channelOfCode(code);
            if (!channel) return;
            // Picks the label by channel: P1 and T1 give 0, P2 and T2 give 1.
            const int second = *channel == Channel::P2 || *channel == Channel::T2;
            (isTemperature(*channel) ? ui.lbl_temp[second] : ui.lbl_press[second])
                ->setText(reply.textOrEmpty());
            // The difference once the whole set has arrived.
            if (*channel == channels.constLast() && channels.contains(Channel::P2))
                ui.lbl_press[2]->setText(
                    pressureDifference(ui.lbl_press[0]->text(), ui.lbl_press[1]->text()));
        });
    if (outcome == LiveReading::Outcome::PortFailed) {
        w.reportPortFault(w.port().commPort(), m_live.portStatus());
        ui.Timer1->stop();
        // collectClicked() reads its state from this caption, so the next click starts the timer
        // again.
        ui.cmdCollect->setText(QStringLiteral("采集开启"));
    }
}

void Selection::connectNotify(const QMetaMethod &signal)
{
    // The sets are built only from the first listener on.
    if (signal == QMetaMethod::fromSignal(&Selection::readingsTaken) && !m_trendPlugged) {
        // Keeps a second connection from adding the sink twice, which would emit each set twice.
        m_trendPlugged = true;
        m_live.sinks().add(&m_trend);
    }
}

bool Selection::TrendSink::sample(const Sample &sample)
{
    for (const TransmitterSample &one : sample.transmitters)
        emit m_selection.readingsTaken(readingSetOf(one, sample.time));
    return true;
}

void Selection::collectClicked()
{
    MainForm &ui = w.ui();
    // The caption names what the next click does: with this text polling starts, with any other it
    // stops.
    if (ui.cmdCollect->text() != QStringLiteral("采集开启")) {
        ui.cmdCollect->setText(QStringLiteral("采集开启"));
        ui.Timer1->stop();
    } else {
        ui.Timer1->start();
        ui.cmdCollect->setText(QStringLiteral("采集停止"));
    }
}
