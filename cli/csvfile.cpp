/*
 * Quotes fields where needed, joins them into CRLF-ended rows and writes them as UTF-8 to a file
 * that open() has started with a byte-order mark.
 */
#include "csvfile.h"

#include <unistd.h>

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Doubled before the outer quotes are added: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvRow(const QStringList &fields)
{
    QStringList out;
    for (const QString &f : fields)
        out << csvField(f);
    return out.join(QLatin1Char(',')) + QLatin1String("\r\n");
}

bool CsvFile::open(const QString &path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return m_file.write("\xEF\xBB\xBF") == 3 && m_file.flush();
}

bool CsvFile::writeRow(const QStringList &fields)
{
    const QByteArray bytes = csvRow(fields).toUtf8();
    // flush() hands Qt's buffer to the system, and only then can fsync() force it to disk.
    return m_file.write(bytes) == bytes.size() && m_file.flush() && fsync(m_file.handle()) == 0;
}

void CsvFile::close()
{
    m_file.close();
}
