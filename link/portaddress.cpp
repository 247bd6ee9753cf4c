/*
 * Turns the text of a port mapping into a device path, a network host and port, or an error text.
 * Text without "://" is taken as a device path as it stands; otherwise the scheme picks the
 * protocol and QUrl takes the rest apart. The kind of the result tells which other fields are
 * filled.
 */
#include "portaddress.h"

#include <QRegularExpression>
#include <QUrl>

PortAddress PortAddress::parse(const QString &text)
{
    PortAddress address;
    const QString trimmed = text.trimmed();
    const qsizetype schemeEnd = trimmed.indexOf(QLatin1String("://"));
    if (schemeEnd < 0) {
        if (trimmed.isEmpty()) {
            address.error = QStringLiteral("端口地址为空");
            return address;
        }
        address.kind = Kind::Device;
        address.device = trimmed;
        return address;
    }
    const QString scheme = trimmed.left(schemeEnd).toLower();
    // A login written into the address is refused, and never repeated in the refusal.
    const QString shown = withoutLogin(trimmed);
    if (scheme == QLatin1String("tcp"))
        address.kind = Kind::RawTcp;
    else if (scheme == QLatin1String("rfc2217"))
        address.kind = Kind::Rfc2217;
    else {
        address.error =
            QStringLiteral("不认识的端口地址：%1（可用 tcp:// 或 rfc2217://）").arg(shown);
        return address;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const int port = url.port(-1);
    const QString path = url.path();
    if (!url.isValid() || url.host().isEmpty() || port < 1 || port > 65535 ||
        !(path.isEmpty() || path == QLatin1String("/")) || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment()) {
        // The scheme has already set kind to a network kind, so it must be put back.
        address.kind = Kind::Invalid;
        address.error = QStringLiteral("网络端口地址应为 %1://主机:端口号：%2").arg(scheme, shown);
        return address;
    }
    address.host = url.host();
    address.port = quint16(port);
    return address;
}

QString PortAddress::withoutLogin(const QString &text)
{
    static const QRegularExpression login(QStringLiteral("^([^/]*//).*@"));
    return QString(text).replace(login, QStringLiteral("\\1…@"));
}
