#pragma once

#include "foundtransmitter.h"
#include "values.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
};

// The reading's text as a number, when it is one: optional spaces, an optional sign, digits
// with at most one decimal point. Anything else (empty, "----", "nan") has no value. Wider than
// a reading's own value: a space may stand between the sign and the digits.
std::optional<double> readingValue(const QString &text);

// Topic PREFIX/NN/CH and the JSON payload {"text", "time", "unit", "value"} of the data as
// received; the time in ISO 8601 with milliseconds and the offset from UTC.
MqttMessage sampleMessage(const QString &prefix, const QDateTime &time, BusAddress address,
                          const ChannelReading &reading);

QByteArray statusTopic(const QString &prefix);
