#include "recordtable.h"

#include "csvtable.h"

QString headingUnit(const QString &heading)
{
    const qsizetype close = heading.indexOf(u')');
    return close < 0 ? QString() : heading.mid(close + 1);
}

QString headingChannel(const QString &heading)
{
    const qsizetype close = heading.indexOf(u')');
    return close < 0 ? heading : heading.left(close + 1);
}

bool saveBlockCsv(const RecordTable &table, const QString &path, QString *error)
{
    return saveCsvFile(
        path,
        [&](const CsvRowSink &sink) {
            sink(QStringList{QStringLiteral("时间")} + table.headings);
            QStringList row;
            for (qsizetype r = 0; r < table.rows(); ++r) {
                row.clear();
                row.append(csvTime(table.time(r)));
                for (const QStringList &column : table.texts)
                    row.append(column[r]);
                sink(row);
            }
            return true;
        },
        error);
}
