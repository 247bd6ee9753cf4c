#include "recordtable.h"

// Filled in on top of the record reader.
bool loadRecordDocument(const QString &, const QString &, RecordDocument &, QString *error)
{
    if (error) *error = QStringLiteral("no reader");
    return false;
}

bool saveRecordCsv(const QString &, const QString &, const QString &, QString *error)
{
    if (error) *error = QStringLiteral("no reader");
    return false;
}
