/*
 * Writes text lines through an encoder straight to disk and reads such files back as a list. After
 * a successful open, each writeLine encodes, writes and syncs one line on its own; the error text
 * and the replacement mark survive close and are reset by the next open.
 */
#include "textfilewriter.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool TextFileWriter::open(const QString &path, Mode mode, const QString &encoding)
{
    close();
    m_error.clear();
    m_replaced = false;
    m_encoding = encoding;
    // Checked before the file is touched, so an unknown code page cannot empty an existing file in
    // Replace mode.
    if (!QStringEncoder(encoding.toLatin1().constData()).isValid()) {
        m_error = QStringLiteral("未知的编码 ") + encoding;
        return false;
    }
    m_file.setFileName(path);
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
    QStringEncoder encoder(m_encoding.toLatin1().constData());
    // The conversion runs on assignment to QByteArray, so hasError must be asked afterwards.
    QByteArray bytes = encoder.encode(line);
    const bool replaced = encoder.hasError();
    bytes += "\r\n";
    // fsync sees only what flush has handed to the system.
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

bool readTextLines(const QString &path, const QString &encoding, QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid()) return false;
    QString text = decoder.decode(file.readAll());
    if (file.error() != QFileDevice::NoError) return false;
    // CR LF goes first: otherwise "a\r\nb" would become three lines, with an empty one between.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // An empty file splits into one empty string, which is removed below, leaving no lines.
    lines = text.split(u'\n');
    // A final line ending closes the last line; it does not start another one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return true;
}
