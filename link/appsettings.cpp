/*
 * Builds the settings from built-in defaults overlaid with what a QSettings file holds, and writes
 * chosen parts back. Loading starts from a full set of defaults, so an absent or unusable key
 * leaves its field as it was. The patrol outputs are read and written through one table of keys,
 * while the port mappings and the defaults of absent keys have writers of their own. Both saving
 * methods sync before they look at the status, since QSettings may otherwise still hold the
 * changes in memory.
 */
#include "appsettings.h"

#include <QStandardPaths>
#include <QStringDecoder>

QString SettingKeys::port(int number)
{
    return QStringLiteral("ports/COM%1").arg(number);
}

AppSettings AppSettings::defaults()
{
    AppSettings s;
    // COM numbers start at 1 and ttyS numbers at 0, so COM1 maps to /dev/ttyS0 and COM4 to
    // /dev/ttyS3.
    for (int i = 0; i < 4; ++i)
        s.portPaths << QStringLiteral("/dev/ttyS%1").arg(i);
    s.accessCode = QStringLiteral("tamberlodge");
    s.webAddress = QStringLiteral("www.vantor-sensor.cn");
    s.editorPath = QStringLiteral("xdg-open");
    s.encoding = QStringLiteral("GBK");
    s.auditFile = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/Vantor/audit.jsonl");
    return s;
}

AppSettings AppSettings::load(QSettings &settings)
{
    AppSettings s = defaults();
    // An empty value counts as absent here, so clearing a key in the file brings its default back.
    auto text = [&settings](const char *key, const QString &fallback) {
        const QVariant v = settings.value(QLatin1String(key));
        const QString value = v.toString();
        return (v.isValid() && !value.isEmpty()) ? value : fallback;
    };
    for (int i = 0; i < 4; ++i) {
        const QString value = settings.value(SettingKeys::port(i + 1)).toString().trimmed();
        if (!value.isEmpty()) s.portPaths[i] = value;
    }
    s.accessCode = text(SettingKeys::AccessCode, s.accessCode);
    s.webAddress = text(SettingKeys::WebAddress, s.webAddress);
    s.editorPath = text(SettingKeys::EditorPath, s.editorPath);
    const QString encoding = text(SettingKeys::Encoding, s.encoding);
    if (QStringDecoder(encoding.toLatin1().constData()).isValid()) s.encoding = encoding;
    bool ok = false;
    const QVariant extraValue = settings.value(QLatin1String(SettingKeys::NetworkExtraTimeoutMs));
    const int extra = extraValue.toInt(&ok);
    // Both 0 and 60000 are accepted. An absent key also fails toInt but is not valid, so it keeps
    // 20 silently; "70000" or "abc" keeps 20 too and is reported.
    if (ok && extra >= 0 && extra <= 60000)
        s.networkExtraTimeoutMs = extra;
    else if (extraValue.isValid())
        s.problems << QStringLiteral("设置 %1=%2 不在 0～60000 之内，已改用默认值 %3 毫秒")
                          .arg(QLatin1String(SettingKeys::NetworkExtraTimeoutMs),
                               extraValue.toString())
                          .arg(s.networkExtraTimeoutMs);
    s.auditFile = text(SettingKeys::AuditFile, s.auditFile);
    s.auditRequired = settings.value(QLatin1String(SettingKeys::AuditRequired)).toBool();
    s.auditKeyFile = text(SettingKeys::AuditKeyFile, QString());
    s.auditHeadFile = text(SettingKeys::AuditHeadFile, QString());
    s.patrolOutput = PatrolOutputSettings::load(settings);
    // Falls back on webAddress, which therefore has to be read before this line.
    s.calibrationIssuer = text(SettingKeys::CalibrationIssuer, s.webAddress);
    return s;
}

namespace
{
struct PatrolOutputKey {
    const char *key;
    QString PatrolOutputSettings::*value;
};
// load() and save() both walk this table, so one row ties a key to its field in both directions; a
// field without a row would be neither read nor written.
constexpr PatrolOutputKey patrolOutputKeys[] = {
    {SettingKeys::PatrolCsvFile, &PatrolOutputSettings::csvFile},
    {SettingKeys::PatrolMqttUrl, &PatrolOutputSettings::mqttUrl},
    {SettingKeys::PatrolMqttCredentials, &PatrolOutputSettings::mqttCredentials},
    {SettingKeys::PatrolSparkplug, &PatrolOutputSettings::sparkplug},
    {SettingKeys::PatrolMqttDiscovery, &PatrolOutputSettings::mqttDiscovery},
};
} // namespace

PatrolOutputSettings PatrolOutputSettings::load(QSettings &settings)
{
    PatrolOutputSettings s;
    for (const PatrolOutputKey &k : patrolOutputKeys)
        s.*k.value = settings.value(QLatin1String(k.key)).toString().trimmed();
    return s;
}

bool PatrolOutputSettings::save(QSettings &settings) const
{
    for (const PatrolOutputKey &k : patrolOutputKeys)
        settings.setValue(QLatin1String(k.key), (this->*k.value).trimmed());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void AppSettings::writeMissingDefaults(QSettings &settings)
{
    const AppSettings d = defaults();
    auto put = [&settings](const QString &key, const QString &value) {
        // contains() is true for a key with an empty value, so an entry the user has emptied is
        // left alone.
        if (!settings.contains(key)) settings.setValue(key, value);
    };
    for (int i = 0; i < 4; ++i)
        put(SettingKeys::port(i + 1), d.portPaths[i]);
    put(QLatin1String(SettingKeys::WebAddress), d.webAddress);
    put(QLatin1String(SettingKeys::EditorPath), d.editorPath);
    put(QLatin1String(SettingKeys::Encoding), d.encoding);
}

QString AppSettings::devicePathFor(int portNumber) const
{
    // portNumber counts from 1 and the list from 0: 2 gives portPaths[1], while 0, or 5 with four
    // paths, gives empty text.
    if (portNumber < 1 || portNumber > portPaths.size()) return {};
    return portPaths[portNumber - 1];
}

bool AppSettings::savePortPaths(QSettings &settings, const QStringList &paths)
{
    // Paths past the fourth are ignored, and a list shorter than four leaves the remaining keys
    // untouched.
    for (int i = 0; i < paths.size() && i < 4; ++i)
        settings.setValue(SettingKeys::port(i + 1), paths[i].trimmed());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

std::unique_ptr<QSettings> openSettings(const QString &program)
{
    // The native format on Linux is INI text in "<program>.conf".
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Vantor"), program);
}
