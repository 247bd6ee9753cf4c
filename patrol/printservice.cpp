#include "printservice.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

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

bool QtPrintService::printLines(const QStringList &lines)
{
    QPainter painter;
    if (!painter.begin(m_printer.get())) return false;
    // A fixed-pitch face keeps the columns of the record lines under each other.
    QFont font(QStringLiteral("Noto Sans Mono CJK SC"), 10);
    font.setStyleHint(QFont::TypeWriter);
    painter.setFont(font);
    const QFontMetrics metrics(painter.font(), m_printer.get());
    const QRect page = painter.viewport();
    const int lineHeight = metrics.lineSpacing();
    // A TAB moves on to the next stop, every eight digit widths, and leaves at least one blank.
    const int tabStop = 8 * metrics.horizontalAdvance(u'0');
    const int blank = metrics.horizontalAdvance(u' ');
    int y = 0;
    for (const QString &line : lines) {
        if (y + lineHeight > page.height()) {
            if (!m_printer->newPage()) {
                painter.end();
                return false;
            }
            y = 0;
        }
        int x = 0;
        const QStringList pieces = line.split(u'\t');
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) x = ((x + blank) / tabStop + 1) * tabStop;
            painter.drawText(x, y + metrics.ascent(), pieces[i]);
            x += metrics.horizontalAdvance(pieces[i]);
        }
        y += lineHeight;
    }
    return painter.end();
}
