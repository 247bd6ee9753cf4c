#include "leavevalidation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QWidget>
#include <QWindow>

namespace
{
const char *const CausesValidationProperty = "CausesValidation";

// The widget that really takes the focus when `w` is given it.
QWidget *focusEnd(QWidget *w)
{
    while (w->focusProxy())
        w = w->focusProxy();
    return w;
}
} // namespace

LeaveValidation::LeaveValidation(QWidget &window) : QObject(&window), m_window(window)
{
    setObjectName(QStringLiteral("leaveValidation"));
    // Presses must be seen where they enter the window, before the toolkit moves the focus to
    // the control under the mouse: hence a filter on the application, not on the controls.
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &LeaveValidation::focusMoved);
}

void LeaveValidation::focusMoved(QWidget *old, QWidget *now)
{
    auto *box = qobject_cast<QLineEdit *>(old);
    if (!box || !now || m_asking || !m_boxes.contains(box)) return;
    if (box == m_allowedFrom && focusEnd(now) == m_allowedTo) {
        m_allowedFrom = nullptr;
        m_allowedTo = nullptr;
        return;
    }
    // A box that was hidden or disabled under the focus is not being left by the user.
    if (!box->isVisible() || !box->isEnabled()) return;
    mayLeave(box, now);
}

void LeaveValidation::addBox(QLineEdit *box, std::function<bool()> accept)
{
    m_boxes.insert(box, std::move(accept));
}

void LeaveValidation::setCausesValidation(QWidget *control, bool causes)
{
    control->setProperty(CausesValidationProperty, causes);
}

bool LeaveValidation::causesValidation(const QWidget *control)
{
    const QVariant v = control->property(CausesValidationProperty);
    return !v.isValid() || v.toBool();
}

QLineEdit *LeaveValidation::boxWithFocus() const
{
    auto *box = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    return box && m_boxes.contains(box) ? box : nullptr;
}

QWidget *LeaveValidation::clickFocusTarget(QWidget *target) const
{
    // The toolkit gives the focus to the first enabled widget from the one under the mouse
    // up to the window that accepts focus by click.
    for (QWidget *w = target; w; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus &&
            (focusEnd(w)->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus)
            return focusEnd(w);
        if (w->isWindow()) break;
    }
    return nullptr;
}

QWidget *LeaveValidation::tabFocusTarget(QWidget *from, bool forward) const
{
    QWidget *w = from;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return nullptr;
        if (w->window() == from->window() && w->isEnabled() && w->isVisible() && !w->focusProxy() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            return w;
    }
}

bool LeaveValidation::mayLeave(QLineEdit *box, QWidget *to)
{
    if (to == box || box->isAncestorOf(to) || to->window() != box->window() ||
        !causesValidation(to))
        return true;
    QScopedValueRollback<bool> asking(m_asking, true);
    const bool accepted = m_boxes.value(box)();
    if (!accepted && QApplication::focusWidget() != box)
        box->setFocus(Qt::OtherFocusReason); // a message box may have taken it meanwhile
    if (accepted && QApplication::focusWidget() == box) {
        m_allowedFrom = box;
        m_allowedTo = focusEnd(to);
    }
    return accepted;
}

bool LeaveValidation::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        QWindow *handle = m_window.windowHandle();
        if (m_asking || !handle || watched != handle) return false;
        // A refused press's release may have gone to the message box instead; a new press
        // starts afresh, so its own release is never eaten.
        m_swallowRelease = nullptr;
        QLineEdit *box = boxWithFocus();
        if (!box || box->window() != &m_window) return false;
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        QWidget *under = m_window.childAt(pos);
        QWidget *to = clickFocusTarget(under ? under : &m_window);
        if (!to || mayLeave(box, to)) return false;
        m_swallowRelease = handle;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_swallowRelease && watched == m_swallowRelease.data()) {
            m_swallowRelease = nullptr;
            return true;
        }
        return false;
    case QEvent::KeyPress: {
        if (m_asking) return false;
        QLineEdit *box = boxWithFocus();
        if (!box || watched != box) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
        bool forward = true;
        if (key->key() == Qt::Key_Backtab ||
            (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
            forward = false;
        else if (key->key() != Qt::Key_Tab)
            return false;
        QWidget *to = tabFocusTarget(box, forward);
        return to && !mayLeave(box, to);
    }
    default:
        return false;
    }
}
