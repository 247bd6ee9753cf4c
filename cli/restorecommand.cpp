#include "commands.h"
#include "commandset.h"
#include "frame.h"
#include "numberformat.h"
#include "restorechecks.h"
#include "transmitterinfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

// A value box's text from the file: a JSON text, or a number written as its shortest text.
bool valueText(const QJsonValue &v, QString &out)
{
    if (v.isString()) {
        out = v.toString();
        return true;
    }
    if (v.isDouble()) {
        out = QString::number(v.toDouble(), 'g', 10);
        return true;
    }
    return false;
}

bool listIndex(const QJsonValue &v, int &out)
{
    if (!v.isDouble() || v.toDouble() != static_cast<int>(v.toDouble())) return false;
    out = static_cast<int>(v.toDouble());
    return out >= 0 && out <= 5;
}

// Reads FILE; on a refusal returns false with *field and *why set.
bool readBackupFile(const QString &path, RestoreFile &out, QString *field, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *field = path;
        *why = file.errorString();
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *field = path;
        *why = QStringLiteral("not a settings file (%1)").arg(error.errorString());
        return false;
    }
    const QJsonObject o = doc.object();
    auto refuse = [&](const QString &name, const QString &text) {
        *field = name;
        *why = text;
        return false;
    };
    if (o.value(QStringLiteral("format")).toString() != QLatin1String("dialtrace-settings/1"))
        return refuse(QStringLiteral("format"), QStringLiteral("not \"dialtrace-settings/1\""));
    if (!valueText(o.value(QStringLiteral("outLow")), out.outLow))
        return refuse(QStringLiteral("outLow"), QStringLiteral("missing or not a value"));
    if (!valueText(o.value(QStringLiteral("outHigh")), out.outHigh))
        return refuse(QStringLiteral("outHigh"), QStringLiteral("missing or not a value"));
    const QJsonValue limits = o.value(QStringLiteral("limits"));
    out.hasLimits = !limits.isNull() && !limits.isUndefined();
    if (!out.hasLimits) return true;
    if (!limits.isArray() || limits.toArray().size() != 5)
        return refuse(QStringLiteral("limits"), QStringLiteral("not an array of five values"));
    for (int i = 0; i < 5; ++i)
        if (!valueText(limits.toArray().at(i), out.limits[i]))
            return refuse(QStringLiteral("limits[%1]").arg(i + 1), QStringLiteral("not a value"));
    if (!listIndex(o.value(QStringLiteral("pattern")), out.pattern))
        return refuse(QStringLiteral("pattern"), QStringLiteral("not a whole number 0 … 5"));
    if (!valueText(o.value(QStringLiteral("hysteresis")), out.hysteresis))
        return refuse(QStringLiteral("hysteresis"), QStringLiteral("missing or not a value"));
    if (!listIndex(o.value(QStringLiteral("subDisplay")), out.subDisplay))
        return refuse(QStringLiteral("subDisplay"), QStringLiteral("not a whole number 0 … 5"));
    return true;
}

struct Write {
    QString code;
    QString argument;
};

// The limits write and then the range write, each in the window's order.
QList<QList<Write>> writesFor(const CheckedSettings &s)
{
    QList<QList<Write>> groups;
    if (s.hasLimits) {
        QList<Write> limits{{QStringLiteral("LC"), QString::number(s.pattern)}};
        for (int i = 0; i < 5; ++i)
            limits << Write{QStringLiteral("L%1").arg(i + 1), s.limits[i]};
        limits << Write{QStringLiteral("CV"), s.hysteresis}
               << Write{QStringLiteral("DS"), QString::number(s.subDisplay)};
        groups << limits;
    }
    groups << QList<Write>{{QStringLiteral("OL"), s.outLow}, {QStringLiteral("OH"), s.outHigh}};
    return groups;
}

bool sameNumber(const QString &a, const QString &b)
{
    const auto x = parseDecimal(a);
    const auto y = parseDecimal(b);
    return x && y && *x == *y;
}

// The fields whose read-back differs from what was written.
QStringList differences(const CheckedSettings &w, const SettingsSnapshot &r)
{
    QStringList out;
    auto compare = [&](const QString &name, const QString &written, const QString &read) {
        if (!sameNumber(written, read))
            out << QStringLiteral("%1 written %2, read back \"%3\"").arg(name, written, read);
    };
    auto compareIndex = [&](const QString &name, int written, std::optional<int> read) {
        if (read != written)
            out << QStringLiteral("%1 written %2, read back %3")
                       .arg(name)
                       .arg(written)
                       .arg(read ? QString::number(*read) : QStringLiteral("nothing"));
    };
    if (w.hasLimits) {
        compareIndex(QStringLiteral("pattern"), w.pattern, r.pattern);
        for (int i = 0; i < 5; ++i)
            compare(QStringLiteral("limits[%1]").arg(i + 1), w.limits[i], r.limits[i]);
        compare(QStringLiteral("hysteresis"), w.hysteresis, r.hysteresis);
        compareIndex(QStringLiteral("subDisplay"), w.subDisplay, r.subDisplay);
    }
    compare(QStringLiteral("outLow"), w.outLow, r.outLow);
    compare(QStringLiteral("outHigh"), w.outHigh, r.outHigh);
    return out;
}

} // namespace

int runRestore(const CommandContext &c)
{
    const auto port = c.port();
    if (!port) return ExitUsage;
    const auto address = c.address();
    if (!address) return ExitUsage;
    std::optional<int> givenBaud;
    if (!c.baud(givenBaud)) return ExitUsage;
    RestoreFile file;
    QString field;
    QString why;
    if (!readBackupFile(c.parser.positionalArguments().at(0), file, &field, &why)) {
        c.refuse(QStringLiteral("%1: %2").arg(field, why));
        return ExitUsage;
    }

    // The target's decimal places, full scale and model decide what may be written.
    BusSession bus(*port, c.io);
    const int a = *address;
    TransTable table;
    int baud = 0;
    if (const int status = describeTransmitter(bus, a, givenBaud, table, &baud); status != ExitDone)
        return status;
    if (file.hasLimits && familyOf(table.cell(Model, a)) != ModelFamily::Pressure) {
        c.refuse(QStringLiteral("limits: the target's model %1 has no alarm limits")
                     .arg(table.cell(Model, a)));
        return ExitUsage;
    }
    const auto places = parseDecimal(table.cell(Decimals, a));
    const auto range = parseDecimal(table.cell(Range, a));
    const auto checked =
        checkRestore(file, places ? static_cast<int>(*places) : -1,
                     range ? std::optional<double>(*range) : std::nullopt, &field, &why);
    if (!checked) {
        c.refuse(QStringLiteral("%1: %2").arg(field, why));
        return ExitUsage;
    }

    const QString A = twoDigits(a);
    const auto groups = writesFor(*checked);
    if (c.has(QStringLiteral("dry-run"))) {
        for (const auto &group : groups)
            for (const Write &w : group)
                c.io.out(QString::fromLatin1(buildFrame(toWire(request(A, w.code, w.argument))))
                             .replace(QLatin1Char('\r'), QLatin1String("\\r")) +
                         QLatin1Char('\n'));
        return ExitDone;
    }

    const int wait = selectedTimeoutMs(baud);
    const int failuresBefore = bus.failures();
    for (const auto &group : groups) {
        if (!bus.open(baud)) return ExitPortFailed;
        for (const Write &w : group)
            bus.ask(a, w.code, w.argument, wait);
        bus.close();
    }
    if (bus.failures() > failuresBefore) {
        c.io.report(QStringLiteral("not every value was written"));
        return ExitNoAnswer;
    }

    SettingsSnapshot readBack;
    if (const int status = readSettings(bus, a, baud, readBack); status != ExitDone) return status;
    const QStringList differ = differences(*checked, readBack);
    for (const QString &d : differ)
        c.io.report(QStringLiteral("read-back differs: %1").arg(d));
    return differ.isEmpty() ? ExitDone : ExitNoAnswer;
}
