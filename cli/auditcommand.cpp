#include "appsettings.h"
#include "auditlog.h"
#include "commands.h"
#include "jsontext.h"

#include <QFile>

#include <algorithm>

namespace
{
QString trailPath(const CommandContext &c)
{
    const QStringList positional = c.parser.positionalArguments();
    if (positional.size() > 1) return positional.at(1);
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    return AppSettings::load(*settings).auditFile;
}

// What verify checks besides the chain: the key and the head of dialtrace's settings for its
// own trail, or those named by the options. nullopt: refused, with the report made.
std::optional<QList<AuditVerifyOptions>> verifyOptions(const CommandContext &c)
{
    QString keyFile = c.value(QStringLiteral("key"));
    QString headFile = c.value(QStringLiteral("head"));
    if (c.parser.positionalArguments().size() < 2) {
        const AppSettings app = AppSettings::load(*openSettings(QStringLiteral("dialtrace")));
        if (!c.has(QStringLiteral("key"))) keyFile = app.auditKeyFile;
        if (!c.has(QStringLiteral("head"))) headFile = app.auditHeadFile;
    }
    AuditVerifyOptions kept;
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
        kept.head = parseAuditHead(file.read(1024));
        if (!kept.head) {
            c.refuse(QStringLiteral("the head %1 is not COUNT:HASH").arg(headFile));
            return std::nullopt;
        }
    }
    QList<AuditVerifyOptions> checks{kept};
    if (c.has(QStringLiteral("expect-head"))) {
        AuditVerifyOptions noted;
        noted.key = kept.key;
        noted.head = parseAuditHead(c.value(QStringLiteral("expect-head")).toLatin1());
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
    const auto checks = verifyOptions(c);
    if (!checks) return ExitUsage;
    AuditCheck check;
    for (const AuditVerifyOptions &options : *checks) {
        check = verifyAuditFile(path, options);
        if (!check.intact) break;
    }
    if (check.intact) {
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
        return check.gaps.isEmpty() ? ExitDone : ExitAuditBroken;
    }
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
    for (int i = 1; i < columns.size(); ++i) {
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
    QList<qsizetype> widths(shown.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < shown.size(); ++i)
            widths[i] = std::max(widths[i], row[shown[i]].size());
    QString text;
    for (const QStringList &row : rows) {
        QString line;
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
    const QString action = c.parser.positionalArguments().at(0);
    const QString path = trailPath(c);
    if (action == QLatin1String("verify")) return verify(c, path);
    if (action == QLatin1String("list")) return list(c, path);
    c.refuse(QStringLiteral("audit: no action \"%1\" (verify or list)").arg(action));
    return ExitUsage;
}
