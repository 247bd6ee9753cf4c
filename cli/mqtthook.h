#pragma once

#include "cliio.h"
#include "patrolsinks.h"

#include <QString>

#include <memory>
#include <optional>

// The patrol's MQTT publisher: a sink like the record and CSV files. `url` is the --mqtt
// value, `credentialsFile` the --mqtt-credentials value (empty when not given), `discovery`
// the --mqtt-discovery value when given (empty for the default prefix). Returns nullptr with a
// report made when the publisher cannot be set up; the patrol then ends with ExitUsage before
// anything is sent.
class RetainingSink : public PatrolSink
{
public:
    // Publishes PREFIX/subtopic retained, the latest payload replacing the one before.
    virtual void retain(const QString &subtopic, const QByteArray &payload) = 0;
};

// *refusedThroughout is set when the sink goes away, if the broker refused the login for the
// whole run (no sample delivered; they wait in the queue).
std::unique_ptr<RetainingSink> makeMqttSink(const QString &url, const QString &credentialsFile,
                                            const std::optional<QString> &discovery, CliIo &io,
                                            bool *refusedThroughout = nullptr);

// The patrol as a Sparkplug B edge node `name` (--sparkplug GROUP/NODE) on the --mqtt broker.
std::unique_ptr<PatrolSink> makeSparkplugSink(const QString &url, const QString &credentialsFile,
                                              const QString &name, CliIo &io);
