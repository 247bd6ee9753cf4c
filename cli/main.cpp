/*
 * Calls reportFileSizeLimitAsWriteError and names the application before runCli gets the
 * arguments; its result is the exit status.
 */
#include "cliapp.h"
#include "recordfile.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    reportFileSizeLimitAsWriteError();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantor"));
    QCoreApplication::setApplicationName(QStringLiteral("dialtrace-cli"));
    CliIo io = CliIo::standard();
    return runCli(QCoreApplication::arguments(), io);
}
