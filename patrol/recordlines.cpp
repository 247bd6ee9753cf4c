#include "recordlines.h"

#include "commandset.h"
#include "numberformat.h"
#include "transtable.h"

namespace
{
const QChar Tab(u'\t');
}

QStringList readingHeadings(const QString &address, const QString &model,
                            const QString &channelsText, const QString &unit)
{
    QStringList headings;
    for (const QString &command : readingCommands(model, channelsText)) {
        const QString channel =
            command.right(1) == u'0' ? QStringLiteral("1") : QStringLiteral("2");
        if (command.startsWith(QLatin1String("RP")))
            headings << address + QStringLiteral("(P") + channel + u')' + unit;
        else
            headings << address + QStringLiteral("(T") + channel + QStringLiteral(")℃");
    }
    return headings;
}

QString headingLine(const ChannelChoice &choice, const TransTable &table)
{
    QString line = QStringLiteral("时间") + Tab;
    for (int i = 1; i <= ChannelChoice::Size; ++i) {
        const ChanSelEntry &e = choice.entry(i);
        if (!e.chosen()) continue;
        const int row = e.address.toInt();
        const QStringList headings = readingHeadings(
            e.address, table.cell(Model, row), table.cell(Channels, row), table.cell(Unit, row));
        for (const QString &h : headings)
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

int patrolSeconds(int hours, int minutes, int seconds)
{
    return hours * 3600 + minutes * 60 + seconds;
}

QString intervalText(const QString &hours, const QString &minutes, const QString &seconds)
{
    return hours + QStringLiteral("小时") + minutes + QStringLiteral("分") + seconds +
           QStringLiteral("秒");
}

QString dateTimeText(const QDateTime &when, const QLocale &locale)
{
    // The locale's long time format may carry a time zone ("t"); the record shows the clock
    // time only, as the systems the file was designed on did.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(u't');
    timeFormat = timeFormat.trimmed();
    return locale.toString(when.date(), QLocale::LongFormat) +
           locale.toString(when.time(), timeFormat);
}

QStringList stopLines(const QString &interval, const QString &webAddress, const QDateTime &when,
                      const QLocale &locale, const QString &recordPath)
{
    return {QString(),
            QStringLiteral("巡检间隔") + interval,
            QString(),
            QStringLiteral("Vantor传感器有限公司     ") + webAddress + u' ' +
                dateTimeText(when, locale),
            recordPath,
            QString(),
            QString()};
}

qint64 elapsedSeconds(const QDateTime &start, const QDateTime &now)
{
    return now.toSecsSinceEpoch() - start.toSecsSinceEpoch();
}

qint64 elapsedMinutes(const QDateTime &start, const QDateTime &now)
{
    // Minutes of the local clock: shift by the zone offset so that a half-hour zone still cuts
    // at its own minute boundaries (all offsets are whole minutes).
    auto minuteOf = [](const QDateTime &t) {
        const qint64 local = t.toSecsSinceEpoch() + t.offsetFromUtc();
        return local >= 0 ? local / 60 : (local - 59) / 60;
    };
    return minuteOf(now) - minuteOf(start);
}

bool sampleDue(qint64 elapsed, qint32 interval)
{
    return interval > 0 && elapsed % interval == 0;
}

bool totalTimeReached(qint64 elapsed, const QString &totalMinutesText)
{
    if (totalMinutesText.isEmpty()) return false;
    bool ok = false;
    const qint64 minutes = totalMinutesText.toLongLong(&ok);
    // The box takes digits only; anything else would have been refused before the start.
    return ok && elapsed >= minutes * 60;
}

bool totalTimeKeyPasses(QChar key)
{
    return key.unicode() < 30 || (key >= u'0' && key <= u'9');
}

QPoint channelBoxPlace(int i)
{
    const int column = (i - 1) % 8;
    const int row = (i - 1) / 8;
    return {630 * (column + 1), 360 + 315 * row};
}

QStringList characteristicsBlock(const TransTable &table, int row)
{
    auto cell = [&](int column) { return table.cell(column, row); };
    const QString twoTabs = QStringLiteral("\t\t");
    return {QString(), QString(),
            QStringLiteral("型号：") + cell(Model) + twoTabs + QStringLiteral("类型：") +
                cell(PressureKind) + twoTabs + QStringLiteral("输出：") + cell(Signal) + twoTabs +
                QStringLiteral("单位：") + cell(Unit),
            QStringLiteral("地址:     ") + cell(Addr) + twoTabs + QStringLiteral("波特：") +
                cell(Baud) + QStringLiteral("bps") + twoTabs + QStringLiteral("序号：") +
                cell(Ident) + twoTabs + QStringLiteral("量程：") + cell(Range)};
}
