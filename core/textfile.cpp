/*
 * Writes lines in a code page, each synced to disk before the call returns, and reads regular
 * files back as lines. A writer is opened, given its lines and closed; opening it again starts
 * afresh with another file, error text and replacement flag. readTextLines() goes through
 * openRegularFile(), so pipes and devices are turned away before anything is read.
 */
#include "textfile.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TextFileWriter::open(const QString &path, Mode mode, const QString &encoding)
{
    close();
    m_error.clear();
    m_replaced = false;
    m_encoding = encoding;
    // Checked before the file is opened, because Replace would already have emptied it by the time
    // an unknown code page was noticed.
    if (!QStringEncoder(encoding.toLatin1().constData()).isValid()) {
        m_error = QStringLiteral("未知的编码 ") + encoding;
        return false;
    }
    m_file.setFileName(path);
    // Append alone would create a missing file; ExistingOnly makes the open fail instead.
    const QIODevice::OpenMode flags = mode == Mode::AppendExisting
                                          ? QIODevice::Append | QIODevice::ExistingOnly
                                          : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_file.open(flags)) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

TextFileWriter::Result TextFileWriter::writeLine(const QString &line)
{
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("文件没有打开");
        return Result::Failed;
    }
    // A new encoder for each line, so hasError() below speaks of this line alone.
    QStringEncoder encoder(m_encoding.toLatin1().constData());
    // The line end goes through the code page too, so a two-byte code page ends lines right.
    const QByteArray bytes = encoder.encode(line + QStringLiteral("\r\n"));
    const bool replaced = encoder.hasError();
    // A short write counts as a failure. flush() hands Qt's buffer to the system; without it
    // fsync() could miss the line.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        return Result::Failed;
    }
    // fsync fails with EINVAL on files that cannot be synced (devices, pipes): nothing to keep.
    if (::fsync(m_file.handle()) != 0 && errno != EINVAL) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    if (replaced) m_replaced = true;
    return replaced ? Result::WrittenWithReplacement : Result::Written;
}

void TextFileWriter::close()
{
    if (m_file.isOpen()) m_file.close();
}

void reportFileSizeLimitAsWriteError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {
    };
    // The open descriptor is checked, not the path, so the file judged is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success `file` owns the descriptor and closes it; until then each failing branch must
    // close it here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool readTextLines(const QString &path, const QString &encoding, QStringList &lines)
{
    QFile file;
    if (!openRegularFile(file, path, nullptr)) return false;
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid()) return false;
    QString text = decoder.decode(file.readAll());
    // readAll() returns what it got even when reading broke off, so the error is checked
    // afterwards; `lines` is not touched on failure.
    if (file.error() != QFileDevice::NoError) return false;
    // CR LF has to go first: replacing CR alone would turn "a\r\nb" into "a\n\nb", with an empty
    // line too many.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // An empty file splits into one empty text, which is removed below and leaves no lines. Only
    // one is removed: "a\n\n" keeps its empty second line.
    lines = text.split(u'\n');
    // A final line ending closes the last line; it does not start another one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return true;
}
