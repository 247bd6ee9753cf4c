#pragma once

#include "foundtransmitter.h"

#include <QList>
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

// The row of a found transmitter, every column as the search fills it.
void putTransmitter(TransTable &table, const FoundTransmitter &t);
// What a row holds, as the window's Parts left it (a row without a readable rate reads as
// 9600 baud).
FoundTransmitter rowTransmitter(const TransTable &table, BusAddress address);
// The transmitter of a row, or nullopt when the row holds none (or its address or rate cannot
// be read).
std::optional<FoundTransmitter> foundTransmitterOf(const TransTable &table, int row);
// Every transmitter of the table, in address order.
QList<FoundTransmitter> foundTransmitters(const TransTable &table);

// The address-list line of a transmitter, fields separated by two spaces. The search writes the
// baud rate followed by "bps"; the address and baud changes rebuild the line without it.
QString searchListLine(const FoundTransmitter &t);
// The address-list line of a row, fields separated by two spaces. The search writes the baud
// rate followed by "bps"; the address and baud changes rebuild the line without it.
QString searchListLine(const TransTable &table, int row);
QString changedListLine(const TransTable &table, int row);
