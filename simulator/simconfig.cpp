/*
 * Reads the simulator's INI file into a SimConfig. readSimConfig() opens each top-level group in
 * turn on one shared QSettings, and a GroupReader fetches its values from the group that is open
 * at that moment. Asking for a key also strikes it off the reader's list of leftovers, so the
 * leftover check has to follow the last read. The first error ends the whole read, while readings
 * that disagree with the type word only add a warning.
 */
#include "simconfig.h"

#include "commandset.h"

#include <QFileInfo>
#include <QSettings>

#include <cmath>

namespace
{

// One group's values, read and checked key by key.
class GroupReader
{
public:
    // The group must already be open on settings: childKeys() here and the later contains() and
    // value() calls are relative to it.
    GroupReader(QSettings &settings, const QString &group) : m_settings(settings), m_group(group)
    {
        m_unused = settings.childKeys();
    }

    // Returns true even when the key is absent, leaving target at its default, so it fits into a
    // && chain with the checked readers.
    bool text(const char *key, QString &target)
    {
        const QString name = QLatin1String(key);
        if (!m_settings.contains(name)) return true;
        m_unused.removeAll(name);
        const QVariant value = m_settings.value(name);
        // QSettings splits a value with commas into a list; a text keeps its commas.
        target = value.metaType().id() == QMetaType::QStringList
                     ? value.toStringList().join(QLatin1Char(','))
                     : value.toString();
        return true;
    }

    bool integer(const char *key, int &target, int low, int high)
    {
        QString raw;
        // Without this test an absent key would leave raw empty, fail to parse and make an
        // optional key an error.
        if (!m_settings.contains(QLatin1String(key))) return true;
        text(key, raw);
        bool ok = false;
        const int value = raw.trimmed().toInt(&ok);
        // For address, with 1 to 99, "07" is stored as 7, while "0", "100" and "7a" fail and leave
        // target unchanged.
        if (!ok || value < low || value > high)
            return fail(key,
                        QStringLiteral("must be a whole number from %1 to %2").arg(low).arg(high));
        target = value;
        return true;
    }

    // Any finite number, sign included; an absent key leaves the target as it is.
    bool signedNumber(const char *key, double &target)
    {
        QString raw;
        if (!m_settings.contains(QLatin1String(key))) return true;
        text(key, raw);
        bool ok = false;
        const double value = raw.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value)) return fail(key, QStringLiteral("must be a number"));
        target = value;
        return true;
    }

    bool number(const char *key, double &target)
    {
        QString raw;
        if (!m_settings.contains(QLatin1String(key))) return true;
        text(key, raw);
        bool ok = false;
        const double value = raw.trimmed().toDouble(&ok);
        if (!ok || value < 0) return fail(key, QStringLiteral("must be a number of 0 or more"));
        target = value;
        return true;
    }

    // Does not count as asking: the key stays a leftover until it is read.
    bool has(const char *key) const { return m_settings.contains(QLatin1String(key)); }

    bool fail(const char *key, const QString &why)
    {
        m_error = QStringLiteral("[%1] %2 %3").arg(m_group, QLatin1String(key), why);
        return false;
    }

    // Keys nobody asked for are typos.
    bool allKeysKnown()
    {
        if (m_unused.isEmpty()) return true;
        m_error = QStringLiteral("[%1] unknown key %2").arg(m_group, m_unused.first());
        return false;
    }

    QString error() const { return m_error; }

private:
    QSettings &m_settings;
    QString m_group;
    QStringList m_unused;
    QString m_error;
};

// Fills t over the defaults it already holds. The && chain stops at the first bad value, so
// error() names that key; t may then be partly overwritten, and the caller has to drop it.
bool readTransmitter(GroupReader &r, TransmitterConfig &t)
{
    // Starting from the default rate sends a missing baud key through the same check as a given
    // one.
    QString baud = QString::number(t.baud);
    QString motion;
    bool ok = r.integer("address", t.address, 1, 99) && r.text("baud", baud) &&
              r.text("type", t.typeWord) && r.text("identity", t.identity) &&
              r.text("range", t.range) && r.text("unit", t.unit) && r.text("version", t.version) &&
              r.integer("decimals", t.decimals, 0, 9) && r.text("outLow", t.outLow) &&
              r.text("outHigh", t.outHigh) && r.integer("zeroTrim", t.zeroTrim, -9999, 9999) &&
              r.integer("fullTrim", t.fullTrim, -9999, 9999) && r.text("L1", t.limits[0]) &&
              r.text("L2", t.limits[1]) && r.text("L3", t.limits[2]) && r.text("L4", t.limits[3]) &&
              r.text("L5", t.limits[4]) && r.integer("pattern", t.pattern, 0, 5) &&
              r.text("hysteresis", t.hysteresis) && r.integer("subDisplay", t.subDisplay, 0, 5) &&
              r.text("RP0", t.rp0) && r.text("RP1", t.rp1) && r.text("RT0", t.rt0) &&
              r.text("RT1", t.rt1) && r.text("motion", motion) &&
              r.number("amplitude", t.amplitude) && r.number("period", t.periodS) &&
              r.signedNumber("offset", t.offset) && r.signedNumber("gain", t.gain);
    if (!ok) return false;
    double applied = 0;
    // An applied value of 0 is a real pressure and differs from an absent key, which leaves
    // t.applied as it was; the number alone could not tell the two apart.
    const bool hasApplied = r.has("applied");
    if (!r.signedNumber("applied", applied)) return false;
    if (hasApplied) t.applied = applied;
    // The rate is looked up as text, so a number without a baud code is refused too.
    if (baudCode(baud.trimmed()) < 0)
        return r.fail(
            "baud", QStringLiteral("must be one of %1").arg(baudList().join(QLatin1String(", "))));
    t.baud = baud.trimmed().toInt();
    motion = motion.trimmed().toLower();
    if (motion.isEmpty() || motion == QLatin1String("steady"))
        t.motion = Motion::Steady;
    else if (motion == QLatin1String("walk"))
        t.motion = Motion::RandomWalk;
    else if (motion == QLatin1String("sine"))
        t.motion = Motion::Sine;
    else
        return r.fail("motion", QStringLiteral("must be steady, walk or sine"));
    // A new key needs a read above, or a file that uses it is refused here.
    return r.allKeysKnown();
}

} // namespace

// Compares the readings given with the requests the decoded type word leads to; an empty text
// counts as not given. If RP0 and RT0 are asked for and only RP0 and RP1 have texts, RT0 is silent
// and RP1 unasked.
QString readingMismatch(const TransmitterConfig &t)
{
    const TypeWord word = decodeTypeWord(t.typeWord);
    const QStringList asked = readingCommands(word.model, QString::number(word.channels));
    const std::pair<QString, QString> readings[] = {{QStringLiteral("RP0"), t.rp0},
                                                    {QStringLiteral("RT0"), t.rt0},
                                                    {QStringLiteral("RP1"), t.rp1},
                                                    {QStringLiteral("RT1"), t.rt1}};
    QStringList silent;
    QStringList unasked;
    for (const auto &[code, value] : readings) {
        if (asked.contains(code) && value.isEmpty()) silent << code;
        if (!asked.contains(code) && !value.isEmpty()) unasked << code;
    }
    QStringList parts;
    if (!silent.isEmpty())
        parts << QStringLiteral("no reading for %1, which will not answer")
                     .arg(silent.join(QLatin1String(", ")));
    if (!unasked.isEmpty())
        parts << QStringLiteral("%1 given but never asked").arg(unasked.join(QLatin1String(", ")));
    if (parts.isEmpty()) return {};
    return QStringLiteral("type %1 announces %2 channel(s) (%3): %4")
        .arg(t.typeWord)
        .arg(word.channels)
        .arg(asked.join(QLatin1String(", ")), parts.join(QLatin1String("; ")));
}

std::optional<SimConfig> readSimConfig(const QString &path, QString *error)
{
    auto failed = [&](const QString &why) -> std::optional<SimConfig> {
        if (error) *error = QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    };
    // QSettings takes a missing file as an empty one without an error, which would yield a
    // configuration with no transmitters.
    if (!QFileInfo(path).isFile()) return failed(QStringLiteral("no such file"));
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return failed(QStringLiteral("not a readable INI file"));

    SimConfig config;
    for (const QString &group : settings.childGroups()) {
        settings.beginGroup(group);
        GroupReader reader(settings, group);
        if (group == QLatin1String("bus")) {
            QString transfer;
            reader.text("transferTime", transfer);
            // An absent or empty value leaves transferTime unset, so the caller can tell it from
            // false.
            if (!transfer.isEmpty())
                config.transferTime = transfer.trimmed() == QLatin1String("true") ||
                                      transfer.trimmed() == QLatin1String("1");
            if (!reader.allKeysKnown()) return failed(reader.error());
        } else {
            TransmitterConfig transmitter;
            if (!readTransmitter(reader, transmitter)) return failed(reader.error());
            if (const QString mismatch = readingMismatch(transmitter); !mismatch.isEmpty())
                config.warnings << QStringLiteral("[%1] %2").arg(group, mismatch);
            config.transmitters.append(transmitter);
        }
        // Back to the root: the next beginGroup() would otherwise nest inside this group, and the
        // check after the loop would list this group's keys.
        settings.endGroup();
    }
    // QSettings maps an INI section [General] to the root, so its keys end up here too.
    if (!settings.childKeys().isEmpty())
        return failed(QStringLiteral("key %1 outside any group").arg(settings.childKeys().first()));
    return config;
}
