#pragma once

#include "livereading.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <span>

// The live trend's memory: the readings of one transmitter against time, the newest hour of
// them (the longest span a trend shows). Values are kept as numbers for the plot (NaN where a
// reading was empty or no number) and as the texts read, for the CSV.
class TrendBuffer
{
public:
    static constexpr std::chrono::minutes kept{60};

    // Adds a set. A set of another transmitter or another set of channels clears what was kept
    // first (a new trend) and returns true then.
    bool add(const ReadingSet &set);
    void clear();

    const QString &address() const { return m_address; }
    const QStringList &channels() const { return m_channels; }
    const QStringList &units() const { return m_units; }
    // The column heading of channel i, as the record file names it: "05(P1)MPa".
    QString heading(int channel) const;

    qsizetype size() const { return m_times.size() - m_first; }
    // Milliseconds since the epoch, ascending.
    std::span<const double> times() const;
    std::span<const double> values(int channel) const;
    QString text(qsizetype row, int channel) const;

    // The rows with from <= time <= to, as CSV rows: the time, then each channel's text.
    QStringList csvHeader() const;
    QList<QStringList> csvRows(const QDateTime &from, const QDateTime &to) const;

private:
    void dropOlderThan(double limitMs);

    QString m_address;
    QStringList m_channels;
    QStringList m_units;
    qsizetype m_first = 0; // rows before it have aged out and wait to be compacted
    QList<double> m_times;
    QList<QList<double>> m_values;
    QList<QStringList> m_texts; // per row
};
