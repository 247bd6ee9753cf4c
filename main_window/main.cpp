/*
 * Starts the program: sets up the application, loads the settings, builds the port link and hands
 * it to the main window with the message boxes and the exit object. These are declared before the
 * window and so destroyed after it, which its references to them depend on.
 */
#include "appsettings.h"
#include "busconnection.h"
#include "dialtraceports.h"
#include "guisupport.h"
#include "mainwindow.h"
#include "textfile.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    reportFileSizeLimitAsWriteError();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dialtrace"));
    QApplication::setOrganizationName(QStringLiteral("Vantor"));
    QApplication::setApplicationVersion(QStringLiteral(DIALTRACE_VERSION));
    installChineseTranslation(app);

    auto settingsFile = openSettings(QStringLiteral("dialtrace"));
    AppSettings::writeMissingDefaults(*settingsFile);
    const AppSettings settings = AppSettings::load(*settingsFile);

    // The port settings dialog changes the mapping while the program runs.
    QStringList mapping = settings.portPaths;
    const auto port = mappedPortsLink(mapping, NetworkOptions{settings.networkExtraTimeoutMs});
    QtMessageSink boxes;
    ImmediateExit exit;
    MainWindow window(*port, boxes, exit, settings);
    window.auditTrail().setPortName([&port] {
        return QStringLiteral("COM%1 %2").arg(port->commPort()).arg(port->mappedPort());
    });
    // The window needs the sink to be built, so the parent can be set only now, ahead of load and
    // its messages.
    boxes.setParentWindow(&window);
    installPortSettings(window.portMenuHost(), *settingsFile, mapping);
    window.show();
    window.load();
    return app.exec();
}
