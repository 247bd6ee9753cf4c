#pragma once

#include <QString>
#include <QStringList>

#include <variant>

// Broker login, read only from a file the user names. The file holds lines "user=NAME" and
// "password=SECRET"; blank lines and lines starting with '#' are ignored. A file without a
// user line means an anonymous connection.
struct BrokerCredentials {
    QString user;
    QString password;
    // Values kept as written that may not be meant so (spaces at either end); never the values.
    QStringList warnings;
    // No login file needs more; a longer one is refused rather than read in part.
    static constexpr qint64 maxFileSize = 64 * 1024;

    // Refuses a file that group or others may read or write: the secret would not be one.
    // The message names the file and the reason, never the contents.
    static std::variant<BrokerCredentials, QString> readFile(const QString &path);
};
