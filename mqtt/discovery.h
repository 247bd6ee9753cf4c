#pragma once

#include "samplemessage.h"
#include "sparkplugpayload.h"

#include <QString>

#include <variant>
#include <vector>

// Discovery messages of home and building automation hubs: one retained config message per
// channel, after which the hub shows the sensor with its unit by itself.

// The node id of the topics: our topic prefix with everything but letters, digits and '_'
// made '_' ("plant/bus-1" → "plant_bus_1").
QString discoveryNodeId(const QString &prefix);

// The discovery prefix of --mqtt-discovery ("homeassistant" when none is given), or what is
// wrong with it.
std::variant<QString, QString> parseDiscoveryPrefix(const QString &text);

// DISCOVERY/sensor/dialtrace_NODEID_NN_CH/config for every channel of every device, each
// pointing at our PREFIX/NN/CH state topic and PREFIX/status.
std::vector<MqttMessage> discoveryMessages(const QString &discoveryPrefix,
                                           const QString &topicPrefix,
                                           const std::vector<EdgeDevice> &devices);
