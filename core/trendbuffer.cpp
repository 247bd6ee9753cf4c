/*
 * Collects the readings of one transmitter over time and hands them out as number spans for
 * plotting and as text rows for CSV. Each add() appends one entry to the times, to every channel's
 * values and to the texts, so one index names the same reading in all of them. Old rows are first
 * skipped by moving m_first and removed later in bulk. Readers therefore count rows from m_first,
 * not from the start of the lists.
 */
#include "trendbuffer.h"

#include "csvtable.h"
#include "numberformat.h"

#include <algorithm>
#include <limits>

bool TrendBuffer::add(const ReadingSet &set)
{
    const QList<LiveColumn> columns = liveColumns(set);
    QStringList channels, units;
    for (const LiveColumn &c : columns) {
        channels.append(c.name);
        units.append(c.unit);
    }
    const QString address = set.address.text();
    const bool fresh = address != m_address || channels != m_channels;
    const double t = static_cast<double>(set.time.toMSecsSinceEpoch());
    // A clock set back would break the time order the plot relies on: start over.
    if (fresh || (size() > 0 && t < m_times.last())) {
        clear();
        m_address = address;
        m_channels = channels;
        m_values.resize(channels.size());
    }
    // Units are replaced with each set and do not start a new trend, so heading() shows the latest
    // unit for older rows too.
    m_units = units;
    m_times.append(t);
    QStringList texts;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const QString &text = columns[c].text;
        texts.append(text);
        const auto value = parseDecimal(text);
        m_values[c].append(value ? *value : std::numeric_limits<double>::quiet_NaN());
    }
    m_texts.append(texts);
    // The limit is 3,600,000 ms before the new reading; a row exactly that old is kept.
    dropOlderThan(t - std::chrono::duration<double, std::milli>(kept).count());
    return fresh;
}

void TrendBuffer::clear()
{
    m_address.clear();
    m_channels.clear();
    m_units.clear();
    m_first = 0;
    m_times.clear();
    m_values.clear();
    m_texts.clear();
}

void TrendBuffer::dropOlderThan(double limitMs)
{
    const auto begin = m_times.cbegin() + m_first;
    m_first = std::lower_bound(begin, m_times.cend(), limitMs) - m_times.cbegin();
    // Compact now and then, so adding stays cheap and memory stays bounded.
    if (m_first > 4096 && m_first * 2 > m_times.size()) {
        m_times.remove(0, m_first);
        for (QList<double> &v : m_values)
            v.remove(0, m_first);
        m_texts.remove(0, m_first);
        m_first = 0;
    }
}

QString TrendBuffer::heading(int channel) const
{
    return m_address + u'(' + m_channels.value(channel) + u')' + m_units.value(channel);
}

std::span<const double> TrendBuffer::times() const
{
    // The span points into the list itself, so it must not be used after the next add() or
    // clear().
    return {m_times.constData() + m_first, static_cast<std::size_t>(size())};
}

std::span<const double> TrendBuffer::values(int channel) const
{
    if (channel < 0 || channel >= m_values.size()) return {};
    return {m_values[channel].constData() + m_first, static_cast<std::size_t>(size())};
}

QString TrendBuffer::text(qsizetype row, int channel) const
{
    return m_texts.value(m_first + row).value(channel);
}

QStringList TrendBuffer::csvHeader() const
{
    QStringList header{QStringLiteral("时间")};
    for (int c = 0; c < m_channels.size(); ++c)
        header.append(heading(c));
    return header;
}

QList<QStringList> TrendBuffer::csvRows(const QDateTime &from, const QDateTime &to) const
{
    QList<QStringList> rows;
    const auto ts = times();
    const double lo = static_cast<double>(from.toMSecsSinceEpoch());
    const double hi = static_cast<double>(to.toMSecsSinceEpoch());
    // Times ascend, so a binary search finds the first row and the loop stops at the first one
    // past `to`.
    for (auto it = std::lower_bound(ts.begin(), ts.end(), lo); it != ts.end() && *it <= hi; ++it) {
        const qsizetype row = it - ts.begin();
        QStringList fields{csvTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*it)), true)};
        // `row` counts within the span, so m_first is added to reach the matching texts.
        fields += m_texts[m_first + row];
        rows.append(fields);
    }
    return rows;
}
