#pragma once

#include <QList>
#include <QString>

#include <memory>

class QPrinter;
class QWidget;

// An installed printer as the printer test reads it: orientation 1 is portrait, 2 landscape.
struct InstalledPrinter {
    QString name;
    int orientation = 1;
};

// Printing as a seam: the installed printers, the print dialog, and one print job of plain
// text lines on the application's current printer.
class PrintService
{
public:
    virtual ~PrintService() = default;
    virtual QList<InstalledPrinter> installedPrinters() = 0;
    // False when the user cancels.
    virtual bool showPrintDialog(QWidget *parent) = 0;
    // Prints each line as one printed line; false when the job fails.
    virtual bool printLines(const QStringList &lines) = 0;
};

// The printer test: the first installed printer whose orientation setting is 1 (portrait)
// passes, and then output goes to the application's current printer.
bool hasOutputPrinter(PrintService &printing);

class QtPrintService : public PrintService
{
public:
    // The application's current printer: the system's default printer, or the given one.
    QtPrintService();
    explicit QtPrintService(std::unique_ptr<QPrinter> printer);
    ~QtPrintService() override;

    QList<InstalledPrinter> installedPrinters() override;
    bool showPrintDialog(QWidget *parent) override;
    bool printLines(const QStringList &lines) override;

    QPrinter &printer() { return *m_printer; }

private:
    std::unique_ptr<QPrinter> m_printer;
};
