/*
 * Reads a transmitter's settings over the bus and writes them to standard output, as aligned text
 * or JSON for the read command and as a settings file for the backup command. Both commands go
 * through readInto, which checks the options, opens the session and reports whether there is
 * anything to show. They differ on a partial read: read prints what arrived, backup writes nothing
 * and reports why.
 */
#include "readcommand.h"
#include "commands.h"
#include "commandset.h"
#include "jsontext.h"
#include "transmitterinfo.h"

JsonObject settingsObject(const SettingsSnapshot &s)
{
    // The core's members, in their order, as this program's ordered JSON text.
    JsonObject o;
    // The JSON type of each value picks the call. Anything that is not a string, a number or an
    // array is written as null, so its key still appears in the output.
    for (const auto &[name, value] : settingsMembers(s)) {
        if (value.isString())
            o.text(name, value.toString());
        else if (value.isDouble())
            o.number(name, value.toInteger());
        else if (value.isArray())
            o.texts(name, value.toVariant().toStringList());
        else
            o.nullValue(name);
    }
    return o;
}

namespace
{
QString settingsText(const SettingsSnapshot &s)
{
    // Names are padded to 12 columns: "address" has 7 letters and gets 5 spaces. A longer name
    // would not be cut.
    auto line = [](const QString &name, const QString &value) {
        return name.leftJustified(12) + value + QLatin1Char('\n');
    };
    QString text = line(QStringLiteral("address"), s.address) +
                   line(QStringLiteral("baud"), QString::number(s.baud)) +
                   line(QStringLiteral("identity"), s.identity) +
                   line(QStringLiteral("model"), s.model) +
                   line(QStringLiteral("decimals"), QString::number(s.decimals)) +
                   line(QStringLiteral("outLow"), s.outLow + QLatin1Char(' ') + s.unit) +
                   line(QStringLiteral("outHigh"), s.outHigh + QLatin1Char(' ') + s.unit);
    if (!s.hasLimits) return text;
    // An index prints with its list text in brackets, as "2 (…)". An index past the end of the
    // list gives empty brackets, and no index gives an empty value.
    auto listed = [](std::optional<int> i, const QStringList &items) {
        return i ? QStringLiteral("%1 (%2)").arg(*i).arg(items.value(*i)) : QString();
    };
    return text +
           line(QStringLiteral("limits"),
                QStringList(s.limits.begin(), s.limits.end()).join(QLatin1Char(' '))) +
           line(QStringLiteral("pattern"), listed(s.pattern, limitPatternItems())) +
           line(QStringLiteral("hysteresis"), s.hysteresis) +
           line(QStringLiteral("subDisplay"), listed(s.subDisplay, subDisplayItems()));
}

int readInto(const CommandContext &c, SettingsSnapshot &snapshot, bool &ran)
{
    // Cleared first, so each early return below tells the caller that there is nothing to print.
    ran = false;
    const auto port = c.port();
    if (!port) return ExitUsage;
    const auto address = c.address();
    if (!address) return ExitUsage;
    std::optional<BaudRate> baud;
    if (!c.baud(baud)) return ExitUsage;
    BusSession bus(*port, c.io);
    if (!c.capture(bus)) return ExitUsage;
    const int status = readSettings(bus, *address, baud, snapshot);
    // A read that ended with ExitNoAnswer still counts as run when the snapshot has its address.
    ran = status == ExitDone || (status == ExitNoAnswer && !snapshot.address.isEmpty());
    return status;
}
} // namespace

int runRead(const CommandContext &c)
{
    SettingsSnapshot snapshot;
    bool ran = false;
    const int status = readInto(c, snapshot, ran);
    // A partial read is printed too; the exit status tells the caller that it is not complete.
    if (ran)
        c.io.out(c.has(QStringLiteral("json")) ? settingsObject(snapshot).toText() + '\n'
                                               : settingsText(snapshot));
    return status;
}

int runBackup(const CommandContext &c)
{
    SettingsSnapshot snapshot;
    bool ran = false;
    const int status = readInto(c, snapshot, ran);
    // A backup with holes would restore holes: only a complete read is written.
    if (status == ExitDone)
        c.io.out(
            settingsObject(snapshot).text(QStringLiteral("format"), SettingsBackupFormat).toText() +
            '\n');
    else if (ran)
        c.io.report(QStringLiteral("no backup written: not every setting could be read"));
    return status;
}
