#pragma once

#include "clock.h"
#include "filedialogs.h"
#include "printservice.h"

#include <QPrinter>
#include <QStringList>

// Doubles of the patrol's seams: a clock moved by hand, scripted file dialogs, and a print
// service that prints for real into a PDF file.

class ManualClock : public Clock
{
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0));
};

class ScriptedFileDialogs : public FileDialogs
{
public:
    QString saveFileName(QWidget *, const FileDialogRequest &request) override
    {
        saveRequests.append(request);
        return nextPath;
    }
    QString openFileName(QWidget *, const FileDialogRequest &request) override
    {
        openRequests.append(request);
        return nextPath;
    }
    QString nextPath; // empty: the user cancels
    QList<FileDialogRequest> saveRequests;
    QList<FileDialogRequest> openRequests;
};

// Qt's own printing into a PDF file, with a chosen list of installed printers and a print
// dialog answered by the test.
class PdfPrintService : public QtPrintService
{
public:
    explicit PdfPrintService(const QString &pdfPath)
        : QtPrintService(std::make_unique<QPrinter>(QPrinter::HighResolution))
    {
        printer().setOutputFormat(QPrinter::PdfFormat);
        printer().setOutputFileName(pdfPath);
    }
    QList<InstalledPrinter> installedPrinters() override { return printers; }
    bool showPrintDialog(QWidget *) override
    {
        ++dialogs;
        return acceptDialog;
    }
    QList<InstalledPrinter> printers{{QStringLiteral("Office"), 1}};
    bool acceptDialog = true;
    int dialogs = 0;
};
