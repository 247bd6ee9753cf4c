/*
 * Writes the settings of a backup file to one transmitter and reads them back to prove the result.
 * runRestore parses the file, finds the target on the bus, checks each value against the target's
 * decimal places and full scale, and only then writes: first the limits, if the file has them,
 * then the range. writesFor, fieldOf and differences share the command codes and field names, so
 * that a dry run, a lost connection and the read-back all describe the same writes. The audit
 * trail is attached before the first bus traffic, and the final status passes through it.
 */
#include "appsettings.h"
#include "audittrail.h"
#include "commands.h"
#include "commandset.h"
#include "frame.h"
#include "numberformat.h"
#include "recordfile.h"
#include "restorechecks.h"
#include "transmitterclient.h"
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
        // Ten significant digits, without trailing zeros: 1.60 in the file becomes "1.6", and 0.1
        // stays "0.1".
        out = QString::number(v.toDouble(), 'g', 10);
        return true;
    }
    return false;
}

bool listIndex(const QJsonValue &v, int &out)
{
    // Only whole numbers from 0 to 5 are taken: 2.0 passes as 2, 2.5 differs from its truncated
    // value, and 6 fails the range test below.
    if (!v.isDouble() || v.toDouble() != static_cast<int>(v.toDouble())) return false;
    out = static_cast<int>(v.toDouble());
    return out >= 0 && out <= 5;
}

// Reads FILE; on a refusal returns false with *field and *why set.
bool readBackupFile(const QString &path, RestoreFile &out, QString *field, QString *why)
{
    // A backup holds a few dozen values; anything near this size is no backup.
    constexpr qint64 maxBackupSize = 1 << 20;
    QFile file;
    if (!openRegularFile(file, path, why)) {
        *field = path;
        return false;
    }
    // One byte more than the limit is asked for, so a file of exactly 1048576 bytes passes and a
    // longer one shows itself without being read whole.
    const QByteArray bytes = file.read(maxBackupSize + 1);
    if (bytes.size() > maxBackupSize) {
        *field = path;
        *why = QStringLiteral("larger than %1 bytes: not a settings file").arg(maxBackupSize);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *field = path;
        *why = QStringLiteral("not a settings file (%1)").arg(error.errorString());
        return false;
    }
    const QJsonObject o = doc.object();
    // Sets both texts and returns false, so a check can refuse in a single return statement.
    auto refuse = [&](const QString &name, const QString &text) {
        *field = name;
        *why = text;
        return false;
    };
    // This is the member runBackup adds to the settings. A file without it yields an empty text
    // here and is refused before any value is looked at.
    if (o.value(QStringLiteral("format")).toString() != SettingsBackupFormat)
        return refuse(QStringLiteral("format"), QStringLiteral("not \"dialtrace-settings/1\""));
    if (!valueText(o.value(QStringLiteral("outLow")), out.outLow))
        return refuse(QStringLiteral("outLow"), QStringLiteral("missing or not a value"));
    if (!valueText(o.value(QStringLiteral("outHigh")), out.outHigh))
        return refuse(QStringLiteral("outHigh"), QStringLiteral("missing or not a value"));
    const QJsonValue limits = o.value(QStringLiteral("limits"));
    // Null and missing mean the same: the file holds a range only. Pattern, hysteresis and
    // subDisplay are then not looked at, even if present.
    out.hasLimits = !limits.isNull() && !limits.isUndefined();
    if (!out.hasLimits) return true;
    if (!limits.isArray() || limits.toArray().size() != 5)
        return refuse(QStringLiteral("limits"), QStringLiteral("not an array of five values"));
    // Positions are reported counting from 1, to match the commands L1 to L5: a bad first element
    // is named limits[1].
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

// One command: its code and its argument in wire form. The code is also the key by which confirmed
// writes are looked up.
struct Write {
    QString code;
    QString argument;
};

// What the limits write and then the range write send, in the transmitter client's order:
// the frames a dry run prints.
QList<Write> writesFor(const CheckedSettings &s)
{
    // With limits this gives ten writes: LC, L1 to L5, CV, DS, OL, OH. Without them only OL and OH
    // remain. The order must follow the client's, as the lost-connection report lists the fields
    // in it.
    QList<Write> writes;
    if (const auto &l = s.limits) {
        writes << Write{QStringLiteral("LC"), l->pattern.wire()};
        for (int i = 0; i < 5; ++i)
            writes << Write{QStringLiteral("L%1").arg(i + 1), l->limits.limit(i).wire()};
        writes << Write{QStringLiteral("CV"), l->hysteresis.value().wire()}
               << Write{QStringLiteral("DS"), l->subDisplay.wire()};
    }
    return writes << Write{QStringLiteral("OL"), s.range.low().wire()}
                  << Write{QStringLiteral("OH"), s.range.high().wire()};
}

// The name a write's value has in the settings file and in the read-back's reports.
QString fieldOf(const QString &code)
{
    // These names must equal the ones differences() uses, because runRestore matches the two after
    // a lost connection.
    if (code == QLatin1String("LC")) return QStringLiteral("pattern");
    if (code == QLatin1String("CV")) return QStringLiteral("hysteresis");
    if (code == QLatin1String("DS")) return QStringLiteral("subDisplay");
    if (code == QLatin1String("OL")) return QStringLiteral("outLow");
    if (code == QLatin1String("OH")) return QStringLiteral("outHigh");
    return QStringLiteral("limits[%1]").arg(code.mid(1)); // L1 … L5
}

bool sameNumber(const QString &a, const QString &b)
{
    // The parsed values are compared, not the texts. A text that does not parse counts as
    // different, even from an identical one.
    const auto x = parseDecimal(a);
    const auto y = parseDecimal(b);
    return x && y && *x == *y;
}

// The fields whose read-back differs from what was written.
QStringList differences(const CheckedSettings &w, const SettingsSnapshot &r)
{
    QStringList out;
    // Each entry must begin with the field name and a space: runRestore cuts the name off at the
    // first space.
    auto compare = [&](const QString &name, const QString &written, const QString &read) {
        if (!sameNumber(written, read))
            out << QStringLiteral("%1 written %2, read back \"%3\"").arg(name, written, read);
    };
    auto compareIndex = [&](const QString &name, int written, std::optional<int> read) {
        // An empty optional is unequal to any number, so an index that was not read back is
        // reported as "nothing".
        if (read != written)
            out << QStringLiteral("%1 written %2, read back %3")
                       .arg(name)
                       .arg(written)
                       .arg(read ? QString::number(*read) : QStringLiteral("nothing"));
    };
    if (const auto &l = w.limits) {
        compareIndex(QStringLiteral("pattern"), l->pattern.index(), r.pattern);
        for (int i = 0; i < 5; ++i)
            compare(QStringLiteral("limits[%1]").arg(i + 1), l->limits.limit(i).wire(),
                    r.limits[i]);
        compare(QStringLiteral("hysteresis"), l->hysteresis.value().wire(), r.hysteresis);
        compareIndex(QStringLiteral("subDisplay"), l->subDisplay.index(), r.subDisplay);
    }
    compare(QStringLiteral("outLow"), w.range.low().wire(), r.outLow);
    compare(QStringLiteral("outHigh"), w.range.high().wire(), r.outHigh);
    return out;
}

} // namespace

int runRestore(const CommandContext &c)
{
    // Options and file are checked before the session is created, so a mistake in them ends the
    // command without bus traffic.
    const auto port = c.port();
    if (!port) return ExitUsage;
    const auto address = c.address();
    if (!address) return ExitUsage;
    std::optional<BaudRate> givenBaud;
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
    if (!c.capture(bus)) return ExitUsage;
    const AppSettings app = AppSettings::load(*openSettings(QStringLiteral("dialtrace")));
    AuditTrail trail(app.auditFile, app.auditRequired, QStringLiteral("dialtrace-cli"));
    bus.attachAuditTrail(trail, app);
    // The operation, whose every return is looked at below for writes the trail lacks.
    const int status = [&]() -> int {
        std::optional<FoundTransmitter> target;
        if (const int status = findTransmitter(bus, *address, givenBaud, target);
            status != ExitDone)
            return status;
        // The rate the target was found at serves for each later opening of the port, whether or
        // not --baud was given.
        const BaudRate baud = target->rate;
        // A file that holds only a range passes here for any model.
        if (file.hasLimits && target->family != ModelFamily::Pressure) {
            c.refuse(QStringLiteral("limits: the target's model %1 has no alarm limits")
                         .arg(target->model));
            return ExitUsage;
        }
        // Values can be checked against the target's form only when its decimal places are known.
        const std::optional<int> places = target->decimals;
        // A count above 3 is treated like an unknown one.
        if (!places || *places > 3) {
            c.refuse(QStringLiteral("decimals: the target's decimal places (\"%1\") are unknown; "
                                    "nothing was written")
                         .arg(target->decimalsText));
            return ExitNoAnswer;
        }
        // All values are checked before the first write, so one bad value leaves the transmitter
        // unchanged.
        const auto checked =
            checkRestore(file, *places, fullScaleFromText(target->fullScale), &field, &why);
        if (!checked) {
            c.refuse(QStringLiteral("%1: %2").arg(field, why));
            return ExitUsage;
        }

        // A dry run stops here, after the target has been found and the values checked, so it
        // still needs the transmitter to answer. The carriage return in a frame is printed as a
        // visible \r to keep each frame on one line.
        if (c.has(QStringLiteral("dry-run"))) {
            const QString A = address->text();
            for (const Write &w : writesFor(*checked))
                c.io.out(QString::fromLatin1(buildFrame(toWire(request(A, w.code, w.argument))))
                             .replace(QLatin1Char('\r'), QLatin1String("\\r")) +
                         QLatin1Char('\n'));
            return ExitDone;
        }

        // What the target holds now, so that the trail records each change from what to what.
        SettingsSnapshot before;
        // Only a port failure ends the restore here; settings the target left unanswered do not
        // prevent the writes.
        if (const int status = readSettings(bus, *address, baud, before); status == ExitPortFailed)
            return status;

        // The limits write, then the range write, each in an opening of the port of its own as
        // the window's buttons do.
        const int failuresBefore = bus.failures();
        TransmitterClient client(bus.session(), *address);
        QStringList confirmed; // the codes whose write the transmitter answered
        const auto note = [&](const QString &code, const Reply &reply) {
            if (reply.answered()) confirmed << code;
        };
        std::optional<QString> lost; // why the port failed once writing had begun
        // Sets `lost` for a port fault only. Other failures are left to the Refused tests and the
        // failure count.
        const auto portFault = [&](const Reply &reply) {
            if (reply.status != Reply::Status::PortFault) return false;
            lost = reply.port.message.isEmpty() ? QStringLiteral("the connection was lost")
                                                : reply.port.message;
            return true;
        };
        if (const auto &l = checked->limits) {
            if (!bus.open(baud)) return ExitPortFailed;
            const Reply written =
                client.writeLimits(l->limits, l->pattern, l->hysteresis, l->subDisplay, note);
            bus.close();
            portFault(written);
            // A refusal here ends the command before the range is sent.
            if (written.status == Reply::Status::Refused) return ExitUsage;
        }
        if (!lost) {
            QString reason;
            if (!checked->limits) {
                // With no limits in the file nothing has been written yet, so failing to open is a
                // plain port failure. After a limits write the reason is kept instead, for the
                // report of what was and was not written.
                if (!bus.open(baud)) return ExitPortFailed;
            } else if (!bus.openQuietly(baud, &reason)) {
                lost = reason; // the limits are written: the settings are half restored
            }
        }
        if (!lost) {
            const Reply written = client.writeRange(checked->range, note);
            bus.close();
            portFault(written);
            if (written.status == Reply::Status::Refused) return ExitUsage;
        }
        if (lost) {
            QStringList done;
            QStringList notDone;
            // A write counts as done only if it was answered. If LC and L1 were, the report says
            // "pattern, limits[1]" and lists the other eight as not written.
            for (const Write &w : writesFor(*checked))
                (confirmed.contains(w.code) ? done : notDone) << fieldOf(w.code);
            c.io.report(
                QStringLiteral("port %1: connection lost after writing %2; not written: %3 (%4)")
                    .arg(port->name, done.isEmpty() ? QStringLiteral("nothing") : done.join(", "),
                         notDone.join(QStringLiteral(", ")), *lost));
            // Where the port comes back, the values that were written are read back.
            SettingsSnapshot readBack;
            if (!done.isEmpty() && readSettings(bus, *address, baud, readBack) == ExitDone) {
                // Fields that were not confirmed are skipped, as they were already reported as not
                // written. The cut at the first space turns "limits[2] written …" into
                // "limits[2]", the form fieldOf gives.
                for (const QString &d : differences(*checked, readBack))
                    if (done.contains(d.section(QLatin1Char(' '), 0, 0)))
                        c.io.report(QStringLiteral("read-back differs: %1").arg(d));
            }
            return ExitNoAnswer;
        }
        // The port held, but at least one request failed during the writes, so the read-back is
        // not attempted.
        if (bus.failures() > failuresBefore) {
            c.io.report(QStringLiteral("not every value was written"));
            return ExitNoAnswer;
        }

        SettingsSnapshot readBack;
        // An incomplete read-back also ends the command with its own status, since the values
        // cannot then be confirmed.
        if (const int status = readSettings(bus, *address, baud, readBack); status != ExitDone)
            return status;
        const QStringList differ = differences(*checked, readBack);
        for (const QString &d : differ)
            c.io.report(QStringLiteral("read-back differs: %1").arg(d));
        // Answered writes are not enough for ExitDone: each written value must also read back
        // equal.
        return differ.isEmpty() ? ExitDone : ExitNoAnswer;
    }();
    // All returns of the lambda arrive here, including refusals and the dry run. A new exit
    // belongs inside the lambda, or it would bypass this step.
    return unrecordedStatus(c.io, trail, status);
}
