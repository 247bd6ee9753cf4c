#pragma once

#include <QString>

#include <variant>

// Broker login, read only from a file the user names. The file holds lines "user=NAME" and
// "password=SECRET"; blank lines and lines starting with '#' are ignored. A file without a
// user line means an anonymous connection.
struct BrokerCredentials {
    QString user;
    QString password;

    // Refuses a file that group or others may read or write: the secret would not be one.
    // The message names the file and the reason, never the contents.
    static std::variant<BrokerCredentials, QString> readFile(const QString &path);
};
