#include "entryrules.h"

#include "leavevalidation.h"
#include "mainwindow.h"
#include "numberformat.h"
#include "transtable.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QValidator>

#include <cmath>

bool entryCharAllowed(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
           c == QLatin1Char('-') || c == QLatin1Char('.');
}

namespace {

struct Layout {
    const char *negative; // applied when the text starts with "-"
    const char *positive;
    const char *shape;
    double lowerBound;
};

// By decimal places 0 … 3.
const Layout Layouts[4] = {
    {"0000", "+0000", "^[+-]\\d{4}$", -1999},
    {"000.0", "+000.0", "^[+-]\\d{3}\\.\\d$", -199.9},
    {"00.00", "+00.00", "^[+-]\\d{2}\\.\\d{2}$", -19.99},
    {"0.000", "+0.000", "^[+-]\\d\\.\\d{3}$", -1.999},
};

// Refuses any edit that would put a character into the box that may not be typed there:
// keystrokes, pastes and input methods alike. Control keys still edit.
class EntryCharValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        for (QChar c : std::as_const(input))
            if (!entryCharAllowed(c))
                return Invalid;
        return Acceptable;
    }
};

} // namespace

EntryCheck CheckEntry(int decPlaces, const QString &text, std::optional<double> fullScale)
{
    if (text.isEmpty())
        return {true, QString()};
    if (decPlaces < 0 || decPlaces > 3)
        return {false, text};
    const Layout &layout = Layouts[decPlaces];
    const std::optional<double> typed = parseDecimal(text);
    if (!typed)
        return {true, QString()};
    const QString normalised = formatNumber(
        *typed, QLatin1String(text.startsWith(QLatin1Char('-')) ? layout.negative : layout.positive));
    static const QRegularExpression shapes[4] = {
        QRegularExpression(QLatin1String(Layouts[0].shape)),
        QRegularExpression(QLatin1String(Layouts[1].shape)),
        QRegularExpression(QLatin1String(Layouts[2].shape)),
        QRegularExpression(QLatin1String(Layouts[3].shape))};
    if (!shapes[decPlaces].match(normalised).hasMatch())
        return {true, QString()};
    const double value = parseDecimal(normalised).value_or(0);
    if (value < layout.lowerBound || (fullScale && value > *fullScale))
        return {true, QString()};
    return {false, normalised};
}

QString refusalMessage(EntryRefusal refusal)
{
    switch (refusal) {
    case EntryRefusal::None:
        break;
    case EntryRefusal::General:
        return QStringLiteral("您输入的数值不合规范或超出有效范围，请检查后重新输入！");
    case EntryRefusal::NegativeHysteresis:
        return QStringLiteral("公共回差值必须为零或正值！");
    case EntryRefusal::HysteresisTooLarge:
        return QStringLiteral("公共回差值不应大于最大量程的10%，请检查后重新输入！");
    case EntryRefusal::InvertedOutput:
        return QStringLiteral("不允许反相输出！");
    }
    return {};
}

EntryRefusal checkHysteresis(int decPlaces, QString &text, std::optional<double> fullScale)
{
    const EntryCheck check = CheckEntry(decPlaces, text, fullScale);
    text = check.text;
    if (check.rejected)
        return EntryRefusal::General;
    const std::optional<float> value = parseSingle(text);
    if (!value)
        return EntryRefusal::None; // a text the layouts leave alone (decimal places beyond 3)
    if (*value < 0)
        return EntryRefusal::NegativeHysteresis;
    if (fullScale) {
        // The tenth is taken of the full scale as a single, and rounded to a single again.
        const float tenth = static_cast<float>(static_cast<double>(static_cast<float>(*fullScale)) * 0.1);
        if (*value > tenth)
            return EntryRefusal::HysteresisTooLarge;
    }
    return EntryRefusal::None;
}

EntryRefusal checkRangeEnd(int decPlaces, std::array<QString, 2> &ends, int leaving,
                           std::optional<double> fullScale)
{
    const EntryCheck check = CheckEntry(decPlaces, ends[leaving], fullScale);
    ends[leaving] = check.text;
    if (check.rejected)
        return EntryRefusal::General;
    const std::optional<float> low = parseSingle(ends[0]);
    const std::optional<float> high = parseSingle(ends[1]);
    if (low && high && *low > *high)
        return EntryRefusal::InvertedOutput;
    return EntryRefusal::None;
}

std::optional<double> fullScaleOf(const TransTable &table, int address)
{
    // The search stores the range as the shortest text of a single, which may carry an
    // exponent ("1E+07"), so this reads more than parseDecimal does.
    bool ok = false;
    const double value = table.cell(Range, address).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

EntryRules::EntryRules(MainWindow &window) : QObject(&window), w(window)
{
    setObjectName(QStringLiteral("entryRules"));
    MainForm &ui = w.ui();
    auto *leave = new LeaveValidation(window);
    // The search, stop, exit, refresh and factory-restore buttons leave a box unchecked.
    const QList<QWidget *> unchecked{ui.cmsearch, ui.cmdstop, ui.cmdend, ui.cmdreload, ui.Cmdld};
    for (QWidget *control : unchecked)
        LeaveValidation::setCausesValidation(control, false);

    for (int i = 1; i <= 5; ++i) {
        prepareBox(ui.limitval[i], 10);
        leave->addBox(ui.limitval[i], [this, i] { return validateLimit(i); });
    }
    prepareBox(ui.pubval, 10);
    leave->addBox(ui.pubval, [this] { return validateHysteresis(); });
    for (int i = 0; i < 2; ++i) {
        prepareBox(ui.txtpl[i], 8);
        leave->addBox(ui.txtpl[i], [this, i] { return validateRangeEnd(i); });
    }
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
                if (box->hasFocus())
                    box->setSelection(0, length);
            });
        }
    }
    return false;
}

std::optional<double> EntryRules::fullScale() const
{
    const QComboBox *list = w.ui().Comboad;
    if (list->currentIndex() < 0)
        return std::nullopt;
    return fullScaleOf(w.state().TransTable, list->currentData().toInt());
}

bool EntryRules::refuse(EntryRefusal refusal)
{
    if (refusal == EntryRefusal::None)
        return true;
    w.message(refusalMessage(refusal), BoxIcon::None, QStringLiteral("非法输入"), Ok);
    return false;
}

static void putText(QLineEdit *box, const QString &text)
{
    if (box->text() != text)
        box->setText(text);
}

bool EntryRules::validateLimit(int index)
{
    QLineEdit *box = w.ui().limitval[index];
    const EntryCheck check = CheckEntry(w.state().DecPlaces, box->text(), fullScale());
    putText(box, check.text);
    return refuse(check.rejected ? EntryRefusal::General : EntryRefusal::None);
}

bool EntryRules::validateHysteresis()
{
    QLineEdit *box = w.ui().pubval;
    QString text = box->text();
    const EntryRefusal refusal = checkHysteresis(w.state().DecPlaces, text, fullScale());
    putText(box, text);
    return refuse(refusal);
}

bool EntryRules::validateRangeEnd(int index)
{
    MainForm &ui = w.ui();
    std::array<QString, 2> ends{ui.txtpl[0]->text(), ui.txtpl[1]->text()};
    const EntryRefusal refusal = checkRangeEnd(w.state().DecPlaces, ends, index, fullScale());
    putText(ui.txtpl[index], ends[index]);
    return refuse(refusal);
}
