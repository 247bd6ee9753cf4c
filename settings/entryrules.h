#pragma once

#include "entrycheck.h"

#include <QObject>
#include <QString>

#include <array>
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prepareBox(QLineEdit *box, int selectLength);
    std::optional<double> fullScale() const;
    bool refuse(EntryRefusal refusal);

    SettingsHost &w;
};
