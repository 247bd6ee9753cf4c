#pragma once

#include "cliio.h"

#include <QStringList>

#include <functional>

// What the program's main hands the commands beyond their arguments: the certificate's
// renderer draws with Qt Gui, which the command library itself does not link.
struct CliServices {
    // Renders the record at recordPath as a PDF at pdfPath; false with *error when it cannot.
    std::function<bool(const QString &recordPath, const QString &pdfPath, QString *error)>
        renderCertificate;
};

// Runs dialtrace-cli with its arguments (the program name first) and returns its exit status.
int runCli(const QStringList &arguments, CliIo &io, const CliServices &services = {});
