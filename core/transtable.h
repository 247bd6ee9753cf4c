#pragma once

#include <QString>

#include <array>

// Columns of the table of found transmitters.
enum TransColumn {
    Addr = 0,
    Ident,
    Baud,
    Range,
    Unit,
    Version,
    Model,
    PressureKind,
    Signal,
    Decimals,
    NumLayout,
    Channels,
    TransColumnCount
};

// The text table of found transmitters: twelve columns by rows 1 … 99, indexed first by
// column and then by row; the row number is the bus address.
class TransTable
{
public:
    static constexpr int FirstRow = 1;
    static constexpr int LastRow = 99;

    QString &cell(int column, int row);
    const QString &cell(int column, int row) const;
    bool occupied(int row) const;
    void clear();
    // Copies every cell of row `from` into row `to` and empties row `from`; nothing happens
    // when both are the same.
    void moveRow(int from, int to);

private:
    static bool valid(int column, int row);
    std::array<std::array<QString, LastRow + 1>, TransColumnCount> m_cells;
    QString m_outside; // what an index outside the table reads and writes
};

// The address-list line of a row, fields separated by two spaces. The search writes the baud
// rate followed by "bps"; the address and baud changes rebuild the line without it.
QString searchListLine(const TransTable &table, int row);
QString changedListLine(const TransTable &table, int row);
