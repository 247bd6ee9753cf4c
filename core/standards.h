#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A reference standard a technician calibrates against: its expanded uncertainty U (k=2) is
// in its own unit, and it may not be used after its due date.
struct ReferenceStandard {
    QString id;
    QString description;
    QString serial;
    std::optional<double> rangeLow, rangeHigh; // in `unit`, when known
    QString unit;
    double uncertainty = 0; // U, k = 2, in `unit`
    QString certificate;    // its own calibration certificate's number
    QDate due;

    QJsonObject toJson() const;
    // nullopt with *error naming the field for an object that is no standard.
    static std::optional<ReferenceStandard> fromJson(const QJsonObject &o, QString *error);
};

// "$XDG_DATA_HOME/Vantor/standards.json".
QString standardsPath();

// The standards of a file; a file that does not exist holds none. False with the reason for
// a file that cannot be read or is no standards file (nothing is guessed from it).
bool loadStandards(const QString &path, QList<ReferenceStandard> &out, QString *error);
// Replaces the file only once every byte is written; false with the reason otherwise.
bool saveStandards(const QString &path, const QList<ReferenceStandard> &standards, QString *error);
// Adds the standard, or replaces the one with its id (in its place).
void putStandard(QList<ReferenceStandard> &standards, const ReferenceStandard &standard);
const ReferenceStandard *findStandard(const QList<ReferenceStandard> &standards, const QString &id);

// Why the standard cannot be used on `today` (its due date has passed), or nullopt.
std::optional<QString> standardRefusal(const ReferenceStandard &standard, const QDate &today);

// "LOW,HIGH" → the two ends, low ≤ high; nullopt otherwise.
std::optional<std::pair<double, double>> parseRangePair(const QString &text);
