#include "appsettings.h"
#include "guisupport.h"
#include "mainwindow.h"
#include "serialportadapter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dialtrace"));
    QApplication::setOrganizationName(QStringLiteral("Vantor"));
    QApplication::setApplicationVersion(QStringLiteral(DIALTRACE_VERSION));
    installChineseTranslation(app);

    auto settingsFile = openSettings(QStringLiteral("dialtrace"));
    AppSettings::writeMissingDefaults(*settingsFile);
    const AppSettings settings = AppSettings::load(*settingsFile);

    SerialPortAdapter port([settings](int n) { return settings.devicePathFor(n); });
    QtMessageSink boxes;
    ImmediateExit exit;
    MainWindow window(port, boxes, exit, settings);
    boxes.setParentWindow(&window);
    window.show();
    window.load();
    return app.exec();
}
