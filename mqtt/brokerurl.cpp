/*
 * Checks a broker address and splits it into its parts, and writes those parts back in one fixed
 * spelling. Parsing stops at the first problem and returns its message in place of the address.
 */
#include "brokerurl.h"

#include <QUrl>

// An IPv6 host is kept without brackets and gets them back here, or its colons would run into the
// port: "::1" becomes "[::1]". The prefix is filled in last, so a "%1" inside it is not taken for
// a place marker.
QString BrokerUrl::canonical() const
{
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3/%4")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), h)
        .arg(port)
        .arg(prefix);
}

std::variant<BrokerUrl, QString> BrokerUrl::parse(const QString &text)
{
    // '#' would otherwise be read as the start of a fragment.
    if (text.contains(u'#'))
        return QStringLiteral("topic prefix must not contain '+', '#' or NUL: %1").arg(text);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return QStringLiteral("not a broker address: %1").arg(text);
    BrokerUrl b;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mqtts")
        b.tls = true;
    else if (scheme != u"mqtt")
        return QStringLiteral("broker address must start with mqtt:// or mqtts://: %1").arg(text);
    // Passwords on the command line end up in process lists and shell histories.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("broker address must not contain a user or password; "
                              "use --mqtt-credentials FILE");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("broker address must not have a query or fragment: %1").arg(text);
    b.host = url.host();
    if (b.host.isEmpty()) return QStringLiteral("broker address has no host: %1").arg(text);
    // The default depends on the scheme, so it can only be chosen after the scheme is known. A
    // port written as 0 is kept and fails the range check below.
    b.port = url.port(b.tls ? 8883 : 1883);
    if (b.port < 1 || b.port > 65535)
        return QStringLiteral("broker port out of range: %1").arg(text);
    // Decoded before the checks, so a wildcard written as "%2B" is found too. Slashes at both ends
    // go: "//plant/bus1/" becomes "plant/bus1".
    QString prefix = url.path(QUrl::FullyDecoded);
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (prefix.isEmpty())
        return QStringLiteral("broker address needs a topic prefix, e.g. mqtt://%1/plant/bus1")
            .arg(b.host);
    if (prefix.contains(u'+') || prefix.contains(u'#') || prefix.contains(QChar(0)))
        return QStringLiteral("topic prefix must not contain '+', '#' or NUL: %1").arg(prefix);
    b.prefix = prefix;
    return b;
}
