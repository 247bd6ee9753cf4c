#pragma once

#include "csvtable.h"

#include <QFile>
#include <QString>
#include <QStringList>

// A CSV file in the core's form (csvtable.h), written row by row: each row is on the disk when
// writeRow returns.
class CsvFile
{
public:
    bool open(const QString &path); // replaces the file
    bool writeRow(const QStringList &fields);
    void close();
    QString errorText() const { return m_file.errorString(); }

private:
    QFile m_file;
};
