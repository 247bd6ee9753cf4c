/*
 * Turns one channel reading into the MQTT message that carries it. The payload holds the received
 * text beside the number parsed from it, so a reading that is no number still reaches the
 * consumer.
 */
#include "samplemessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

std::optional<double> readingValue(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?\s*(\d+\.?\d*|\.\d+)\s*$)"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QString digits = text.trimmed();
    digits.remove(u' ');
    bool ok = false;
    const double v = digits.toDouble(&ok);
    // A digit string too long for a double ends here, without a value.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

MqttMessage sampleMessage(const QString &prefix, const QDateTime &time, BusAddress address,
                          const ChannelReading &reading)
{
    MqttMessage m;
    m.topic =
        QStringLiteral("%1/%2/%3").arg(prefix).arg(address.text()).arg(reading.name()).toUtf8();
    QJsonObject o;
    // The offset is always written, also for UTC, so consumers never have to guess the zone.
    o.insert(QStringLiteral("time"),
             time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs));
    const std::optional<double> value = readingValue(reading.received);
    // Null rather than a missing key, so "value" is present in each message.
    o.insert(QStringLiteral("value"), value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("text"), reading.received);
    o.insert(QStringLiteral("unit"), reading.unit);
    m.payload = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return m;
}

QByteArray statusTopic(const QString &prefix)
{
    return (prefix + QStringLiteral("/status")).toUtf8();
}
