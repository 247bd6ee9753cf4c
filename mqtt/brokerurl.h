#pragma once

#include <QString>

#include <variant>

// Where the patrol publishes: mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX.
// Login data is never part of the address; it comes from a credentials file.
struct BrokerUrl {
    bool tls = false;
    QString host;
    int port = 1883;
    QString prefix; // topic levels without leading or trailing '/', e.g. "plant/bus1"

    // The address in a canonical spelling (default port written out), for identities and logs.
    QString canonical() const;

    // The address, or a message saying what is wrong with it.
    static std::variant<BrokerUrl, QString> parse(const QString &text);
};
