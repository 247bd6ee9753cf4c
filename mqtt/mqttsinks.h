#pragma once

#include "foundtransmitter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Publishing a patrol's samples: sinks like the record and CSV files (core/samplesinks.h), for
// any program that takes samples. Reports of the publishing threads (connection lost and back,
// queue troubles) are held and handed to `report` on the patrol's own thread, between samples.
using SinkReport = std::function<void(const QString &)>;

// Why a sink could not be set up; the patrol then sends nothing.
struct MqttSetupError {
    enum Part { Broker, Discovery, Sparkplug } part = Broker; // which setting is at fault
    QString text;
};

// The MQTT publisher as a sink; it also publishes retained messages of its own (the gateway's
// counters).
class RetainingSink : public SampleSink
{
public:
    // Publishes PREFIX/subtopic retained, the latest payload replacing the one before.
    virtual void retain(const QString &subtopic, const QByteArray &payload) = 0;
};

struct MqttSinkRequest {
    QString url;                      // mqtt://HOST[:PORT]/PREFIX, mqtts://…
    QString credentialsFile;          // empty: no login
    std::optional<QString> discovery; // discovery configs under this prefix (empty: the default)
    std::size_t queueLimit = 100'000; // messages the disk queue keeps while the broker is away
    // Also gets each report at once, on the publishing thread: for a window that shows the
    // connection's state as it changes, not at the next sample.
    SinkReport atOnce;
};

// *refusedThroughout is set when the sink goes away, if the broker refused the login for the
// whole run (no sample delivered; they wait in the queue).
std::variant<std::unique_ptr<RetainingSink>, MqttSetupError>
makeMqttSink(const MqttSinkRequest &request, SinkReport report, bool *refusedThroughout = nullptr);

// The patrol as a Sparkplug B edge node `name` (GROUP/NODE) on the broker of `request.url`.
std::variant<std::unique_ptr<SampleSink>, MqttSetupError>
makeSparkplugSink(const MqttSinkRequest &request, const QString &name, SinkReport report);
