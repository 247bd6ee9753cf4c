#include "mqtthook.h"

std::unique_ptr<PatrolSink> makeMqttSink(const QString &url, const QString &, CliIo &io)
{
    io.report(QStringLiteral("--mqtt %1: this build has no MQTT publisher").arg(url));
    return nullptr;
}
