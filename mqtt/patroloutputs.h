#pragma once

#include "appsettings.h"

#include <QString>

#include <optional>

// The window's patrol outputs (CSV file, broker, Sparkplug B node, discovery messages) as its
// settings name them: checked here, before they are saved, with the same rules that
// dialtrace-cli patrol applies to its options.

// Why the settings cannot be used: the setting at fault and the operator's words for it.
struct PatrolOutputRefusal {
    enum class Field { CsvFile, MqttUrl, MqttCredentials, Sparkplug, MqttDiscovery };
    Field field;
    QString text;
};

// nullopt when the settings can be used: every value empty or right. The credentials file is
// read as a publisher would read it (it must exist, be a regular file, and be closed to group
// and others).
std::optional<PatrolOutputRefusal> patrolOutputRefusal(const PatrolOutputSettings &settings);
