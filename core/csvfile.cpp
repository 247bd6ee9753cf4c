/*
 * Writes CSV rows through to the disk: csvRow builds a row's bytes, and a failed sync leaves its
 * reason in m_syncError for errorText.
 */
#include "csvfile.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

bool CsvFile::open(const QString &path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return m_file.write(CsvByteOrderMark) == 3 && m_file.flush();
}

bool CsvFile::writeRow(const QStringList &fields)
{
    const QByteArray bytes = csvRow(fields);
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) return false;
    // fsync sees only bytes that have left QFile's own buffer, hence the flush before it.
    if (fsync(m_file.handle()) == 0) return true;
    m_syncError = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void CsvFile::close()
{
    m_file.close();
}

QString isoTime(const QDateTime &when)
{
    // A local QDateTime prints no offset in ISODate; one with a fixed offset does.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}
