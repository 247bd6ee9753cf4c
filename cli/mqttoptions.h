#pragma once

#include "commands.h"
#include "mqttsinks.h"

#include <memory>
#include <optional>

// The sinks of --mqtt and --sparkplug as the command line names them: the broker URL, the
// --mqtt-credentials file, the queue limit of dialtrace's settings file. nullptr with the
// report made (naming the option at fault) when one cannot be set up.
std::unique_ptr<RetainingSink> cliMqttSink(const CommandContext &c,
                                           const std::optional<QString> &discovery,
                                           bool *refusedThroughout);
std::unique_ptr<SampleSink> cliSparkplugSink(const CommandContext &c);
