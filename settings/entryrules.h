#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class MainWindow;
class QLineEdit;
class TransTable;

// What may be typed into the value boxes: control characters, digits, "+", "-" and ".".
bool entryCharAllowed(QChar c);

// A typed value brought to the transmitter's decimal places, or refused.
struct EntryCheck {
    bool rejected = false;
    QString text; // what the box holds afterwards: the normalised value, or empty when refused
};

// Normalises `text` to a sign and four digits with the point placed by decPlaces (0 … 3) and
// refuses it outside -1999 … 9999 (point placed likewise) or above fullScale. An empty text is
// refused; with decPlaces outside 0 … 3 any other text is accepted unchanged. Without a full
// scale (nothing selected, or a range that is no number) only the four-digit range applies.
EntryCheck CheckEntry(int decPlaces, const QString &text, std::optional<double> fullScale);

// Why leaving a value box is refused; None lets the focus go.
enum class EntryRefusal { None, General, NegativeHysteresis, HysteresisTooLarge, InvertedOutput };
QString refusalMessage(EntryRefusal refusal);

// The checks of the common hysteresis box: CheckEntry, then zero or positive, then at most a
// tenth of the full scale. Only a CheckEntry refusal empties the text.
EntryRefusal checkHysteresis(int decPlaces, QString &text, std::optional<double> fullScale);

// The checks of either end of the analog output range: CheckEntry on the end being left
// (ends[leaving], rewritten), then the low end ends[0] must not lie above the high end ends[1].
// An end that is no number (a box left empty through a non-validating button) gives nothing to
// compare, and the cross-check passes.
EntryRefusal checkRangeEnd(int decPlaces, std::array<QString, 2> &ends, int leaving,
                           std::optional<double> fullScale);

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
