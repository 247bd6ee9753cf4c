/*
 * Sends the alarm limits, the hysteresis and two list choices to the selected transmitter as one
 * guarded action. The click handlers store each list's position, and write() takes the choices
 * from there rather than from the lists. Edited boxes are settled first, then all values are
 * checked together, and only then does anything go out; echoes return to the boxes.
 */
#include "controllimits.h"

#include "entryrules.h"
#include "settingshost.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

Limits::Limits(SettingsHost &host, EntryRules &rules, QObject *parent)
    : QObject(parent), w(host), m_rules(rules)
{
    setObjectName(QStringLiteral("limits"));
    const SettingsWidgets &ui = w.widgets();
    // Every change of position counts as a click, and so does the read-back's setting of a
    // position, changed or not.
    connect(ui.Cmbolc, &QComboBox::currentIndexChanged, this, &Limits::patternClicked);
    connect(ui.Cmboxs, &QComboBox::currentIndexChanged, this, &Limits::subDisplayClicked);
    // A changed position may arrive by both routes; the handlers only store it, so a second run
    // does no harm.
    w.onListClick(this, [this](QComboBox *list) {
        if (list == w.widgets().Cmbolc)
            patternClicked();
        else if (list == w.widgets().Cmboxs)
            subDisplayClicked();
    });
    connect(ui.Command5, &QPushButton::clicked, this, &Limits::write);
}

void Limits::patternClicked()
{
    const int position = w.widgets().Cmbolc->currentIndex();
    LimitPattern = position >= 0 ? std::optional<int>(position) : std::nullopt;
}

void Limits::subDisplayClicked()
{
    const int position = w.widgets().Cmboxs->currentIndex();
    // Position 0 becomes "0", which is not empty and so is still written; only an empty string
    // means no choice.
    SubDisplayChoice = position >= 0 ? QString::number(position) : QString();
}

void Limits::write()
{
    const SettingsWidgets &ui = w.widgets();
    if (!w.beginGuardedAction()) return;
    if (!w.settingsWritable()) {
        w.releaseActionBusy();
        return;
    }
    // A box the user edited goes out as its own check leaves it, whichever way the focus went.
    for (QLineEdit *box : {ui.limitval[1], ui.limitval[2], ui.limitval[3], ui.limitval[4],
                           ui.limitval[5], ui.pubval})
        if (!m_rules.settleEdited(box)) {
            w.releaseActionBusy();
            return;
        }
    // Every value goes through the rules of its box, whichever way the focus went.
    std::array<QString, 5> typed;
    // Shifted by one: limitval[1] fills typed[0], limitval[5] fills typed[4]; limitval[0] holds no
    // box.
    for (int i = 0; i < 5; ++i)
        typed[i] = ui.limitval[i + 1]->text();
    const std::optional<double> fullScale = selectedFullScale(w);
    const Checked<LimitSet> limits = LimitSet::make(typed, w.decimalPlaces(), fullScale);
    const Checked<Hysteresis> hysteresis =
        Hysteresis::make(ui.pubval->text(), w.decimalPlaces(), fullScale);
    std::optional<TransmitterClient> transmitter = w.selectedTransmitter();
    // If both checks fail, the limits' refusal is the one shown.
    const EntryRefusal refusal = !limits ? limits.refusal() : hysteresis.refusal();
    if (refusal != EntryRefusal::None || !transmitter) {
        w.refuseEntry(refusal == EntryRefusal::None ? EntryRefusal::General : refusal);
        w.releaseActionBusy();
        return;
    }
    const std::optional<ListChoice> pattern =
        LimitPattern ? ListChoice::fromIndex(*LimitPattern) : std::nullopt;
    const std::optional<ListChoice> subDisplay =
        SubDisplayChoice.isEmpty() ? std::nullopt : ListChoice::fromIndex(SubDisplayChoice.toInt());
    const Reply reply = transmitter->writeLimits(
        *limits, pattern, *hysteresis, subDisplay, [&](const QString &code, const Reply &echo) {
            w.setSettingsSaved(false); // from the first request on: a prompt may follow
            // "L3" gives index 3, so its echo lands in limitval[3]. "LC" has the same shape but no
            // digit: toInt() would give 0, the slot without a box. setText() also clears the
            // modified flag, so settleEdited() passes an echoed text unchecked next time.
            if (code == QLatin1String("CV"))
                ui.pubval->setText(echo.textOrEmpty());
            else if (code.size() == 2 && code.startsWith(QLatin1Char('L')) && code != "LC")
                ui.limitval[code.mid(1).toInt()]->setText(echo.textOrEmpty());
        });
    // True means the action is already over, so endGuardedAction() must not follow.
    if (w.writeStopped(reply)) return;
    w.setSettingsSaved(false);
    w.endGuardedAction();
}
