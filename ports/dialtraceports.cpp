#include "dialtraceports.h"

#include "mainwindow.h"
#include "portsettingsdialog.h"
#include "portwatcher.h"

#include <QAction>
#include <QMenu>

void installPortSettings(MainWindow &window, QSettings &file, QStringList &mapping)
{
    QMenu *menu = window.ui().wgselectcom;
    menu->addSeparator();
    QAction *item = menu->addAction(QObject::tr("端口设置..."));
    item->setObjectName(QStringLiteral("wgportsettings"));
    QObject::connect(item, &QAction::triggered, &window, [&window, &file, &mapping] {
        if (!editPortMapping(&window, window.boxes(), file, mapping)) return;
        // The port shown may now lead elsewhere: test it again, as choosing it from the menu
        // does, unless an action holds the port at this moment.
        if (!window.state().ActionBusy && !window.port().isOpen())
            window.selectPort(window.port().commPort() - 1);
    });

    auto *watcher = new PortWatcher([&mapping] { return mapping; }, &window);
    QObject::connect(
        watcher, &PortWatcher::deviceGone, &window, [&window](int number, const QString &device) {
            window.PostStatus(QObject::tr("端口Com%1的设备%2已断开！").arg(number).arg(device),
                              true);
        });
    QObject::connect(
        watcher, &PortWatcher::deviceBack, &window, [&window](int number, const QString &device) {
            window.PostStatus(QObject::tr("端口Com%1的设备%2已重新接入！").arg(number).arg(device),
                              true);
        });
    watcher->start();
}
