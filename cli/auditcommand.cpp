#include "appsettings.h"
#include "auditlog.h"
#include "commands.h"
#include "jsontext.h"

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

int verify(const CommandContext &c, const QString &path)
{
    const AuditCheck check = verifyAuditFile(path);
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
