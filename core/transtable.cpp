/*
 * Keeps found transmitters as rows of text and turns those rows back into FoundTransmitter values
 * and into address-list lines. putTransmitter fills a row, rowTransmitter reads the columns back,
 * and foundTransmitterOf tests the row before it does so. The row number is the bus address, so a
 * transmitter that takes a new address has to be moved to another row. The free functions reach
 * the text through cell(), which also accepts indexes outside the table.
 */
#include "transtable.h"

#include "values.h"

#include <QStringList>

// Row 0 exists in the storage but counts as outside, so a row equals its address with no offset.
bool TransTable::valid(int column, int row)
{
    return column >= 0 && column < TransColumnCount && row >= FirstRow && row <= LastRow;
}

QString &TransTable::cell(int column, int row)
{
    // The spare string is emptied on each bad access, so text written through it is gone by the
    // next one and never reaches a real cell.
    if (!valid(column, row)) {
        m_outside.clear();
        return m_outside;
    }
    return m_cells[column][row];
}

const QString &TransTable::cell(int column, int row) const
{
    // Static, so the reference handed out stays valid after the call.
    static const QString empty;
    return valid(column, row) ? m_cells[column][row] : empty;
}

bool TransTable::occupied(int row) const
{
    return !cell(Addr, row).isEmpty();
}

void TransTable::clear()
{
    for (auto &column : m_cells)
        for (auto &c : column)
            c.clear();
}

void TransTable::moveRow(int from, int to)
{
    // Without the from == to test the row would be copied onto itself and then emptied. Text
    // already in row `to` is overwritten, also by empty cells.
    if (from == to || !valid(0, from) || !valid(0, to)) return;
    for (int column = 0; column < TransColumnCount; ++column) {
        m_cells[column][to] = m_cells[column][from];
        m_cells[column][from].clear();
    }
}

void putTransmitter(TransTable &table, const FoundTransmitter &t)
{
    const int row = t.address.number();
    table.cell(Addr, row) = t.address.text();
    table.cell(Ident, row) = t.identity;
    table.cell(Baud, row) = QString::number(bitsPerSecond(t.rate));
    table.cell(Range, row) = t.fullScale;
    table.cell(Unit, row) = t.unit;
    table.cell(Version, row) = t.version;
    table.cell(Model, row) = t.model;
    table.cell(PressureKind, row) = t.pressureKind;
    table.cell(Signal, row) = t.signal;
    table.cell(Decimals, row) = t.decimalsText;
    table.cell(NumLayout, row) = t.numberLayout;
    table.cell(Channels, row) = t.channelsText();
}

FoundTransmitter rowTransmitter(const TransTable &table, BusAddress address)
{
    // The address comes from the argument; the Addr cell is not read. The assignments after
    // describedTransmitter replace whatever it put in those fields with the row's own text.
    const int row = address.number();
    FoundTransmitter t = describedTransmitter(
        address, baudFromText(table.cell(Baud, row)).value_or(BaudRate::B9600),
        table.cell(Model, row), table.cell(Channels, row), table.cell(Unit, row));
    t.decimalsText = table.cell(Decimals, row);
    t.decimals = decimalPlaces(t.decimalsText);
    t.fullScale = table.cell(Range, row);
    t.identity = table.cell(Ident, row);
    t.pressureKind = table.cell(PressureKind, row);
    t.signal = table.cell(Signal, row);
    t.version = table.cell(Version, row);
    t.numberLayout = table.cell(NumLayout, row);
    return t;
}

std::optional<FoundTransmitter> foundTransmitterOf(const TransTable &table, int row)
{
    const std::optional<BusAddress> address = BusAddress::fromNumber(row);
    // Row 0 or 100 reads as unoccupied and has no address, so it ends here, before *address is
    // used.
    if (!table.occupied(row) || !address || !baudFromText(table.cell(Baud, row)))
        return std::nullopt;
    return rowTransmitter(table, *address);
}

QList<FoundTransmitter> foundTransmitters(const TransTable &table)
{
    QList<FoundTransmitter> found;
    for (int a = BusAddress::First; a <= BusAddress::Last; ++a)
        if (const auto t = foundTransmitterOf(table, a)) found << *t;
    return found;
}

namespace
{
// The fields of an address-list line: address, identity, model, kind, rate, range with its
// unit, signal, version.
QString listLine(const QStringList &fields)
{
    QStringList line = fields;
    // The version has to be the last field, and the list must not be empty. An empty field
    // elsewhere keeps its separators, so four spaces stand in its place.
    line.last().prepend(QStringLiteral("Ver"));
    return line.join(QStringLiteral("  "));
}

QString listLine(const TransTable &t, int row, const QString &baudSuffix)
{
    return listLine({t.cell(Addr, row), t.cell(Ident, row), t.cell(Model, row),
                     t.cell(PressureKind, row), t.cell(Baud, row) + baudSuffix,
                     t.cell(Range, row) + t.cell(Unit, row), t.cell(Signal, row),
                     t.cell(Version, row)});
}
} // namespace

QString searchListLine(const FoundTransmitter &t)
{
    return listLine({t.address.text(), t.identity, t.model, t.pressureKind,
                     QString::number(bitsPerSecond(t.rate)) + QStringLiteral("bps"),
                     t.fullScale + t.unit, t.signal, t.version});
}

QString searchListLine(const TransTable &table, int row)
{
    return listLine(table, row, QStringLiteral("bps"));
}

QString changedListLine(const TransTable &table, int row)
{
    return listLine(table, row, QString());
}
