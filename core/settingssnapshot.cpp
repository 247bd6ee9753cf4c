/*
 * Gathers a transmitter's identity and its read-back replies in a SettingsSnapshot and turns that
 * into a JSON backup. describeSnapshot() has to run before the "OL" and "OH" replies arrive,
 * because noteSettingsField() formats them with the number layout it stores. None of these
 * functions sets hasLimits; the caller must do so for the limits to be written out.
 */
#include "settingssnapshot.h"

#include "commandset.h"
#include "foundtransmitter.h"
#include "settingsreader.h"
#include "values.h"

#include <QJsonArray>

void describeSnapshot(SettingsSnapshot &out, const FoundTransmitter &t)
{
    out.identity = t.identity;
    out.model = t.model;
    out.numLayout = t.numberLayout;
    out.range = t.fullScale;
    out.unit = t.unit;
    // A text that is no whole number gives 0 decimals.
    out.decimals = t.decimalsText.toInt();
}

void noteSettingsField(SettingsSnapshot &out, ReadCode code, const QString &data)
{
    switch (code) {
    case ReadCode::AD:
        out.address = data;
        break;
    case ReadCode::BD:
        // A reply without a position in the list leaves the baud rate as it was, 0 in a fresh
        // snapshot.
        if (const auto position = listPosition(data, static_cast<int>(baudList().size())))
            out.baud = baudList().at(*position).toInt();
        break;
    case ReadCode::OL:
        out.outLow = rangeText(data, out.numLayout);
        break;
    case ReadCode::OH:
        out.outHigh = rangeText(data, out.numLayout);
        break;
    case ReadCode::L1:
    case ReadCode::L2:
    case ReadCode::L3:
    case ReadCode::L4:
    case ReadCode::L5:
        // Relies on L1 to L5 being consecutive in ReadCode: L3 gives index 2. Another code placed
        // between them would push L5 past the end of the array.
        out.limits[static_cast<int>(code) - static_cast<int>(ReadCode::L1)] = data;
        break;
    case ReadCode::DS:
        // Assigned even without a position, so an unusable reply clears an earlier value, unlike
        // the baud rate above.
        out.subDisplay = listPosition(data, 6);
        break;
    case ReadCode::CV:
        out.hysteresis = data;
        break;
    case ReadCode::LC:
        out.pattern = listPosition(data, 6);
        break;
    default:
        break;
    }
}

QList<std::pair<QString, QJsonValue>> settingsMembers(const SettingsSnapshot &s)
{
    QList<std::pair<QString, QJsonValue>> m{
        {QStringLiteral("address"), s.address},   {QStringLiteral("baud"), s.baud},
        {QStringLiteral("identity"), s.identity}, {QStringLiteral("model"), s.model},
        {QStringLiteral("decimals"), s.decimals}, {QStringLiteral("outLow"), s.outLow},
        {QStringLiteral("outHigh"), s.outHigh}};
    if (!s.hasLimits) {
        // A model without alarm limits: the read-back leaves them alone.
        for (const char *name : {"limits", "pattern", "hysteresis", "subDisplay"})
            m.append({QLatin1String(name), QJsonValue()});
        return m;
    }
    QJsonArray limits;
    for (const QString &l : s.limits)
        limits << l;
    m.append({QStringLiteral("limits"), limits});
    // The test is on the optional, not on the number: position 0 is written as 0, and null means
    // that no position was read.
    m.append({QStringLiteral("pattern"), s.pattern ? QJsonValue(*s.pattern) : QJsonValue()});
    m.append({QStringLiteral("hysteresis"), s.hysteresis});
    m.append(
        {QStringLiteral("subDisplay"), s.subDisplay ? QJsonValue(*s.subDisplay) : QJsonValue()});
    return m;
}

QJsonObject settingsBackup(const SettingsSnapshot &snapshot)
{
    QJsonObject o;
    // QJsonObject keeps its keys sorted, so code that needs the documented order must use the list
    // from settingsMembers().
    for (const auto &[name, value] : settingsMembers(snapshot))
        o.insert(name, value);
    o.insert(QStringLiteral("format"), SettingsBackupFormat);
    return o;
}
