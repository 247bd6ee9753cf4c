/*
 * Starts the command-line program: it picks the Qt application object the arguments call for, puts
 * the certificate renderer into the services, and ends with the status runCli returns.
 */
#include "certificate.h"
#include "cliapp.h"
#include "textfile.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

namespace
{
// Only the certificate draws; every other command runs on Qt Core alone.
bool drawsCertificate(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "certificate") == 0) return true;
    // argv[1] has been compared above, so the scan starts at 2. The 14 is the length of
    // "--certificate=": "--certificate=a.pdf" matches, "--certificates" does not.
    for (int i = 2; i < argc; ++i)
        if (qstrcmp(argv[i], "--certificate") == 0 || qstrncmp(argv[i], "--certificate=", 14) == 0)
            return true;
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    reportFileSizeLimitAsWriteError();
    std::unique_ptr<QCoreApplication> app;
    if (drawsCertificate(argc, argv)) {
        // Drawing a PDF needs fonts, not a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform variable has to be set before this constructor runs, because the
        // constructor loads the platform plugin it names.
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Vantor"));
    QCoreApplication::setApplicationName(QStringLiteral("dialtrace-cli"));
    CliIo io = CliIo::standard();
    CliServices services;
    services.renderCertificate = renderCertificate;
    return runCli(QCoreApplication::arguments(), io, services);
}
