/*
 * Reads the broker login from a private file. The file is opened once, its type, permissions and
 * size are checked on that descriptor, and only then is the content read and taken apart line by
 * line. The first failure ends the reading with a message; values that merely look odd are
 * accepted and noted as warnings.
 */
#include "credentials.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::variant<BrokerCredentials, QString> BrokerCredentials::readFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Opened first, then checked through the descriptor: the file checked is the file read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot read credentials file %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("credentials file %1 is not a regular file").arg(path);
    }
    // Any permission bit for group or others is enough to refuse: 0640 leaves 0040 under this
    // mask, while 0600 leaves nothing.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        return QStringLiteral("credentials file %1 may be read or changed by other users "
                              "(mode %2); refused. Make it private: chmod 600 %1")
            .arg(path)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    if (st.st_size > maxFileSize) {
        ::close(fd);
        return QStringLiteral("credentials file %1 is larger than %2 bytes; refused")
            .arg(path)
            .arg(maxFileSize);
    }
    QFile file;
    // Once this succeeds, the QFile owns the descriptor and closes it, so the returns further down
    // must not. If it fails, closing is still up to this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("cannot read credentials file %1").arg(path);
    }
    // One byte more than allowed tells a file that grew after the check.
    const QByteArray content = file.read(maxFileSize + 1);
    if (content.size() > maxFileSize)
        return QStringLiteral("credentials file %1 is larger than %2 bytes; refused")
            .arg(path)
            .arg(maxFileSize);
    BrokerCredentials c;
    bool haveUser = false;
    bool havePassword = false;
    int lineNumber = 0;
    for (QByteArray line : content.split('\n')) {
        ++lineNumber;
        // Files with Windows line ends would otherwise carry a '\r' into the value.
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) continue;
        // Only the first '=' separates, so "password=a=b" gives the value "a=b". A line without
        // one is taken whole as the key, with an empty value.
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = eq < 0 ? line.trimmed() : line.left(eq).trimmed();
        // The value is taken as written: spaces may belong to a password.
        const QString value = eq < 0 ? QString() : QString::fromUtf8(line.mid(eq + 1));
        if (value != value.trimmed() && (key == "user" || key == "password"))
            c.warnings << QStringLiteral("credentials file %1, line %2: the %3 begins or ends "
                                         "with a space, which is kept as written")
                              .arg(path)
                              .arg(lineNumber)
                              .arg(QString::fromLatin1(key));
        if (key == "user") {
            // A repeated line replaces the earlier value.
            c.user = value;
            haveUser = true;
        } else if (key == "password") {
            c.password = value;
            havePassword = true;
        } else {
            return QStringLiteral("credentials file %1, line %2: expected user=… or password=…")
                .arg(path)
                .arg(lineNumber);
        }
    }
    // Checked after the last line, so user and password may come in either order. An empty user
    // name counts as none here.
    if (havePassword && (!haveUser || c.user.isEmpty()))
        return QStringLiteral("credentials file %1 has a password but no user").arg(path);
    return c;
}
