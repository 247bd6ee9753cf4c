/*
 * Drives one calibration session and gathers its results in a single record. next() names the
 * point due, take() reads the transmitter and appends the measured point to the current phase's
 * list, and that list's length is the only marker of progress. zero() and trim() both write
 * through adjust(), which ties each write to its audit trail line. beginAsLeft() switches the
 * phase, and save() comes last, as it stamps the end time and fixes the bytes that are hashed.
 */
#include "calibrationrun.h"

#include "audittrail.h"
#include "commandset.h"
#include "foundtransmitter.h"
#include "settingsreader.h"
#include "transmitterclient.h"

#include <QCryptographicHash>
#include <QSaveFile>

#include <cmath>

// The header supplies the descriptive fields, while results it may carry are cleared. The test
// sequence is computed from m_record, so m_record must stay declared before m_sequence in the
// class.
CalibrationRun::CalibrationRun(CalibrationRecord header, ReferenceStandard standard)
    : m_record(std::move(header)), m_standard(std::move(standard)),
      m_sequence(m_record.procedure.sequence())
{
    m_record.standards = {m_standard};
    m_record.asFound.clear();
    m_record.asLeft.clear();
    m_record.adjustments.clear();
}

std::optional<CalibrationRun::NextPoint> CalibrationRun::next() const
{
    // The number of points taken is the index of the next one, so a failed take() leaves the same
    // point due.
    const auto &taken = m_phase == Phase::AsFound ? m_record.asFound : m_record.asLeft;
    const qsizetype i = taken.size();
    if (i >= m_sequence.size()) return std::nullopt;
    const double percent = m_sequence[i];
    // Direction comes from comparing neighbours: in 0 50 100 50 0 the second 50 follows 100 and is
    // "down", while the first 50 and the top are "up".
    const bool down = i > 0 && percent < m_sequence[i - 1];
    return NextPoint{percent, down ? QStringLiteral("down") : QStringLiteral("up"),
                     m_record.item.range.at(percent)};
}

std::optional<double> decimalReading(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<CalibrationPoint> CalibrationRun::take(TransmitterClient &client, double reference,
                                                     std::optional<double> output, QString *error,
                                                     Reply::Status *status)
{
    const auto point = next();
    if (!point) {
        *error = QStringLiteral("every point of this phase is taken");
        *status = Reply::Status::Answered;
        return std::nullopt;
    }
    QList<double> readings;
    // One bad reading discards the whole set, so a point never rests on fewer readings than the
    // procedure asks for. The message counts readings from 1.
    for (int i = 0; i < m_record.procedure.readings; ++i) {
        const Reply reply = client.read(ReadCode::RP0);
        const auto value = reply.answered() ? decimalReading(reply.data) : std::nullopt;
        if (!value) {
            *status = reply.status;
            *error =
                reply.answered()
                    ? QStringLiteral("reading %1 is \"%2\", no number").arg(i + 1).arg(reply.data)
                    : QStringLiteral("reading %1 is missing").arg(i + 1);
            return std::nullopt;
        }
        readings << *value;
    }
    *status = Reply::Status::Answered;
    // The point is appended only once this succeeds. A failed unit conversion therefore leaves the
    // record unchanged, with *status already set to Answered because the transmitter did reply.
    auto measured = measurePoint(m_record.procedure, m_record.item, m_standard, point->percent,
                                 point->direction, reference, readings, output, error);
    if (!measured) return std::nullopt;
    (m_phase == Phase::AsFound ? m_record.asFound : m_record.asLeft) << *measured;
    return measured;
}

Reply CalibrationRun::adjust(CalibrationAdjustment adjustment, AuditTrail *trail,
                             const std::function<Reply()> &write)
{
    adjustment.time = QDateTime::currentDateTimeUtc();
    // Must be read before the write: a changed number afterwards shows that the write got a line
    // in the trail. If it is unchanged, or there is no trail, the sequence number stays 0 and the
    // hash empty.
    const qint64 lastBefore = trail ? trail->lastRequest() : 0;
    const Reply reply = write();
    adjustment.outcome = auditOutcome(reply.status);
    adjustment.reply = reply.answered() ? reply.data : QString();
    if (trail && trail->lastRequest() != lastBefore) {
        adjustment.auditSeq = trail->lastRequest();
        adjustment.auditHash = trail->lineHash(adjustment.auditSeq);
    }
    // A write refused unsent changed nothing and is no adjustment.
    if (reply.status != Reply::Status::Refused) m_record.adjustments << adjustment;
    return reply;
}

Reply CalibrationRun::zero(TransmitterClient &client, AuditTrail *trail,
                           std::optional<double> reference)
{
    CalibrationAdjustment adjustment;
    adjustment.kind = QStringLiteral("zero");
    adjustment.setting = QStringLiteral("SZ");
    adjustment.reference = reference;
    // The reference is only noted in the record and is not sent. The lambda may capture by
    // reference because adjust() runs it before returning.
    return adjust(adjustment, trail, [&client] { return client.zero(); });
}

Reply CalibrationRun::trim(TransmitterClient &client, AuditTrail *trail, TrimEnd end,
                           TrimCounts counts)
{
    CalibrationAdjustment adjustment;
    adjustment.kind =
        end == TrimEnd::Zero ? QStringLiteral("zero trim") : QStringLiteral("full trim");
    adjustment.setting = end == TrimEnd::Zero ? QStringLiteral("ZF") : QStringLiteral("FF");
    adjustment.value = counts.wire();
    return adjust(adjustment, trail, [&] { return client.writeTrim(end, counts); });
}

void CalibrationRun::beginAsLeft()
{
    // next() now counts the as-left list, so the sequence starts again from its first point. A
    // repeated call discards the as-left points taken so far.
    m_phase = Phase::AsLeft;
    m_record.asLeft.clear();
}

std::optional<CalibrationRun::Saved> CalibrationRun::save(const QString &path, AuditTrail *trail,
                                                          const QDateTime &end, QString *error)
{
    m_record.end = end;
    m_record.signedAt = end;
    // Serialised once, so the file and the digest come from the same bytes. The end and signing
    // times must be set before this.
    const QByteArray bytes = calibrationRecordJson(m_record);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure at
    // any of the three steps leaves an existing record intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write the record %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    Saved saved;
    saved.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // Comes after the commit, so the trail names no record that failed to reach the disk. Without
    // a trail the save still succeeds and auditLine stays nullopt.
    if (trail)
        saved.auditLine = trail->document(QStringLiteral("calibration"), m_record.item.address,
                                          path, saved.sha256);
    return saved;
}

std::optional<CalibrationItem> calibrationItemOf(const FoundTransmitter &t, const QString &outLow,
                                                 const QString &outHigh, QString *error)
{
    CalibrationItem item;
    item.address = t.address.text();
    item.model = t.model;
    if (familyOf(item.model) != ModelFamily::Pressure) {
        *error = QStringLiteral("address %1: model %2 is no pressure transmitter; only pressure "
                                "transmitters are calibrated")
                     .arg(item.address, item.model);
        return std::nullopt;
    }
    item.identity = t.identity;
    item.version = t.version;
    item.unit = t.unit;
    item.signal = t.signal;
    const auto fullScale = decimalReading(t.fullScale);
    // A full scale above zero gives the span a width, which the percentages of span divide by.
    if (!fullScale || *fullScale <= 0) {
        *error = QStringLiteral("address %1: its range \"%2\" is no full scale")
                     .arg(item.address, t.fullScale);
        return std::nullopt;
    }
    item.range = Span{0, *fullScale};
    // Text that is no number is no error here: it leaves the end unset, hasOutput() turns false
    // and measurePoint() skips the output check.
    item.outLow = decimalReading(outLow);
    item.outHigh = decimalReading(outHigh);
    if (const auto ends = signalEndsFor(item.signal)) {
        item.signalLow = decimalReading(ends->low);
        item.signalHigh = decimalReading(ends->high);
        item.signalUnit = ends->unit;
    }
    return item;
}
