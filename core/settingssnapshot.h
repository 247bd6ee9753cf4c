#pragma once

#include "transmitterclient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

struct FoundTransmitter;

// A transmitter's settings as the window's read-back reads them, plus its identity: what a
// settings backup ("dialtrace-settings/1") holds.
struct SettingsSnapshot {
    QString address; // the "AD" answer
    int baud = 0;
    QString identity;
    QString model;
    int decimals = 0;
    QString numLayout;
    QString range; // full scale, the table's text
    QString unit;
    QString outLow, outHigh; // as the range boxes show them
    bool hasLimits = false;  // pressure family: the limits below were read
    std::array<QString, 5> limits;
    std::optional<int> pattern;
    QString hysteresis;
    std::optional<int> subDisplay;
};

// The identity of a found transmitter: identity, model, number layout, range, unit and decimal
// places.
void describeSnapshot(SettingsSnapshot &out, const FoundTransmitter &t);
// Takes one field of a read-back (a SettingsReader's observer) into the snapshot.
void noteSettingsField(SettingsSnapshot &out, ReadCode code, const QString &data);

// The backup's members in their documented order (address, baud, identity, model, decimals,
// outLow, outHigh, limits, pattern, hysteresis, subDisplay), without "format".
QList<std::pair<QString, QJsonValue>> settingsMembers(const SettingsSnapshot &snapshot);
// The backup as JSON, "format" included.
QJsonObject settingsBackup(const SettingsSnapshot &snapshot);
inline const QString SettingsBackupFormat = QStringLiteral("dialtrace-settings/1");
