#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QLineEdit;
class QWidget;
class QWindow;

// Leave-validation for the text boxes of one window, as the platform's forms had it: when the
// focus is about to leave a registered box towards another control of the window (a mouse
// press on a control that takes focus, or Tab / Shift+Tab), the box's handler is asked first;
// a refusal keeps the focus in the box and swallows the press or key, so the control that was
// clicked does not act. Controls whose property "CausesValidation" is false are left to without
// asking; labels, frames and menus take no focus and ask nothing. A focus the program moves out
// of a box (the window's background click puts it in the service box) is checked as it moves,
// and put back on a refusal.
class LeaveValidation : public QObject
{
    Q_OBJECT

public:
    explicit LeaveValidation(QWidget &window);

    // `accept` runs when the focus is about to leave `box`; it shows its own message and
    // returns false to keep the focus in the box.
    void addBox(QLineEdit *box, std::function<bool()> accept);
    static void setCausesValidation(QWidget *control, bool causes);
    static bool causesValidation(const QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusMoved(QWidget *old, QWidget *now);
    QLineEdit *boxWithFocus() const;
    // The control a mouse press on `target` at `pos` (window coordinates) gives the focus to,
    // as the toolkit chooses it; nullptr when the press moves no focus.
    QWidget *clickFocusTarget(QWidget *target) const;
    QWidget *tabFocusTarget(QWidget *from, bool forward) const;
    // True when the focus may go from `box` to `to`.
    bool mayLeave(QLineEdit *box, QWidget *to);

    QWidget &m_window;
    QHash<QLineEdit *, std::function<bool()>> m_boxes;
    bool m_asking = false;
    // The move a press or key has just been allowed to make: its focus change is not asked again.
    QPointer<QLineEdit> m_allowedFrom;
    QPointer<QWidget> m_allowedTo;
    QPointer<QWindow> m_swallowRelease; // the refused press's release goes nowhere either
};
