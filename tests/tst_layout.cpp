#include "form1.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "selectch.h"
#include "testdoubles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

// Every text of the windows is readable: no label, list or button text is cut off, none runs
// into another control or over its frame's border or caption. Measured with the metrics of the
// face each control actually gets; ctest runs this at 96 dpi and again at QT_SCALE_FACTOR=1.5.
class TestLayout : public QObject
{
    Q_OBJECT
private slots:
    void mainWindow();
    void testWindow();
    void channelDialog();
};

namespace
{

// Where a single line of text is inked, in the widget's coordinates, when drawn into `box`
// with `alignment` (left or centred horizontally, centred or top vertically).
QList<QRect> inkRuns(const QFontMetrics &fm, const QString &text, const QRect &box,
                     Qt::Alignment alignment)
{
    const int width = fm.horizontalAdvance(text);
    int x = box.left();
    if (alignment & Qt::AlignHCenter)
        x += (box.width() - width) / 2;
    else if (alignment & Qt::AlignRight)
        x = box.right() + 1 - width;
    int top = box.top();
    if (alignment & Qt::AlignVCenter)
        top += (box.height() - fm.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        top = box.bottom() + 1 - fm.height();
    const int baseline = top + fm.ascent();
    // Runs of spaces place words under other controls on purpose: each word counts alone.
    QList<QRect> runs;
    int start = -1;
    for (int i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text[i].isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            const QString word = text.mid(start, i - start);
            runs << fm.tightBoundingRect(word).translated(
                x + fm.horizontalAdvance(text.left(start)), baseline);
            start = -1;
        }
    }
    return runs;
}

QString describe(const QWidget *w)
{
    return w->objectName() + " (" + QFontInfo(w->font()).family() + " " +
           QString::number(QFontInfo(w->font()).pixelSize()) + "px)";
}

QString rectText(const QRect &r)
{
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The frame line and caption of a group box, in its own coordinates.
struct GroupBoxParts {
    QRect caption;
    QRect inside; // within the border line
};

GroupBoxParts groupBoxParts(const QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    QStyle *style = box->style();
    const QRect caption =
        style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const QRect frame =
        style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
    return {caption, frame.adjusted(1, 1, -1, -1)};
}

// Checks one text drawn at `ink` inside `owner`: within `clip` (what the control paints into),
// clear of the owner's visible siblings and, in a group box, clear of its caption and border.
void checkInk(const QWidget *owner, const QString &text, const QList<QRect> &ink, const QRect &clip,
              QStringList &faults)
{
    QRect all;
    for (const QRect &r : ink)
        all |= r;
    if (all.isEmpty()) return;
    if (!clip.contains(all))
        faults << QString("%1 \"%2\": ink %3 cut by %4")
                      .arg(describe(owner), text, rectText(all), rectText(clip));
    const QWidget *parent = owner->parentWidget();
    for (const QRect &run : ink) {
        const QRect inParent = run.translated(owner->pos());
        for (const QObject *o : parent->children()) {
            const auto *sibling = qobject_cast<const QWidget *>(o);
            if (!sibling || sibling == owner || !sibling->isVisibleTo(parent)) continue;
            // Controls stacked on one place by design: only the one on top shows.
            if (sibling->geometry().contains(owner->geometry()) ||
                owner->geometry().contains(sibling->geometry()))
                continue;
            // Labels are transparent: only their ink can cover anything.
            QList<QRect> covered{sibling->geometry()};
            if (const auto *other = qobject_cast<const QLabel *>(sibling)) {
                covered = inkRuns(other->fontMetrics(), other->text(), other->contentsRect(),
                                  other->alignment());
                for (QRect &r : covered)
                    r.translate(other->pos());
            }
            for (const QRect &r : covered)
                if (r.intersects(inParent))
                    faults << QString("%1 \"%2\": ink %3 runs into %4 at %5")
                                  .arg(describe(owner), text, rectText(inParent),
                                       sibling->objectName(), rectText(r));
        }
        if (const auto *box = qobject_cast<const QGroupBox *>(parent)) {
            const GroupBoxParts parts = groupBoxParts(box);
            if (inParent.intersects(parts.caption))
                faults << QString("%1 \"%2\": runs into the caption of %3")
                              .arg(describe(owner), text, box->objectName());
            if (!parts.inside.contains(inParent))
                faults << QString("%1 \"%2\": ink %3 crosses the border of %4 (%5)")
                              .arg(describe(owner), text, rectText(inParent), box->objectName(),
                                   rectText(parts.inside));
        }
    }
}

QStringList layoutFaults(const QWidget *window)
{
    QStringList faults;
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->wordWrap()) continue;
        const QRect box = label->contentsRect();
        checkInk(label, label->text(),
                 inkRuns(label->fontMetrics(), label->text(), box, label->alignment()),
                 label->rect(), faults);
    }
    for (const QComboBox *combo : window->findChildren<QComboBox *>()) {
        if (!combo->isVisibleTo(window) || combo->isEditable()) continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i)
            checkInk(combo, combo->itemText(i),
                     inkRuns(combo->fontMetrics(), combo->itemText(i), field,
                             Qt::AlignLeft | Qt::AlignVCenter),
                     field, faults);
    }
    for (const QPushButton *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect inside =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        checkInk(button, button->text(),
                 inkRuns(button->fontMetrics(), button->text(), inside, Qt::AlignCenter), inside,
                 faults);
    }
    return faults;
}

// Shows the window and lists every fault found in it, one warning each.
void expectNoFaults(QWidget &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList faults = layoutFaults(&window);
    for (const QString &fault : faults)
        qWarning().noquote() << fault;
    QVERIFY2(faults.isEmpty(), "layout faults, listed above");
}

// The main window after its load, on a port that answers nothing.
struct Loaded {
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{port, boxes, exit, AppSettings::defaults()};
    Loaded() { window.load(); }
};

} // namespace

void TestLayout::mainWindow()
{
    Loaded f;
    MainForm &ui = f.window.ui();
    // Every frame's contents as the user meets them, with the longest texts they get.
    for (QGroupBox *frame :
         {ui.frm_dis1, ui.Frmadbd, ui.frmcaiyang, ui.frmcontr, ui.Frmanalog, ui.frmspa})
        frame->show();
    ui.cmd_zero->show();
    for (QLabel *value : {ui.lbl_press[0], ui.lbl_press[1], ui.lbl_press[2]})
        value->setText("-1000.0");
    for (QLabel *value : {ui.lbl_temp[0], ui.lbl_temp[1]})
        value->setText("-100.0");
    expectNoFaults(f.window);
}

void TestLayout::testWindow()
{
    Loaded f;
    Form1 form(f.window.testWindowHost());
    form.load();
    expectNoFaults(form);
}

void TestLayout::channelDialog()
{
    Loaded f;
    for (int address = 1; address <= 32; ++address)
        f.window.ui().Comboad->addItem(QString::number(address), address);
    SelectChannelsDialog dialog(f.window, f.window.findChild<PatrolPanel *>()->ChanSel());
    expectNoFaults(dialog);
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
