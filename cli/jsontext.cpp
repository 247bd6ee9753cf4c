/*
 * Builds JSON as text, with no document model behind it. The adding methods turn each value into
 * finished JSON and pass it through raw, which appends the pair and returns the object so that
 * calls can be chained; toText and jsonArray then only join and indent. Nothing is parsed or
 * checked on the way, so a caller of raw has to hand over valid JSON.
 */
#include "jsontext.h"

QString jsonString(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

JsonObject &JsonObject::text(const QString &key, const QString &value)
{
    return raw(key, jsonString(value));
}

JsonObject &JsonObject::number(const QString &key, qint64 value)
{
    return raw(key, QString::number(value));
}

JsonObject &JsonObject::nullValue(const QString &key)
{
    return raw(key, QStringLiteral("null"));
}

JsonObject &JsonObject::texts(const QString &key, const QStringList &values)
{
    QStringList items;
    for (const QString &v : values)
        items << jsonString(v);
    return raw(key, QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']'));
}

JsonObject &JsonObject::raw(const QString &key, const QString &json)
{
    // A key added twice appears twice, since no earlier member is looked up.
    m_members.append({key, json});
    return *this;
}

QString JsonObject::toText(int indent) const
{
    // The opening brace gets no indent here, so the caller places it: with indent 1, members get
    // four spaces and the closing brace two.
    const QString outer(indent * 2, QLatin1Char(' '));
    const QString inner((indent + 1) * 2, QLatin1Char(' '));
    QStringList lines;
    for (const auto &[key, value] : m_members)
        lines << inner + jsonString(key) + QLatin1String(": ") + value;
    if (lines.isEmpty()) return QStringLiteral("{}");
    return QLatin1String("{\n") + lines.join(QLatin1String(",\n")) + QLatin1Char('\n') + outer +
           QLatin1Char('}');
}

QString jsonArray(const QList<JsonObject> &objects)
{
    if (objects.isEmpty()) return QStringLiteral("[]\n");
    QStringList items;
    for (const JsonObject &o : objects)
        items << QLatin1String("  ") + o.toText(1);
    return QLatin1String("[\n") + items.join(QLatin1String(",\n")) + QLatin1String("\n]\n");
}
