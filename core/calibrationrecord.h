#pragma once

#include "calibration.h"
#include "standards.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What a calibration is carried out by: test points, tolerance, rule, readings per point.
struct CalibrationProcedure {
    QList<double> percents{0, 25, 50, 75, 100};
    bool down = false;
    double tolerancePercent = 0; // of span
    int readings = 5;
    DecisionRule rule = DecisionRule::Simple;
    QList<double> sequence() const { return testSequence(percents, down); }
};

// The transmitter calibrated, as read before the first point.
struct CalibrationItem {
    QString port;
    QString address;
    QString model, identity, version, unit, signal;
    Span range;                    // the measuring range in `unit`
    std::optional<double> outLow;  // "OL"
    std::optional<double> outHigh; // "OH"
    // The analog output signal's ends (mA or V), when the model has one.
    std::optional<double> signalLow, signalHigh;
    QString signalUnit;
    QJsonObject backupBefore, backupAfter; // settings in backup's format
    bool hasOutput() const { return signalLow && signalHigh && outLow && outHigh; }
};

struct CalibrationEnvironment {
    std::optional<double> temperature; // °C
    std::optional<double> humidity;    // %RH
    std::optional<double> pressure;    // hPa
};

// One test point as measured: the readings of the transmitter against the reference.
struct CalibrationPoint {
    QString direction; // "up" or "down"
    double nominalPercent = 0;
    double nominal = 0;     // the value to apply, in the item's unit
    double applied = 0;     // the reference reading typed
    QList<double> readings; // the transmitter's digital readings
    ReadingStats stats;
    double error = 0;        // mean − applied
    double errorPercent = 0; // of span
    double tolerance = 0;    // in the unit
    double uncertainty = 0;  // U of the standard, in the unit
    std::optional<double> measuredOutput, expectedOutput, outputErrorPercent;
    std::optional<Verdict> outputVerdict;
    Verdict verdict = Verdict::Pass;
    QString standard;
};

// An adjustment made between as found and as left, with its line in the audit trail.
struct CalibrationAdjustment {
    QString kind;    // "zero", "zero trim", "full trim"
    QString setting; // the command code
    QString value;   // the argument sent, empty for none
    QDateTime time;
    QString outcome; // the audit trail's outcome word
    QString reply;
    qint64 auditSeq = 0;             // 0 when the trail could not be written
    QByteArray auditHash;            // SHA-256 (hex) of the request's line
    std::optional<double> reference; // the reference reading at the adjustment, when typed
};

struct CalibrationRecord {
    QString certificateNumber;
    QString id; // a UUID
    QDateTime begin, end;
    QString location;
    QString issuer;
    CalibrationProcedure procedure;
    CalibrationItem item;
    QList<ReferenceStandard> standards;
    CalibrationEnvironment environment;
    QList<CalibrationPoint> asFound;
    QList<CalibrationAdjustment> adjustments;
    QList<CalibrationPoint> asLeft; // empty: as left = as found
    QString technician;
    QDateTime signedAt;
    bool complete = true; // false: the session stopped before its end (kept as evidence)

    bool asLeftIsAsFound() const { return asLeft.isEmpty(); }
    Verdict asFoundVerdict() const;
    Verdict asLeftVerdict() const; // as found's when nothing was adjusted
    // Every point of the state the transmitter is left in lies within tolerance.
    bool passed() const { return complete && withinTolerance(asLeftVerdict()); }
};

// Measures a point: the readings against the reference, judged by the procedure's rule with
// the standard's U (converted to the item's unit). The measured output, when given, is held
// against the output expected from "OL" and "OH"; the worse of both verdicts is the point's.
// nullopt with *error when the standard's unit cannot be converted to the item's.
std::optional<CalibrationPoint> measurePoint(const CalibrationProcedure &procedure,
                                             const CalibrationItem &item,
                                             const ReferenceStandard &standard, double percent,
                                             const QString &direction, double applied,
                                             const QList<double> &readings,
                                             std::optional<double> measuredOutput, QString *error);

// A new record's certificate number: "DT-" + the date + six characters of the id.
QString newCertificateNumber(const QDateTime &begin, const QString &id);

// The record as JSON (format "dialtrace-calibration/1"), indented, ending with a line end.
QByteArray calibrationRecordJson(const CalibrationRecord &record);
// Is this JSON object a calibration record?
bool isCalibrationRecord(const QJsonObject &object);
inline const QString CalibrationRecordFormat = QStringLiteral("dialtrace-calibration/1");
