#pragma once

#include "calibrationrecord.h"
#include "transaction.h"
#include "transmitterclient.h"
#include "values.h"

#include <QDateTime>
#include <QJsonObject>

#include <functional>
#include <optional>

class AuditTrail;
struct FoundTransmitter;

// A calibration session step by step, as the command line and the window drive it alike: the
// points as found, the adjustments, the points as left, then the record and its line in the
// audit trail. The caller holds the port for each step that talks to the transmitter.
class CalibrationRun
{
public:
    enum class Phase { AsFound, AsLeft };

    struct NextPoint {
        double percent = 0;
        QString direction;  // "up", "down"
        double nominal = 0; // the value to apply, in the item's unit
    };

    struct Saved {
        QByteArray sha256;               // hex, of the record's bytes
        std::optional<qint64> auditLine; // nullopt: the trail could not be written
    };

    CalibrationRun(CalibrationRecord header, ReferenceStandard standard);

    Phase phase() const { return m_phase; }
    // The point to take next in this phase; nullopt once all are taken.
    std::optional<NextPoint> next() const;
    // Reads the transmitter's "RP0" the procedure's number of times (inside the caller's lease)
    // and records the point against the reference. nullopt with *error when a reading is
    // missing or no number (*status then says why), or U cannot be converted.
    std::optional<CalibrationPoint> take(TransmitterClient &client, double reference,
                                         std::optional<double> output, QString *error,
                                         Reply::Status *status);
    // Zeroes the transmitter ("SZ") through the client, so the write is in the session's
    // audit trail; the adjustment is recorded with that line's seq and hash.
    Reply zero(TransmitterClient &client, AuditTrail *trail, std::optional<double> reference);
    // Writes an analog output trim ("ZF", "FF": the count the transmitter is to hold) through
    // the client, recorded as zero() records the zero.
    Reply trim(TransmitterClient &client, AuditTrail *trail, TrimEnd end, TrimCounts counts);
    bool adjusted() const { return !m_record.adjustments.isEmpty(); }
    // Starts the points as left (after as found is complete).
    void beginAsLeft();

    void setBackupAfter(const QJsonObject &backup) { m_record.item.backupAfter = backup; }
    // The session stopped before its end: the record says so, and no certificate is made.
    void markIncomplete() { m_record.complete = false; }
    const CalibrationRecord &record() const { return m_record; }

    // Ends the session at `end`: writes the record (replacing `path` only when whole) and its
    // SHA-256 into the trail. nullopt with *error when the record cannot be written.
    std::optional<Saved> save(const QString &path, AuditTrail *trail, const QDateTime &end,
                              QString *error);

private:
    Reply adjust(CalibrationAdjustment adjustment, AuditTrail *trail,
                 const std::function<Reply()> &write);

    CalibrationRecord m_record;
    ReferenceStandard m_standard;
    QList<double> m_sequence;
    Phase m_phase = Phase::AsFound;
};

// The item as the search found the transmitter, with the output range's ends as read ("OL",
// "OH"). nullopt with *error for a model that is no pressure transmitter or a full scale that
// is no number.
std::optional<CalibrationItem> calibrationItemOf(const FoundTransmitter &t, const QString &outLow,
                                                 const QString &outHigh, QString *error);

// The decimal value of a reading's text ("+0.824"); nullopt for "+@OVER" and the like.
std::optional<double> decimalReading(const QString &text);
