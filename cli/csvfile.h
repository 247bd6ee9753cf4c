#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// A CSV file as spreadsheets read it: UTF-8 with a byte-order mark, CR LF, fields quoted where
// they hold a comma, a quote or a line break. Each row is on the disk when writeRow returns.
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

QString csvField(const QString &text);
QString csvRow(const QStringList &fields); // with its CR LF
