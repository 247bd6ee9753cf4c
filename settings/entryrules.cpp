#include "entryrules.h"

#include "leavevalidation.h"
#include "settingshost.h"
#include "transtable.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

namespace
{

// Refuses any edit that would put a character into the box that may not be typed there:
// keystrokes, pastes and input methods alike. Control keys still edit.
class EntryCharValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        for (QChar c : std::as_const(input))
            if (!entryCharAllowed(c)) return Invalid;
        return Acceptable;
    }
};

} // namespace

std::optional<double> fullScaleOf(const TransTable &table, int address)
{
    return fullScaleFromText(table.cell(Range, address));
}

std::optional<double> selectedFullScale(SettingsHost &host)
{
    if (host.selectedLine() < 0) return std::nullopt;
    return fullScaleOf(host.transmitters(), host.lineAddress(host.selectedLine()));
}

EntryRules::EntryRules(SettingsHost &host, QObject *parent) : QObject(parent), w(host)
{
    setObjectName(QStringLiteral("entryRules"));
    const SettingsWidgets &ui = w.widgets();
    auto *leave = new LeaveValidation(*w.widget());
    leave->setParent(this); // its checks are this object's: they go together
    // The refresh and factory-restore buttons leave a box unchecked (so do the window's
    // search, stop and exit buttons: the window says so of its own).
    for (QWidget *control : {ui.cmdreload, ui.Cmdld})
        LeaveValidation::setCausesValidation(control, false);

    for (int i = 1; i <= 5; ++i)
        m_checks.insert(ui.limitval[i], [this, i] { return validateLimit(i); });
    m_checks.insert(ui.pubval, [this] { return validateHysteresis(); });
    for (int i = 0; i < 2; ++i)
        m_checks.insert(ui.txtpl[i], [this, i] { return validateRangeEnd(i); });
    for (auto it = m_checks.cbegin(); it != m_checks.cend(); ++it) {
        prepareBox(it.key(), it.key() == ui.txtpl[0] || it.key() == ui.txtpl[1] ? 8 : 10);
        leave->addBox(it.key(), it.value());
    }
}

bool EntryRules::settleEdited(QLineEdit *box)
{
    if (!box->isModified() || !m_checks.contains(box)) return true;
    const bool accepted = m_checks.value(box)();
    box->setModified(false); // its text is now what the rules left
    if (!accepted) box->setFocus(Qt::OtherFocusReason);
    return accepted;
}

void EntryRules::prepareBox(QLineEdit *box, int selectLength)
{
    box->setValidator(new EntryCharValidator(box));
    box->setProperty("selectOnFocus", selectLength);
    box->installEventFilter(this);
}

bool EntryRules::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        auto *box = qobject_cast<QLineEdit *>(watched);
        if (box && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            const int length = box->property("selectOnFocus").toInt();
            // After the press that gave the focus has placed the cursor, so typing replaces
            // the text.
            QTimer::singleShot(0, box, [box, length] {
                if (box->hasFocus()) box->setSelection(0, length);
            });
        }
    }
    return false;
}

std::optional<double> EntryRules::fullScale() const
{
    return selectedFullScale(w);
}

bool EntryRules::refuse(EntryRefusal refusal)
{
    if (refusal == EntryRefusal::None) return true;
    w.refuseEntry(refusal);
    return false;
}

static void putText(QLineEdit *box, const QString &text)
{
    if (box->text() != text) box->setText(text);
}

bool EntryRules::validateLimit(int index)
{
    QLineEdit *box = w.widgets().limitval[index];
    const EntryCheck check = CheckEntry(w.decimalPlaces(), box->text(), fullScale());
    putText(box, check.text);
    return refuse(check.rejected ? EntryRefusal::General : EntryRefusal::None);
}

bool EntryRules::validateHysteresis()
{
    QLineEdit *box = w.widgets().pubval;
    QString text = box->text();
    const EntryRefusal refusal = checkHysteresis(w.decimalPlaces(), text, fullScale());
    putText(box, text);
    return refuse(refusal);
}

bool EntryRules::validateRangeEnd(int index)
{
    const SettingsWidgets &ui = w.widgets();
    std::array<QString, 2> ends{ui.txtpl[0]->text(), ui.txtpl[1]->text()};
    const EntryRefusal refusal = checkRangeEnd(w.decimalPlaces(), ends, index, fullScale());
    putText(ui.txtpl[index], ends[index]);
    return refuse(refusal);
}
