/*
 * Checks or lists an audit trail, and checks a single calibration record against the trail named
 * in the settings. runAudit picks the path and the action; for verify, the file's content decides
 * whether it is handled as a record or as a trail. A trail is checked once for each set of options
 * that verifyOptions gathers, while list reads the entries, filters them and prints JSON or a text
 * table without checking the chain. Results go to the output, problems are reported or refused,
 * and the exit code tells a script which it was.
 */
#include "appsettings.h"
#include "auditlog.h"
#include "calibrationrecord.h"
#include "commands.h"
#include "jsontext.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace
{
QString settingsTrail()
{
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    return AppSettings::load(*settings).auditFile;
}

QString trailPath(const CommandContext &c)
{
    // The first positional argument is the action, so a file can only be the second. Without one
    // the trail of the settings is used.
    const QStringList positional = c.parser.positionalArguments();
    if (positional.size() > 1) return positional.at(1);
    return settingsTrail();
}

// A calibration record's bytes, when the file is one; a trail is JSON lines, never one object.
std::optional<QByteArray> recordBytes(const QString &path)
{
    // A file that cannot be opened gives nullopt like one that is no record; the caller then
    // treats it as a trail, and that path reports the read error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    char first = 0;
    // peek leaves the byte in place, so readAll below still returns the file from its start, as
    // the hash needs. The test is only a quick sieve: a file that begins with a space or a line
    // break is not taken for a record.
    if (!file.peek(&first, 1) || first != '{') return std::nullopt;
    // Records are tens of kilobytes; a file far larger is a trail, read line by line elsewhere.
    if (file.size() > (16 << 20)) return std::nullopt;
    QByteArray bytes = file.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // A trail of several JSON lines fails here, since text after the first object makes the parse
    // fail. A file with one object must still carry the record's format.
    if (!doc.isObject() || !isCalibrationRecord(doc.object())) return std::nullopt;
    return bytes;
}

// A record is intact when the trail, itself intact, holds a line with its SHA-256.
int verifyRecord(const CommandContext &c, const QString &path, const QByteArray &bytes)
{
    // The path names the record here, so the trail can only come from the settings. Its chain is
    // checked before the search, because a matching hash in an altered trail would prove nothing.
    const QString trail = settingsTrail();
    const AuditCheck check = verifyAuditFile(trail);
    if (!check.intact) {
        c.io.report(check.brokenLine == 0
                        ? QStringLiteral("cannot read the audit trail %1: %2").arg(trail, check.why)
                        : QStringLiteral("%1: line %2: %3")
                              .arg(trail)
                              .arg(check.brokenLine)
                              .arg(check.why));
        return ExitAuditBroken;
    }
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    QList<AuditDocument> documents;
    QString error;
    if (!readAuditDocuments(trail, documents, &error)) {
        c.io.report(QStringLiteral("cannot read the audit trail %1: %2").arg(trail, error));
        return ExitAuditBroken;
    }
    // The comparison is with lower-case hex, as toHex writes it. The first matching line is
    // reported, even if the same record was entered more than once.
    for (const AuditDocument &d : documents)
        if (d.sha256 == hash) {
            c.io.out(QStringLiteral("%1: intact, SHA-256 %2 is line %3 of %4 (%5, %6)\n")
                         .arg(path, QString::fromLatin1(hash))
                         .arg(d.seq)
                         .arg(trail, d.timeText, d.user));
            return ExitDone;
        }
    c.io.report(QStringLiteral("%1: its SHA-256 %2 is in no line of the audit trail %3: the record "
                               "was changed after it was written, or never recorded")
                    .arg(path, QString::fromLatin1(hash), trail));
    return ExitAuditBroken;
}

// What verify checks besides the chain: the key and the head of dialtrace's settings for its
// own trail, or those named by the options. nullopt: refused, with the report made.
std::optional<QList<AuditVerifyOptions>> verifyOptions(const CommandContext &c)
{
    QString keyFile = c.value(QStringLiteral("key"));
    QString headFile = c.value(QStringLiteral("head"));
    // The settings' key and head belong to dialtrace's own trail, so they are left out when a file
    // is named. An option that was given wins over the settings.
    if (c.parser.positionalArguments().size() < 2) {
        const AppSettings app = AppSettings::load(*openSettings(QStringLiteral("dialtrace")));
        if (!c.has(QStringLiteral("key"))) keyFile = app.auditKeyFile;
        if (!c.has(QStringLiteral("head"))) headFile = app.auditHeadFile;
    }
    AuditVerifyOptions kept;
    // A key that was asked for but cannot be read stops the command; going on without it would
    // report a weaker check as if it were the full one.
    if (!keyFile.isEmpty()) {
        QString reason;
        kept.key = readAuditKey(keyFile, &reason);
        if (!kept.key) {
            c.refuse(reason);
            return std::nullopt;
        }
    }
    if (!headFile.isEmpty()) {
        QFile file(headFile);
        if (!file.open(QIODevice::ReadOnly)) {
            c.refuse(QStringLiteral("cannot read the head %1: %2; the trail's end cannot be "
                                    "checked")
                         .arg(headFile, file.errorString()));
            return std::nullopt;
        }
        // A head is one short COUNT:HASH, so 1024 bytes are plenty, and a wrong file of any size
        // is not read whole.
        kept.head = parseAuditHead(file.read(1024));
        if (!kept.head) {
            c.refuse(QStringLiteral("the head %1 is not COUNT:HASH").arg(headFile));
            return std::nullopt;
        }
    }
    // The list has at least this entry, even with neither key nor head, so verify runs its check
    // at least once.
    QList<AuditVerifyOptions> checks{kept};
    if (c.has(QStringLiteral("expect-head"))) {
        // A head noted earlier is a check of its own, as one set of options holds a single head.
        // It uses the same key.
        AuditVerifyOptions noted;
        noted.key = kept.key;
        noted.head = parseAuditHead(c.value(QStringLiteral("expect-head")).toLatin1());
        // The trail may have grown since the head was noted: a count of 120 can be right for a
        // trail that now has 150 lines.
        noted.headIsTheEnd = false;
        if (!noted.head) {
            c.refuse(QStringLiteral("--expect-head: \"%1\" is not COUNT:HASH (the line count and "
                                    "the last line's hash verify printed)")
                         .arg(c.value(QStringLiteral("expect-head"))));
            return std::nullopt;
        }
        checks << noted;
    }
    return checks;
}

int verify(const CommandContext &c, const QString &path)
{
    // The reason has been reported by verifyOptions, so only the exit code is left to return.
    const auto checks = verifyOptions(c);
    if (!checks) return ExitUsage;
    AuditCheck check;
    // Stops at the first failure, so check holds either that failure or the result of the last
    // run, and the messages below speak of that one.
    for (const AuditVerifyOptions &options : *checks) {
        check = verifyAuditFile(path, options);
        if (!check.intact) break;
    }
    if (check.intact) {
        // The line count and the last hash printed here are the two parts --expect-head takes
        // later. An empty trail has no last line and shows (none).
        c.io.out(QStringLiteral("%1: intact, %2 changes in %3 lines, last line's hash %4\n")
                     .arg(path)
                     .arg(check.requests)
                     .arg(check.lines)
                     .arg(check.lines > 0 ? QString::fromLatin1(check.lastHash)
                                          : QStringLiteral("(none)")));
        // The chain holds, yet changes went out that it lacks: the trail is not complete.
        for (const auto &[line, count] : check.gaps)
            c.io.report(QStringLiteral("%1: line %2: %3 change(s) before it went out without "
                                       "their lines (the trail could not be written then)")
                            .arg(path)
                            .arg(line)
                            .arg(count));
        // Gaps give the exit code of a broken trail although the chain holds, so a script that
        // looks only at the code notices them.
        return check.gaps.isEmpty() ? ExitDone : ExitAuditBroken;
    }
    // An unreadable file named for checking counts as a usage error here, unlike in verifyRecord,
    // where an unreadable trail ends in ExitAuditBroken.
    if (check.brokenLine == 0) {
        c.io.report(QStringLiteral("cannot read %1: %2").arg(path, check.why));
        return ExitUsage;
    }
    c.io.report(QStringLiteral("%1: line %2: %3").arg(path).arg(check.brokenLine).arg(check.why));
    return ExitAuditBroken;
}

JsonObject entryObject(const AuditEntry &e)
{
    JsonObject o;
    o.number(QStringLiteral("seq"), e.seq);
    const QStringList columns = auditColumns();
    const QStringList row = auditRow(e);
    // Column 0 is the sequence number, already written as a JSON number above; the rest are text.
    // Names and cells are matched by index, so auditColumns and auditRow must keep the same order.
    for (int i = 1; i < columns.size(); ++i) {
        // A missing old value or reply becomes null, which keeps it apart from one that was there
        // but empty; the row's text alone could not show that.
        const bool absent = (columns[i] == QLatin1String("old") && !e.oldValue) ||
                            (columns[i] == QLatin1String("reply") && !e.reply);
        if (absent)
            o.nullValue(columns[i]);
        else
            o.text(columns[i], row[i]);
    }
    return o;
}

int list(const CommandContext &c, const QString &path)
{
    AuditFilter filter;
    if (c.has(QStringLiteral("address"))) {
        const auto address = c.address();
        if (!address) return ExitUsage;
        // The filter gets the address as the parsed form writes it, not as it was typed.
        filter.address = address->text();
    }
    if (c.has(QStringLiteral("since"))) {
        filter.since = parseAuditDate(c.value(QStringLiteral("since")));
        if (!filter.since) {
            c.refuse(QStringLiteral("--since: \"%1\" is no date (2026-12-17 or "
                                    "2026-12-17T08:00)")
                         .arg(c.value(QStringLiteral("since"))));
            return ExitUsage;
        }
    }
    QList<AuditEntry> entries;
    QString error;
    if (!readAuditEntries(path, entries, &error)) {
        c.io.report(QStringLiteral("cannot read %1: %2").arg(path, error));
        return ExitUsage;
    }
    // Filtering comes before the choice of format, so JSON and table show the same entries in the
    // trail's order.
    entries.removeIf([&](const AuditEntry &e) { return !filter.matches(e); });
    if (c.has(QStringLiteral("json"))) {
        QList<JsonObject> objects;
        for (const AuditEntry &e : entries)
            objects << entryObject(e);
        c.io.out(jsonArray(objects));
        return ExitDone;
    }
    // Columns as wide as their widest cell; the host and the id stay in --json.
    const QList<int> shown{0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 13};
    QList<QStringList> rows{auditColumns()};
    for (const AuditEntry &e : entries)
        rows << auditRow(e);
    // The heading row is measured with the others, so a heading of 4 characters over a longest
    // cell of 9 gives a width of 9, and the reverse gives 9 as well.
    QList<qsizetype> widths(shown.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < shown.size(); ++i)
            widths[i] = std::max(widths[i], row[shown[i]].size());
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        // Two spaces separate the columns. The last one is not padded, so lines do not end in
        // blanks.
        for (qsizetype i = 0; i < shown.size(); ++i)
            line += (i ? QStringLiteral("  ") : QString()) +
                    (i + 1 < shown.size() ? row[shown[i]].leftJustified(widths[i]) : row[shown[i]]);
        text += line + QLatin1Char('\n');
    }
    c.io.out(text);
    return ExitDone;
}
} // namespace

int runAudit(const CommandContext &c)
{
    // Needs at least one positional argument; the caller must have made sure of it, since at(0)
    // does not allow an empty list.
    const QString action = c.parser.positionalArguments().at(0);
    const QString path = trailPath(c);
    if (action == QLatin1String("verify")) {
        // Only verify looks for a record. With no file named, the settings' trail passes through
        // the same test and goes on to the check for trails.
        if (const auto record = recordBytes(path)) return verifyRecord(c, path, *record);
        return verify(c, path);
    }
    if (action == QLatin1String("list")) return list(c, path);
    c.refuse(QStringLiteral("audit: no action \"%1\" (verify or list)").arg(action));
    return ExitUsage;
}
