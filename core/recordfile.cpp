#include "recordfile.h"

#include "commandset.h"
#include "numberformat.h"

namespace
{
using RecordText::Company;
using RecordText::CompanyGap;
using RecordText::IntervalStart;
using RecordText::Tab;
} // namespace

QStringList readingHeadings(const QString &address, const QString &model,
                            const QString &channelsText, const QString &unit)
{
    QStringList headings;
    for (const Channel channel : readingChannels(model, channelsText))
        headings << channelHeading(channel, address, unit);
    return headings;
}

QString headingLine(const QList<RecordTransmitter> &transmitters)
{
    QString line = QStringLiteral("时间") + Tab;
    for (const RecordTransmitter &t : transmitters) {
        for (const QString &h : readingHeadings(t.address, t.model, t.channelsText, t.unit))
            line += Tab + h;
    }
    return line;
}

QString temperatureText(const QString &data)
{
    const std::optional<double> value = parseDecimal(data);
    if (!value) return data;
    return formatNumber(*value, QStringLiteral("+0.0;-0.0"));
}

QString sampleFields(const QStringList &values)
{
    return Tab + values.join(QStringLiteral("\t\t")) + Tab;
}

QString sampleTimeText(const QDateTime &when)
{
    return when.time().toString(QStringLiteral("HH:mm:ss"));
}

QString intervalText(const QString &hours, const QString &minutes, const QString &seconds)
{
    return hours + QStringLiteral("小时") + minutes + QStringLiteral("分") + seconds +
           QStringLiteral("秒");
}

QString clockTimeFormat(const QLocale &locale)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(u't');
    return timeFormat.trimmed();
}

QString dateTimeText(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), QLocale::LongFormat) +
           locale.toString(when.time(), clockTimeFormat(locale));
}

QStringList stopLines(const QString &interval, const QString &webAddress, const QDateTime &when,
                      const QLocale &locale, const QString &recordPath)
{
    return {QString(),  IntervalStart + interval,
            QString(),  Company + CompanyGap + webAddress + u' ' + dateTimeText(when, locale),
            recordPath, QString(),
            QString()};
}

QStringList characteristicsBlock(const TransmitterCharacteristics &t)
{
    const QString twoTabs = QStringLiteral("\t\t");
    return {QString(), QString(),
            QStringLiteral("型号：") + t.model + twoTabs + QStringLiteral("类型：") +
                t.pressureKind + twoTabs + QStringLiteral("输出：") + t.signal + twoTabs +
                QStringLiteral("单位：") + t.unit,
            QStringLiteral("地址:     ") + t.address + twoTabs + QStringLiteral("波特：") + t.baud +
                QStringLiteral("bps") + twoTabs + QStringLiteral("序号：") + t.ident + twoTabs +
                QStringLiteral("量程：") + t.range};
}
