#pragma once

#include <QHash>
#include <QList>
#include <QSerialPortInfo>
#include <QString>

// A serial port the system has, as the port settings dialog and the command-line tool list it.
struct SerialPortEntry {
    QString device;      // "/dev/ttyUSB0"
    QString byIdPath;    // its stable name under /dev/serial/by-id, empty when there is none
    QString description; // the adapter's product text
    QString manufacturer;
    QString serialNumber;
    QString vidPid; // USB vendor and product, "0403:6001"; empty for other ports

    // The path to map a port number to: the stable name where there is one.
    QString preferredPath() const { return byIdPath.isEmpty() ? device : byIdPath; }
};

inline constexpr auto SerialByIdFolder = "/dev/serial/by-id";

// The system's serial ports, sorted by device path, each with its by-id name from byIdFolder.
QList<SerialPortEntry> listSerialPorts(const QString &byIdFolder = QLatin1String(SerialByIdFolder));
// The same from a given list (tests).
QList<SerialPortEntry> describeSerialPorts(const QList<QSerialPortInfo> &ports,
                                           const QString &byIdFolder);
// For each device path, the by-id link that points to it.
QHash<QString, QString> byIdNames(const QString &byIdFolder);
