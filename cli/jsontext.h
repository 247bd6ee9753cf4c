#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// JSON text whose members keep the order they are added in, so the output reads in the order
// the fields are documented (QJsonObject sorts its keys).
class JsonObject
{
public:
    JsonObject &text(const QString &key, const QString &value);
    JsonObject &number(const QString &key, qint64 value);
    JsonObject &nullValue(const QString &key);
    JsonObject &texts(const QString &key, const QStringList &values);
    JsonObject &raw(const QString &key, const QString &json);
    // Indented by `indent` levels of two spaces, members on their own lines.
    QString toText(int indent = 0) const;

private:
    QList<QPair<QString, QString>> m_members;
};

QString jsonString(const QString &text);
// An array of objects, one per line group, indented.
QString jsonArray(const QList<JsonObject> &objects);
