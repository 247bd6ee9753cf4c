#pragma once

#include <QByteArray>
#include <QString>

// Blocks of a pcapng file (little-endian), for the protocol's frames: link type USER0, times
// in microseconds.
namespace pcapng
{
constexpr quint16 linkTypeUser0 = 147;

QByteArray sectionHeader(const QString &application);
// snaplen 0 (no limit), if_tsresol 6 (microseconds).
QByteArray interfaceDescription(const QString &name, const QString &description);
// outbound: the packet flags' direction "outbound", else "inbound".
QByteArray enhancedPacket(quint32 interfaceId, quint64 microseconds, const QByteArray &data,
                          bool outbound, const QString &comment);
} // namespace pcapng
