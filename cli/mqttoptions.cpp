/*
 * Gathers the broker options of the command line into one request and has the sink makers build
 * from it. They answer with a variant: an MqttSetupError is reported under its option's name and
 * becomes nullptr, while a sink is moved out to the caller.
 */
#include "mqttoptions.h"

#include "appsettings.h"
#include "patrolpublishing.h"

namespace
{
MqttSinkRequest mqttRequestOf(const CommandContext &c)
{
    MqttSinkRequest request;
    request.url = c.value(QStringLiteral("mqtt"));
    request.credentialsFile = c.value(QStringLiteral("mqtt-credentials"));
    request.queueLimit = mqttQueueLimit(*openSettings(QStringLiteral("dialtrace")));
    return request;
}

void reportSetupError(const CommandContext &c, const MqttSetupError &error)
{
    // Indexed by error.part, so the order has to follow its values: 0 for --mqtt, 1 for
    // --mqtt-discovery, 2 for --sparkplug.
    static const char *const options[] = {"--mqtt", "--mqtt-discovery", "--sparkplug"};
    c.io.report(QStringLiteral("%1: %2").arg(QLatin1String(options[error.part]), error.text));
}
} // namespace

std::unique_ptr<RetainingSink> cliMqttSink(const CommandContext &c,
                                           const std::optional<QString> &discovery,
                                           bool *refusedThroughout)
{
    MqttSinkRequest request = mqttRequestOf(c);
    request.discovery = discovery;
    // The callback holds a reference to the CliIo, which has to live for as long as the callback
    // may be called.
    auto made = makeMqttSink(
        request, [&io = c.io](const QString &text) { io.report(text); }, refusedThroughout);
    if (auto *error = std::get_if<MqttSetupError>(&made)) {
        reportSetupError(c, *error);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<RetainingSink>>(made));
}

std::unique_ptr<SampleSink> cliSparkplugSink(const CommandContext &c)
{
    auto made = makeSparkplugSink(mqttRequestOf(c), c.value(QStringLiteral("sparkplug")),
                                  [&io = c.io](const QString &text) { io.report(text); });
    if (auto *error = std::get_if<MqttSetupError>(&made)) {
        reportSetupError(c, *error);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<SampleSink>>(made));
}
