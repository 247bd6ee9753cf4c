#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

// The settings file of each program (INI, user scope): key names and defaults in one place.
namespace SettingKeys
{
inline constexpr auto AccessCode = "service/AccessCode";
inline constexpr auto WebAddress = "maker/WebAddress";
inline constexpr auto EditorPath = "editor/EditorPath";
inline constexpr auto Encoding = "files/Encoding";
// Milliseconds added to reply time-outs on ports behind a serial server (network ports only).
inline constexpr auto NetworkExtraTimeoutMs = "network/ExtraTimeoutMs";
// The trail of changes made to transmitters, and whether a write goes ahead without it.
inline constexpr auto AuditFile = "audit/File";
inline constexpr auto AuditRequired = "audit/Required";
inline constexpr auto AuditKeyFile = "audit/KeyFile";
inline constexpr auto AuditHeadFile = "audit/HeadFile";
// Where the window's patrol also sends its samples; an empty or absent key leaves that output off.
inline constexpr auto PatrolCsvFile = "patrol/CsvFile";
inline constexpr auto PatrolMqttUrl = "patrol/MqttUrl";
inline constexpr auto PatrolMqttCredentials = "patrol/MqttCredentials";
inline constexpr auto PatrolSparkplug = "patrol/Sparkplug";
inline constexpr auto PatrolMqttDiscovery = "patrol/MqttDiscovery";
// Who issues calibration certificates (a laboratory's name and address); empty: the maker's
// web address stands there.
inline constexpr auto CalibrationIssuer = "calibration/Issuer";
QString port(int number); // "ports/COM1" …
} // namespace SettingKeys

// The outputs of the window's patrol besides its record file, as dialtrace-cli patrol's --csv,
// --mqtt, --mqtt-credentials, --sparkplug and --mqtt-discovery name them. All empty: the patrol
// writes its record file only.
struct PatrolOutputSettings {
    QString csvFile;
    QString mqttUrl;
    QString mqttCredentials; // a file of user=/password= lines; empty: no login
    QString sparkplug;       // GROUP/NODE
    QString mqttDiscovery;   // the discovery prefix, e.g. "homeassistant"

    bool operator==(const PatrolOutputSettings &) const = default;

    // Values are taken as written, spaces at either end removed.
    static PatrolOutputSettings load(QSettings &settings);
    // Writes all five keys (an empty value as an empty key) and syncs; false when the file
    // could not be written.
    bool save(QSettings &settings) const;
};

struct AppSettings {
    QStringList portPaths; // device or network port URL behind COM1 … COM4
    QString accessCode;
    QString webAddress;
    QString editorPath;
    QString encoding; // code page of the record file and tz.txt
    int networkExtraTimeoutMs = 20;
    // Values in the file that could not be used and were replaced by their defaults, in the
    // operator's words; the programs show them.
    QStringList problems;
    QString auditFile; // "Vantor/audit.jsonl" in the user's data folder unless set
    bool auditRequired = false;
    QString auditKeyFile;  // empty: the trail is chained by SHA-256 alone
    QString auditHeadFile; // empty: no head kept beside the trail
    PatrolOutputSettings patrolOutput;
    QString calibrationIssuer; // empty: webAddress

    static AppSettings defaults();
    // Reads the file; missing or unusable values fall back to their defaults.
    static AppSettings load(QSettings &settings);
    // Writes the defaults of absent keys, so users find them in the file. The access code is
    // left out: a secret is not copied into a plain file unless someone sets it there.
    static void writeMissingDefaults(QSettings &settings);

    QString devicePathFor(int portNumber) const;
    // Writes the four port mappings at once (the port settings dialog's OK).
    static bool savePortPaths(QSettings &settings, const QStringList &paths);
};

// The settings file of a program: "Vantor/dialtrace.conf" or "Vantor/portprobe.conf" under
// the user's configuration folder.
std::unique_ptr<QSettings> openSettings(const QString &program);
