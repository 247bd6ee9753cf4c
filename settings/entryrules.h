#pragma once

#include "entrycheck.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QLineEdit;
class SettingsHost;
class TransTable;

// Full scale of the transmitter at `address`: its Range cell read as a number.
std::optional<double> fullScaleOf(const TransTable &table, int address);

// Full scale of the transmitter the address list has selected; nullopt when nothing is.
std::optional<double> selectedFullScale(SettingsHost &host);

// The value boxes of the main window: key filter, whole-text selection on focus, and the
// checks run when the focus is about to leave a box. The rules themselves are the core's
// (entrycheck.h); this puts them on the boxes and shows their refusals.
class EntryRules : public QObject
{
    Q_OBJECT

public:
    EntryRules(SettingsHost &host, QObject *parent);

    // The validation handlers: true lets the focus leave the box.
    bool validateLimit(int index);
    bool validateHysteresis();
    bool validateRangeEnd(int index);

    // A write's check of a box the user edited since a program put its text there: the box's
    // own validation, so the value goes out as the box would have been left (normalised, or
    // refused with its message). The focus need not have left the box for that: a click on
    // the background or on a control that does not validate leaves it unchecked. A text the
    // read-back put there is taken as read. False when refused.
    bool settleEdited(QLineEdit *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prepareBox(QLineEdit *box, int selectLength);
    std::optional<double> fullScale() const;
    bool refuse(EntryRefusal refusal);

    SettingsHost &w;
    QHash<QLineEdit *, std::function<bool()>> m_checks;
};
