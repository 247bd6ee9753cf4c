#include "analogoutput.h"

#include "commandset.h"
#include "entryrules.h"
#include "mainwindow.h"
#include "numberformat.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

AnalogOutput::AnalogOutput(MainWindow &window) : QObject(&window), w(window)
{
    setObjectName(QStringLiteral("analogOutput"));
    MainForm &ui = w.ui();
    connect(ui.Command4, &QPushButton::clicked, this, &AnalogOutput::writeRange);
    for (int i = 0; i < 4; ++i)
        connect(ui.cmdwt[i], &QPushButton::clicked, this, [this, i] { trimStep(i); });
}

void AnalogOutput::writeRange()
{
    MainForm &ui = w.ui();
    SharedState &s = w.state();
    if (!w.beginGuardedAction()) return;
    if (!w.settingsWritable()) {
        w.releaseActionBusy();
        return;
    }
    const Checked<RangeEnds> range = RangeEnds::make(ui.txtpl[0]->text(), ui.txtpl[1]->text(),
                                                     s.DecPlaces, selectedFullScale(w));
    std::optional<TransmitterClient> transmitter = w.selectedTransmitter();
    if (!range || !transmitter) {
        w.refuseEntry(range ? EntryRefusal::General : range.refusal());
        w.releaseActionBusy();
        return;
    }
    const Reply reply = transmitter->writeRange(*range);
    if (w.writeStopped(reply)) return;
    s.SettingsSaved = false;
    w.endGuardedAction();
}

void AnalogOutput::endTrim()
{
    w.port().close();
    w.endGuardedAction();
}

void AnalogOutput::trimStep(int index)
{
    MainForm &ui = w.ui();
    SharedState &s = w.state();
    if (index < 0 || index > 3 || !w.beginGuardedAction()) return;
    if (ui.Comboad->currentIndex() < 0) {
        w.releaseActionBusy();
        return;
    }
    const int row = ui.Comboad->currentData().toInt();
    const TrimPace pace = trimPaceFor(s.TransTable.cell(Model, row));
    const QString address = s.TransTable.cell(Addr, row);
    if (!w.openPort()) {
        w.endGuardedAction();
        return;
    }
    // Reads a trim; the pause follows it whatever came back.
    auto readTrim = [&](const QString &code, std::optional<QString> &value) {
        value = trimValue(w.link().SendCommand(request(address, code), s.WaitTime));
        if (w.programExit().ended()) return false;
        w.link().WaitTicks(pace.pauseMs);
        return !w.programExit().ended();
    };

    if (s.TrimNeedsRead) {
        s.TrimNeedsRead = false;
        std::optional<QString> zero, full;
        if (!readTrim(QStringLiteral("ZF"), zero) || !readTrim(QStringLiteral("FF"), full)) return;
        if (!zero || !full) {
            // No base to step from: nothing is written, and the next click reads again.
            s.TrimNeedsRead = true;
            endTrim();
            return;
        }
        ZeroTrim = *zero;
        FullTrim = *full;
    }

    const bool zeroTrim = index < 2;
    const QString code = zeroTrim ? QStringLiteral("ZF") : QStringLiteral("FF");
    QString &current = zeroTrim ? ZeroTrim : FullTrim;
    const float step = (index % 2 == 0) ? pace.step : -pace.step;
    const float target = parseSingle(current).value_or(0) + step;
    const QString reply =
        w.link().SendCommand(request(address, code, trimArgument(target)), s.WaitTime);
    if (w.programExit().ended()) return;
    const std::optional<QString> answer = trimValue(reply);
    if (answer)
        current = *answer; // the transmitter's answer is the base of the next step
    else
        s.TrimNeedsRead = true; // unknown what it took: read both again next time
    w.link().WaitTicks(pace.pauseMs);
    if (w.programExit().ended()) return;
    endTrim();
}
