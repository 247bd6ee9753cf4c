#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// One reading of one channel, as the patrol took it and publishes it (the live reading's
// ChannelReading carries no address).
struct SampleReading {
    int address = 0; // bus address 1…99
    QString channel; // "P1", "T1", "P2", "T2", as the record heading names it
    QString text;    // the reply data as the transmitter sent it; empty after a failure
    QString unit;    // "MPa", "kPa", … for pressure, "℃" for temperature
};

struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
};

// The reading's text as a number, when it is one: optional spaces, an optional sign, digits
// with at most one decimal point. Anything else (empty, "----", "nan") has no value.
std::optional<double> readingValue(const QString &text);

// Topic PREFIX/NN/CH and the JSON payload {"text", "time", "unit", "value"}; the time in
// ISO 8601 with milliseconds and the offset from UTC.
MqttMessage sampleMessage(const QString &prefix, const QDateTime &time,
                          const SampleReading &reading);

QByteArray statusTopic(const QString &prefix);
