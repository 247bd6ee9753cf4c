/*
 * Builds the config messages through which a hub learns about the sensors. discoveryMessages()
 * turns the topic prefix into a node id, describes each device once and produces one message per
 * channel, in the order of the devices and their channels. The id built from node, device and
 * channel serves both as the unique id and as part of the config topic, so it stays the same
 * between runs as long as those names do.
 */
#include "discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString discoveryNodeId(const QString &prefix)
{
    // Character by character, so a letter outside the BMP is one '_' and not two.
    QString out;
    for (const char32_t u : prefix.toUcs4()) {
        // Plain ASCII ranges on purpose: a general letter test would let 'ü' through, whereas
        // "büro/1" has to become "b_ro_1".
        const bool kept = (u >= U'a' && u <= U'z') || (u >= U'A' && u <= U'Z') ||
                          (u >= U'0' && u <= U'9') || u == U'_';
        out += kept ? QChar(static_cast<char16_t>(u)) : QChar(u'_');
    }
    return out;
}

// Both alternatives are QString, so the type cannot tell them apart: index 0 holds the prefix,
// index 1 the message. Callers must ask for the index. Trailing slashes are dropped before the
// checks, so "hub//" gives "hub", while "/" ends up empty and is refused.
std::variant<QString, QString> parseDiscoveryPrefix(const QString &text)
{
    QString prefix = text.isEmpty() ? QStringLiteral("homeassistant") : text;
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (prefix.isEmpty() || prefix.startsWith(u'/') || prefix.contains(u'+') ||
        prefix.contains(u'#'))
        return std::variant<QString, QString>(
            std::in_place_index<1>,
            QStringLiteral("\"%1\" is not a topic prefix (no '+', '#' or leading '/')").arg(text));
    return std::variant<QString, QString>(std::in_place_index<0>, prefix);
}

std::vector<MqttMessage> discoveryMessages(const QString &discoveryPrefix,
                                           const QString &topicPrefix,
                                           const std::vector<EdgeDevice> &devices)
{
    const QString nodeId = discoveryNodeId(topicPrefix);
    std::vector<MqttMessage> out;
    for (const EdgeDevice &d : devices) {
        const QString nn = d.name();
        // One description shared by all channels of the device, so that the hub groups them
        // together. Without an id of its own, the device is identified by node id and name.
        QJsonObject device;
        device.insert(QStringLiteral("identifiers"),
                      QJsonArray{d.id.isEmpty() ? nodeId + u'_' + nn : d.id});
        device.insert(QStringLiteral("name"),
                      d.model.isEmpty() ? nn : QStringLiteral("%1 %2").arg(nn, d.model));
        device.insert(QStringLiteral("manufacturer"), QStringLiteral("Vantor"));
        device.insert(QStringLiteral("model"), d.model);
        for (const EdgeChannel &c : d.channels) {
            // With the prefix "plant/bus-1", a device named 07 and a channel P1 this gives
            // "dialtrace_plant_bus_1_07_P1".
            const QString objectId = QStringLiteral("dialtrace_%1_%2_%3").arg(nodeId, nn, c.name);
            // The first letter of the channel name decides: 'T' means a temperature in °C,
            // whatever unit the channel carries; any other channel is announced as a pressure in
            // its own unit.
            const bool temperature = c.name.startsWith(u'T');
            QJsonObject o;
            o.insert(QStringLiteral("name"), QStringLiteral("%1 %2").arg(nn, c.name));
            o.insert(QStringLiteral("unique_id"), objectId);
            o.insert(QStringLiteral("state_topic"),
                     QStringLiteral("%1/%2/%3").arg(topicPrefix, nn, c.name));
            // The state topic is expected to carry a JSON object, from which the hub takes the
            // member "value".
            o.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.value }}"));
            o.insert(QStringLiteral("unit_of_measurement"),
                     temperature ? QStringLiteral("°C") : portableUnit(c.unit));
            o.insert(QStringLiteral("device_class"),
                     temperature ? QStringLiteral("temperature") : QStringLiteral("pressure"));
            o.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
            o.insert(QStringLiteral("availability_topic"),
                     QString::fromUtf8(statusTopic(topicPrefix)));
            o.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
            o.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
            o.insert(QStringLiteral("device"), device);
            out.push_back(
                {QStringLiteral("%1/sensor/%2/config").arg(discoveryPrefix, objectId).toUtf8(),
                 QJsonDocument(o).toJson(QJsonDocument::Compact)});
        }
    }
    return out;
}
