#pragma once

#include "entrycheck.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class MainWindow;
class QLineEdit;
class TransTable;

// Full scale of the transmitter at `address`: its Range cell read as a number.
std::optional<double> fullScaleOf(const TransTable &table, int address);

// The value boxes of the main window: key filter, whole-text selection on focus, and the
// checks run when the focus is about to leave a box.
class EntryRules : public QObject
{
    Q_OBJECT

public:
    explicit EntryRules(MainWindow &window);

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

    MainWindow &w;
};
