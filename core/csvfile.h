#pragma once

#include "csvtable.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

// A CSV file in the core's form (csvtable.h), written row by row: each row is on the disk when
// writeRow returns.
// ISO 8601 with the local offset, to the second: 2026-12-16T10:00:30+01:00.
QString isoTime(const QDateTime &when);

class CsvFile
{
public:
    bool open(const QString &path); // replaces the file
    bool writeRow(const QStringList &fields);
    void close();
    QString errorText() const { return m_syncError.isEmpty() ? m_file.errorString() : m_syncError; }

private:
    QFile m_file;
    QString m_syncError; // why the last sync failed (the file itself reports no error then)
};
