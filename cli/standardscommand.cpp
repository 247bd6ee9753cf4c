/*
 * Lists, adds and removes reference standards kept in one file. Each run loads the whole list, and
 * an add or remove changes it in memory and then saves it back, so input refused before the save
 * leaves the file as it was. Expiry is not stored by this code but worked out against today's date
 * through standardRefusal(), both for the listing and for the notice after an add.
 */
#include "commands.h"
#include "standards.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace
{

QString numberText(double value)
{
    // Ten significant digits hide binary rounding noise: the sum 0.1 + 0.2 prints as 0.3. From
    // 1e10 upwards the 'g' format switches to an exponent.
    return QString::number(value, 'g', 10);
}

QString rangeOf(const ReferenceStandard &s)
{
    // A range is shown only with both ends set; otherwise the column stays empty.
    if (!s.rangeLow || !s.rangeHigh) return QString();
    return numberText(*s.rangeLow) + QStringLiteral(" … ") + numberText(*s.rangeHigh);
}

int list(const CommandContext &c, const QList<ReferenceStandard> &standards)
{
    const QDate today = QDate::currentDate();
    if (c.has(QStringLiteral("json"))) {
        QJsonArray array;
        for (const ReferenceStandard &s : standards) {
            QJsonObject o = s.toJson();
            // Added to the output object only, and computed per run, so a script need not compare
            // dates itself.
            o.insert(QStringLiteral("expired"), standardRefusal(s, today).has_value());
            array << o;
        }
        c.io.outBytes(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return ExitDone;
    }
    // The header is an ordinary row, so it counts towards the widths, and rows[0] exists even when
    // there are no standards.
    QList<QStringList> rows{{QStringLiteral("id"), QStringLiteral("U (k=2)"),
                             QStringLiteral("unit"), QStringLiteral("due"), QStringLiteral("range"),
                             QStringLiteral("certificate"), QStringLiteral("serial"),
                             QStringLiteral("description")}};
    for (const ReferenceStandard &s : standards)
        rows << QStringList{s.id,
                            numberText(s.uncertainty),
                            s.unit,
                            s.due.toString(Qt::ISODate) + (standardRefusal(s, today)
                                                               ? QStringLiteral(" (expired)")
                                                               : QString()),
                            rangeOf(s),
                            s.certificate,
                            s.serial,
                            s.description};
    QList<qsizetype> widths(rows[0].size(), 0);
    // Each column is as wide as its longest cell. With the header "id" and one ID "P-100", the
    // first column is 5 wide, and "id" gets 3 spaces of padding before the 2-space separator.
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += (i ? QStringLiteral("  ") : QString()) +
                    (i + 1 < row.size() ? row[i].leftJustified(widths[i]) : row[i]);
        text += line + QLatin1Char('\n');
    }
    c.io.out(text);
    return ExitDone;
}

// Builds a complete entry from the options and checks every field before putStandard() touches the
// list. A refusal therefore leaves both list and file unchanged.
int add(const CommandContext &c, QList<ReferenceStandard> &standards, const QString &path,
        const QString &id)
{
    ReferenceStandard s;
    s.id = id;
    for (const char *needed : {"uncertainty", "unit", "due"})
        if (!c.has(QLatin1String(needed))) {
            c.refuse(QStringLiteral("standards add: --%1 is required").arg(QLatin1String(needed)));
            return ExitUsage;
        }
    bool ok = false;
    s.uncertainty = c.value(QStringLiteral("uncertainty")).toDouble(&ok);
    if (!ok || !std::isfinite(s.uncertainty) || s.uncertainty < 0) {
        c.refuse(QStringLiteral("--uncertainty: \"%1\" is not a number of 0 or more")
                     .arg(c.value(QStringLiteral("uncertainty"))));
        return ExitUsage;
    }
    // Trimming comes first so that a unit of only spaces counts as missing.
    s.unit = c.value(QStringLiteral("unit")).trimmed();
    if (s.unit.isEmpty()) {
        c.refuse(QStringLiteral("--unit: a unit is required (MPa, kPa, bar …)"));
        return ExitUsage;
    }
    s.due = QDate::fromString(c.value(QStringLiteral("due")), Qt::ISODate);
    if (!s.due.isValid()) {
        c.refuse(QStringLiteral("--due: \"%1\" is no date YYYY-MM-DD")
                     .arg(c.value(QStringLiteral("due"))));
        return ExitUsage;
    }
    // Without --range both ends stay unset, and the listing leaves the column blank.
    if (c.has(QStringLiteral("range"))) {
        const auto range = parseRangePair(c.value(QStringLiteral("range")));
        if (!range) {
            c.refuse(QStringLiteral("--range: \"%1\" is not LOW,HIGH with LOW ≤ HIGH")
                         .arg(c.value(QStringLiteral("range"))));
            return ExitUsage;
        }
        s.rangeLow = range->first;
        s.rangeHigh = range->second;
    }
    s.description = c.value(QStringLiteral("description"));
    s.serial = c.value(QStringLiteral("serial"));
    s.certificate = c.value(QStringLiteral("certificate"));
    putStandard(standards, s);
    QString error;
    if (!saveStandards(path, standards, &error)) {
        c.io.report(error);
        return ExitUsage;
    }
    // An expired standard is still saved and the command still succeeds; the reason is only
    // reported.
    if (const auto refusal = standardRefusal(s, QDate::currentDate()))
        c.io.report(QStringLiteral("saved, but %1").arg(*refusal));
    return ExitDone;
}

} // namespace

int runStandards(const CommandContext &c)
{
    const QStringList positional = c.parser.positionalArguments();
    // Without arguments the action is "list".
    const QString action = positional.value(0, QStringLiteral("list"));
    const QString path = standardsPath();
    QList<ReferenceStandard> standards;
    QString error;
    if (!loadStandards(path, standards, &error)) {
        c.io.report(error);
        return ExitUsage;
    }
    if (action == QLatin1String("list")) {
        // The action itself is the first positional argument, so more than one means that an ID
        // was given.
        if (positional.size() > 1) {
            c.refuse(QStringLiteral("standards list takes no ID"));
            return ExitUsage;
        }
        return list(c, standards);
    }
    if (action != QLatin1String("add") && action != QLatin1String("remove")) {
        c.refuse(QStringLiteral("standards: no action \"%1\" (list, add or remove)").arg(action));
        return ExitUsage;
    }
    // value(1) is an empty string when no ID was given, so a missing ID and one of only spaces are
    // refused alike.
    const QString id = positional.value(1).trimmed();
    if (id.isEmpty()) {
        c.refuse(QStringLiteral("standards %1 needs the standard's ID").arg(action));
        return ExitUsage;
    }
    if (action == QLatin1String("add")) return add(c, standards, path, id);
    const qsizetype before = standards.size();
    standards.removeIf([&](const ReferenceStandard &s) { return s.id == id; });
    // An unchanged size means that no entry had this ID; the command then fails without rewriting
    // the file. The comparison is exact, including upper and lower case.
    if (standards.size() == before) {
        c.refuse(QStringLiteral("standards remove: no standard %1 in %2").arg(id, path));
        return ExitUsage;
    }
    if (!saveStandards(path, standards, &error)) {
        c.io.report(error);
        return ExitUsage;
    }
    return ExitDone;
}
