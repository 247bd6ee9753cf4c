/*
 * Lists serial ports with their USB identity and a stable name. describeSerialPorts reads the
 * by-id folder once into a map from real device path to link, looks up each port there by its own
 * canonical path and sorts the result. listSerialPorts feeds it the ports Qt finds.
 */
#include "portlisting.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

QHash<QString, QString> byIdNames(const QString &byIdFolder)
{
    QHash<QString, QString> names;
    const QDir folder(byIdFolder);
    // Device nodes are listed only with System set. The name order decides which link wins below
    // when two lead to one device.
    const QFileInfoList links =
        folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        // Empty for a link whose target is gone. Skipping it keeps the empty key out of the map,
        // so a port without a canonical path finds no name.
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !names.contains(target))
            names.insert(target, link.absoluteFilePath());
    }
    return names;
}

QList<SerialPortEntry> describeSerialPorts(const QList<QSerialPortInfo> &ports,
                                           const QString &byIdFolder)
{
    const QHash<QString, QString> byId = byIdNames(byIdFolder);
    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo &info : ports) {
        SerialPortEntry entry;
        entry.device = info.systemLocation();
        entry.byIdPath = byId.value(QFileInfo(entry.device).canonicalFilePath());
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        // Four hex digits, padded with zeros: 0x403 and 0x6001 give "0403:6001".
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            entry.vidPid = QStringLiteral("%1:%2")
                               .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                               .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        entries << entry;
    }
    // String order, so "/dev/ttyUSB10" comes before "/dev/ttyUSB2".
    std::sort(
        entries.begin(), entries.end(),
        [](const SerialPortEntry &a, const SerialPortEntry &b) { return a.device < b.device; });
    return entries;
}

QList<SerialPortEntry> listSerialPorts(const QString &byIdFolder)
{
    return describeSerialPorts(QSerialPortInfo::availablePorts(), byIdFolder);
}
