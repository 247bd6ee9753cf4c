/*
 * Keeps the found transmitters' texts in a fixed grid and builds address-list lines from it.
 * Callers reach cells through a bounds check, so a bad index touches no stored row. Both line
 * builders share one routine and differ only in what follows the baud rate.
 */
#include "transtable.h"

#include <QStringList>

// Row 0 exists in the arrays, which are sized so that the bus address is the index, but it is
// refused here.
bool TransTable::valid(int column, int row)
{
    return column >= 0 && column < TransColumnCount && row >= FirstRow && row <= LastRow;
}

QString &TransTable::cell(int column, int row)
{
    if (!valid(column, row)) {
        // Emptied on each such access, so text written to a bad index does not turn up in a later
        // call.
        m_outside.clear();
        return m_outside;
    }
    return m_cells[column][row];
}

const QString &TransTable::cell(int column, int row) const
{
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
    // Without the same-row test the loop would copy a row onto itself and then erase it. Whatever
    // row `to` held is overwritten.
    if (from == to || !valid(0, from) || !valid(0, to)) return;
    for (int column = 0; column < TransColumnCount; ++column) {
        m_cells[column][to] = m_cells[column][from];
        m_cells[column][from].clear();
    }
}

static QString listLine(const TransTable &t, int row, const QString &baudSuffix)
{
    const QString gap = QStringLiteral("  ");
    return QStringList{t.cell(Addr, row),
                       t.cell(Ident, row),
                       t.cell(Model, row),
                       t.cell(PressureKind, row),
                       t.cell(Baud, row) + baudSuffix,
                       t.cell(Range, row) + t.cell(Unit, row),
                       t.cell(Signal, row),
                       QStringLiteral("Ver") + t.cell(Version, row)}
        .join(gap);
}

QString searchListLine(const TransTable &table, int row)
{
    return listLine(table, row, QStringLiteral("bps"));
}

QString changedListLine(const TransTable &table, int row)
{
    return listLine(table, row, QString());
}
