#include "printservice.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

bool hasOutputPrinter(PrintService &printing)
{
    for (const InstalledPrinter &p : printing.installedPrinters())
        if (p.orientation == 1) return true;
    return false;
}

QtPrintService::QtPrintService() : QtPrintService(std::make_unique<QPrinter>()) {}

QtPrintService::QtPrintService(std::unique_ptr<QPrinter> printer) : m_printer(std::move(printer)) {}

QtPrintService::~QtPrintService() = default;

QList<InstalledPrinter> QtPrintService::installedPrinters()
{
    // Qt reports no stored default orientation of a queue; a printer set up for it starts in
    // the orientation its page layout has, which is what the test reads.
    QList<InstalledPrinter> list;
    for (const QPrinterInfo &info : QPrinterInfo::availablePrinters()) {
        QPrinter probe(info);
        list.append({info.printerName(),
                     probe.pageLayout().orientation() == QPageLayout::Portrait ? 1 : 2});
    }
    return list;
}

bool QtPrintService::showPrintDialog(QWidget *parent)
{
    QPrintDialog dialog(m_printer.get(), parent);
    dialog.setObjectName(QStringLiteral("printDialog"));
    dialog.setWindowTitle(QStringLiteral("打印"));
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    return dialog.exec() == QDialog::Accepted;
}

namespace
{
// A printed line: either text (TABs move to the next tab stop) or the cells of a record table,
// whose columns line up over the heading and every sample line under it.
struct PrintRow {
    QString text;
    QStringList cells;
    int table = -1; // index of its table; -1 for text
};

// The cells of a sample line with `columns` values: the time, then every value (the TABs
// between two values are doubled, so the values stand at the odd places). Empty when the line
// is not of that shape.
QStringList sampleCells(const QString &line, int columns)
{
    const QStringList parts = line.split(u'\t');
    if (parts.size() != 2 * columns + 1 || parts[0].size() != 8 || parts[0][2] != u':') return {};
    QStringList cells{parts[0]};
    for (int i = 1; i < parts.size(); i += 2) {
        if (!parts[i + 1].isEmpty()) return {};
        cells << parts[i];
    }
    return cells;
}

QList<PrintRow> printRows(const QStringList &lines, int &tables)
{
    QList<PrintRow> rows;
    tables = 0;
    int columns = -1; // values of the table being printed; -1: none
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("时间\t"))) {
            const QStringList parts = line.split(u'\t');
            QStringList cells{parts[0]};
            cells += parts.mid(2);
            columns = int(cells.size()) - 1;
            rows.append({line, cells, tables++});
            continue;
        }
        if (columns >= 0) {
            const QStringList cells = sampleCells(line, columns);
            if (!cells.isEmpty()) {
                rows.append({line, cells, tables - 1});
                continue;
            }
            columns = -1;
        }
        rows.append({line, {}, -1});
    }
    return rows;
}

// Places the cells of one table: the columns after the first are cut into groups that fit the
// width; every group after the first is printed on continuation lines, indented by the first
// column. Returns the x of each cell and its group.
struct TableLayout {
    QList<qreal> x;
    QList<int> group;
    int groups = 1;
    qreal width = 0; // widest group
};

TableLayout layoutTable(const QList<qreal> &columnWidths, qreal gap, qreal pageWidth)
{
    TableLayout layout;
    const qreal indent = columnWidths.value(0) + gap;
    qreal x = 0;
    int group = 0;
    for (int c = 0; c < columnWidths.size(); ++c) {
        if (c > 0 && x > indent && x + columnWidths[c] > pageWidth) {
            ++group;
            x = indent;
        }
        layout.x << x;
        layout.group << group;
        x += columnWidths[c];
        layout.width = qMax(layout.width, x);
        x += gap;
    }
    layout.groups = group + 1;
    return layout;
}
} // namespace

bool QtPrintService::printLines(const QStringList &lines)
{
    int tableCount = 0;
    const QList<PrintRow> rows = printRows(lines, tableCount);

    // Every value must reach the paper: the normal size if it fits, else a smaller one down to
    // a size still readable, then the same on a landscape page, then continuation lines.
    const int normalSize = 10, smallestSize = 7;
    QFont font(QStringLiteral("Noto Sans Mono CJK SC"), normalSize);
    font.setStyleHint(QFont::TypeWriter);

    struct Measured {
        QList<QList<qreal>> widths; // per table, per column
        qreal text = 0;             // widest text line
    };
    auto measure = [&](const QFontMetricsF &metrics) {
        Measured m;
        m.widths.resize(tableCount);
        const qreal tabStop = 8 * metrics.horizontalAdvance(u'0');
        const qreal blank = metrics.horizontalAdvance(u' ');
        for (const PrintRow &row : rows) {
            if (row.table < 0) {
                qreal x = 0;
                const QStringList pieces = row.text.split(u'\t');
                for (int i = 0; i < pieces.size(); ++i) {
                    if (i > 0) x = (std::floor((x + blank) / tabStop) + 1) * tabStop;
                    x += metrics.horizontalAdvance(pieces[i]);
                }
                m.text = qMax(m.text, x);
                continue;
            }
            QList<qreal> &w = m.widths[row.table];
            while (w.size() < row.cells.size())
                w << 0;
            for (int c = 0; c < row.cells.size(); ++c)
                w[c] = qMax(w[c], metrics.horizontalAdvance(row.cells[c]));
        }
        return m;
    };
    auto fits = [&](const Measured &m, qreal gap, qreal pageWidth) {
        if (m.text > pageWidth) return false;
        for (const QList<qreal> &w : m.widths) {
            qreal total = 0;
            for (qreal c : w)
                total += c + gap;
            if (total - gap > pageWidth) return false;
        }
        return true;
    };
    auto pageWidth = [&](QPageLayout::Orientation orientation) {
        QPageLayout layout = m_printer->pageLayout();
        layout.setOrientation(orientation);
        return qreal(layout.paintRectPixels(m_printer->resolution()).width());
    };

    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    int size = normalSize;
    bool found = false;
    for (QPageLayout::Orientation o : {QPageLayout::Portrait, QPageLayout::Landscape}) {
        for (int s = normalSize; s >= smallestSize && !found; --s) {
            font.setPointSize(s);
            const QFontMetricsF metrics(font, m_printer.get());
            if (fits(measure(metrics), 2 * metrics.horizontalAdvance(u' '), pageWidth(o))) {
                orientation = o;
                size = s;
                found = true;
            }
        }
        if (found) break;
    }
    if (!found) {
        orientation = QPageLayout::Landscape;
        size = smallestSize;
    }
    m_printer->setPageOrientation(orientation);
    font.setPointSize(size);

    QPainter painter;
    if (!painter.begin(m_printer.get())) return false;
    painter.setFont(font);
    const QFontMetricsF metrics(painter.font(), m_printer.get());
    const QRect page = painter.viewport();
    const qreal lineHeight = metrics.lineSpacing();
    const qreal gap = 2 * metrics.horizontalAdvance(u' ');
    // A TAB moves on to the next stop, every eight digit widths, and leaves at least one blank.
    const qreal tabStop = 8 * metrics.horizontalAdvance(u'0');
    const qreal blank = metrics.horizontalAdvance(u' ');
    const Measured measured = measure(metrics);
    QList<TableLayout> layouts;
    for (const QList<qreal> &w : measured.widths)
        layouts << layoutTable(w, gap, page.width());

    qreal y = 0;
    auto newLine = [&]() {
        if (y + lineHeight > page.height() && y > 0) {
            if (!m_printer->newPage()) return false;
            y = 0;
        }
        return true;
    };
    for (const PrintRow &row : rows) {
        if (row.table >= 0) {
            const TableLayout &layout = layouts[row.table];
            for (int g = 0; g < layout.groups; ++g) {
                if (!newLine()) {
                    painter.end();
                    return false;
                }
                // The first column leads only the first line of a row.
                for (int c = 0; c < row.cells.size(); ++c) {
                    if (layout.group[c] != g || (g > 0 && c == 0)) continue;
                    painter.drawText(QPointF(layout.x[c], y + metrics.ascent()), row.cells[c]);
                }
                y += lineHeight;
            }
            // A row that takes several lines is set off from the next one.
            if (layout.groups > 1) y += lineHeight / 2;
            continue;
        }
        // Text: TAB stops; what passes the right edge goes on a continuation line.
        if (!newLine()) {
            painter.end();
            return false;
        }
        qreal x = 0;
        const QStringList pieces = row.text.split(u'\t');
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) x = (std::floor((x + blank) / tabStop) + 1) * tabStop;
            for (const QChar ch : pieces[i]) {
                const qreal advance = metrics.horizontalAdvance(ch);
                if (x + advance > page.width() && x > 0) {
                    y += lineHeight;
                    if (!newLine()) {
                        painter.end();
                        return false;
                    }
                    x = 0;
                }
                painter.drawText(QPointF(x, y + metrics.ascent()), QString(ch));
                x += advance;
            }
        }
        y += lineHeight;
    }
    return painter.end();
}
