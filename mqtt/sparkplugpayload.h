#pragma once

#include "samplemessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// One channel of a transmitter as a metric names it: "P1", "T1", "P2", "T2", with its unit.
struct EdgeChannel {
    QString name;
    QString unit; // as the transmitter gives it: "MPa", "kPa", …, "℃"
};

// A transmitter as a device of the edge node and as a sensor of the discovery messages.
struct EdgeDevice {
    int address = 0; // 1…99; the device is named by two digits, "01"
    QString model;
    QString id; // the transmitter's own identity; empty when the patrol did not read it
    std::vector<EdgeChannel> channels;

    QString name() const;
};

// Where the node publishes: spBv1.0/GROUP/… with NODE.
struct SparkplugName {
    QString group;
    QString node;

    QByteArray nodeTopic(const char *type) const;                // NBIRTH, NDATA, NDEATH, NCMD
    QByteArray deviceTopic(const char *type, int address) const; // DBIRTH, DDATA, DDEATH

    // "GROUP/NODE": two non-empty names without '/', '+' or '#'; the text says what is wrong.
    static std::variant<SparkplugName, QString> parse(const QString &text);
};

// The unit as consumers of our data spell it: "°C" (degree sign, C) for the record's "℃", which
// dashboards and historians do not accept as a unit.
QString portableUnit(const QString &unit);

// Sparkplug B payloads as the edge node builds them. The birth and data payloads are built
// without their seq, which the node sets when it publishes them (sequenced()); times are
// milliseconds since the epoch in UTC.
namespace sparkplug
{

inline constexpr auto rebirthMetric = "Node Control/Rebirth";

QByteArray nodeBirth(std::uint64_t bdSeq, std::int64_t timeMs);
QByteArray nodeDeath(std::uint64_t bdSeq, std::int64_t timeMs);
// The device's metrics with their properties and the values of `readings` (those of other
// devices or channels are ignored; a channel without a reading or with no number is null).
QByteArray deviceBirth(const EdgeDevice &device, const QList<ChannelReading> &readings,
                       std::int64_t timeMs);
// The readings as Float metrics, each with the time of the sample.
QByteArray deviceData(const QList<ChannelReading> &readings, std::int64_t timeMs);
QByteArray deviceDeath(std::int64_t timeMs);

// The payload with its seq set and, for data sent late from the queue, every metric flagged
// historical; nullopt when the bytes are not a payload.
std::optional<QByteArray> sequenced(const QByteArray &payload, std::uint64_t seq, bool historical);

// True when an NCMD payload writes "Node Control/Rebirth" = true.
bool asksForRebirth(const QByteArray &ncmd);

} // namespace sparkplug
