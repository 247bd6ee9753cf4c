/*
 * Keeps reference standards in a JSON file and decides whether one may be used on a given day.
 * loadStandards() checks the file's kind, size and format before ReferenceStandard::fromJson()
 * judges each entry, and saveStandards() writes the output of toJson() under the same format text.
 * In between, putStandard() and findStandard() work on the list in memory, matching by id.
 * Parsing, loading and saving put the reason for a failure in *error, which must point to a
 * string.
 */
#include "standards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace
{
const QString standardsFormat = QStringLiteral("dialtrace-standards/1");
// A list of a technician's standards is a few kilobytes; far more is no such list.
constexpr qint64 maxStandardsSize = 4 << 20;
} // namespace

QJsonObject ReferenceStandard::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("description"), description},
                  {QStringLiteral("serial"), serial},
                  {QStringLiteral("unit"), unit},
                  {QStringLiteral("uncertainty"), uncertainty},
                  {QStringLiteral("certificate"), certificate},
                  {QStringLiteral("due"), due.toString(Qt::ISODate)}};
    // An unknown range end is written as null, which fromJson() reads back as unknown, so it is
    // not confused with an end at 0.
    o.insert(QStringLiteral("rangeLow"), rangeLow ? QJsonValue(*rangeLow) : QJsonValue());
    o.insert(QStringLiteral("rangeHigh"), rangeHigh ? QJsonValue(*rangeHigh) : QJsonValue());
    return o;
}

std::optional<ReferenceStandard> ReferenceStandard::fromJson(const QJsonObject &o, QString *error)
{
    // Sets the reason and returns nullopt together, so that each check below can leave in one
    // statement.
    auto refuse = [error](const QString &why) -> std::optional<ReferenceStandard> {
        *error = why;
        return std::nullopt;
    };
    ReferenceStandard s;
    s.id = o.value(u"id").toString();
    // Trimming serves this check only; the id is stored as it stands. Since ids are compared
    // exactly, "A1" and "A1 " are two standards.
    if (s.id.trimmed().isEmpty()) return refuse(QStringLiteral("a standard without an id"));
    // A missing member reads as empty text. That is accepted for the description, serial and
    // certificate, but not for the unit, without which the uncertainty and range mean nothing.
    s.description = o.value(u"description").toString();
    s.serial = o.value(u"serial").toString();
    s.unit = o.value(u"unit").toString();
    s.certificate = o.value(u"certificate").toString();
    if (s.unit.isEmpty()) return refuse(QStringLiteral("standard %1: no unit").arg(s.id));
    const QJsonValue u = o.value(u"uncertainty");
    if (!u.isDouble() || u.toDouble() < 0)
        return refuse(
            QStringLiteral("standard %1: uncertainty is no number of 0 or more").arg(s.id));
    s.uncertainty = u.toDouble();
    s.due = QDate::fromString(o.value(u"due").toString(), Qt::ISODate);
    if (!s.due.isValid())
        return refuse(QStringLiteral("standard %1: due is no date YYYY-MM-DD").arg(s.id));
    // A range end that is missing or no number stays unknown and does not refuse the standard;
    // each end is read by itself.
    if (o.value(u"rangeLow").isDouble()) s.rangeLow = o.value(u"rangeLow").toDouble();
    if (o.value(u"rangeHigh").isDouble()) s.rangeHigh = o.value(u"rangeHigh").toDouble();
    return s;
}

QString standardsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Vantor/standards.json");
}

bool loadStandards(const QString &path, QList<ReferenceStandard> &out, QString *error)
{
    // Cleared before any check, so a failure or a missing file leaves no entries from an earlier
    // load.
    out.clear();
    const QFileInfo info(path);
    if (!info.exists()) return true;
    // Refused before the open, which could otherwise wait on a pipe that has no writer.
    if (!info.isFile()) {
        *error = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // One byte more than the limit is asked for: 4194305 bytes read means too large, while a file
    // of exactly 4194304 still passes, and a huge file is never loaded whole.
    const QByteArray bytes = file.read(maxStandardsSize + 1);
    if (bytes.size() > maxStandardsSize) {
        *error = QStringLiteral("%1 is larger than %2 bytes: not a standards file")
                     .arg(path)
                     .arg(maxStandardsSize);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        doc.object().value(u"format").toString() != standardsFormat) {
        *error = QStringLiteral("%1 is not a standards file (\"%2\")").arg(path, standardsFormat);
        return false;
    }
    // One bad entry refuses the whole file, since a shortened list that is saved later would lose
    // the others. A value that is no object becomes an empty one and fails for its missing id; a
    // missing "standards" array gives an empty list.
    for (const QJsonValue &v : doc.object().value(u"standards").toArray()) {
        QString why;
        const auto s = ReferenceStandard::fromJson(v.toObject(), &why);
        if (!s) {
            *error = QStringLiteral("%1: %2").arg(path, why);
            out.clear();
            return false;
        }
        out << *s;
    }
    return true;
}

bool saveStandards(const QString &path, const QList<ReferenceStandard> &standards, QString *error)
{
    QJsonArray array;
    for (const ReferenceStandard &s : standards)
        array << s.toJson();
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("format"), standardsFormat},
                                                       {QStringLiteral("standards"), array}})
                                 .toJson(QJsonDocument::Indented);
    // mkpath() also succeeds when the folder is already there, so this matters for the first save.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that commit() renames over the old one. Leaving before
    // commit() drops the temporary file and keeps the previous list.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void putStandard(QList<ReferenceStandard> &standards, const ReferenceStandard &standard)
{
    for (ReferenceStandard &s : standards)
        if (s.id == standard.id) {
            s = standard;
            return;
        }
    standards << standard;
}

// The pointer leads into the caller's list and holds only until the list changes; putStandard()
// may move its elements when it appends.
const ReferenceStandard *findStandard(const QList<ReferenceStandard> &standards, const QString &id)
{
    for (const ReferenceStandard &s : standards)
        if (s.id == id) return &s;
    return nullptr;
}

std::optional<QString> standardRefusal(const ReferenceStandard &standard, const QDate &today)
{
    // The due date itself still counts as usable. With a due date on the 10th, the 10th passes and
    // the 12th is refused with "2 days".
    if (today <= standard.due) return std::nullopt;
    return QStringLiteral("standard %1 is past its due date since %2 (%3 days); it cannot be used")
        .arg(standard.id, standard.due.toString(Qt::ISODate))
        .arg(standard.due.daysTo(today));
}

std::optional<std::pair<double, double>> parseRangePair(const QString &text)
{
    // Exactly one comma is allowed, so a decimal comma does not work: "1,5,20" has three parts and
    // is refused.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) return std::nullopt;
    bool okLow = false;
    bool okHigh = false;
    const double low = parts[0].trimmed().toDouble(&okLow);
    const double high = parts[1].trimmed().toDouble(&okHigh);
    if (!okLow || !okHigh || !std::isfinite(low) || !std::isfinite(high) || low > high)
        return std::nullopt;
    return std::pair{low, high};
}
