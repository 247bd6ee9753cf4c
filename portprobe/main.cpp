#include "appsettings.h"
#include "busconnection.h"
#include "form1.h"
#include "guisupport.h"
#include "probeports.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("portprobe"));
    installChineseTranslation(app);

    // portprobe's own file: only the port mapping is read from it.
    const auto file = openSettings(QStringLiteral("portprobe"));
    const AppSettings defaults = AppSettings::defaults();
    for (int number = 1; number <= defaults.portPaths.size(); ++number)
        if (!file->contains(SettingKeys::port(number)))
            file->setValue(SettingKeys::port(number), defaults.devicePathFor(number));
    const AppSettings settings = AppSettings::load(*file);

    QStringList mapping = settings.portPaths;
    const auto port = mappedPortsLink(mapping, NetworkOptions{settings.networkExtraTimeoutMs});
    QtMessageSink boxes;
    Form1 window(*port, boxes);
    boxes.setParentWindow(&window);
    installProbePortSettings(window, boxes, *file, mapping);
    window.installBusMonitor();
    window.show();
    return app.exec();
}
