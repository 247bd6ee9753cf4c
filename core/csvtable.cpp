#include "csvtable.h"

#include <QSaveFile>

CsvBuilder::CsvBuilder() : m_bytes("\xEF\xBB\xBF") {}

void CsvBuilder::addRow(const QStringList &fields)
{
    bool firstField = true;
    for (const QString &field : fields) {
        if (!firstField) m_bytes += ',';
        firstField = false;
        const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
                           field.contains(u'\r');
        if (!quote) {
            m_bytes += field.toUtf8();
            continue;
        }
        QString doubled = field;
        doubled.replace(u'"', QStringLiteral("\"\""));
        m_bytes += '"';
        m_bytes += doubled.toUtf8();
        m_bytes += '"';
    }
    m_bytes += "\r\n";
}

QByteArray CsvBuilder::take()
{
    QByteArray out;
    out.swap(m_bytes);
    return out;
}

QString csvTime(const QDateTime &when, bool milliseconds)
{
    return when.toString(milliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                      : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

bool saveCsvFile(const QString &path, const std::function<bool(const CsvRowSink &)> &produce,
                 QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    CsvBuilder csv;
    bool writeFailed = false;
    const CsvRowSink sink = [&](const QStringList &row) {
        csv.addRow(row);
        if (csv.pendingSize() >= (1 << 20) && !writeFailed)
            writeFailed = file.write(csv.take()) < 0;
    };
    const bool produced = produce(sink);
    if (!writeFailed) writeFailed = file.write(csv.take()) < 0;
    if (!produced || writeFailed) {
        if (error && writeFailed) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}
