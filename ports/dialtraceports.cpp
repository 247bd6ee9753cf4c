/*
 * Adds the port settings item to the host's menu and starts a watcher that posts a blinking
 * message when a device goes or returns. The window is the context of every connection, so the
 * lambdas are no longer called once it is destroyed.
 */
#include "dialtraceports.h"

#include "portsettingsdialog.h"
#include "portwatcher.h"

#include <QAction>
#include <QMenu>

void installPortSettings(PortMenuHost &host, QSettings &file, QStringList &mapping)
{
    QWidget *window = host.widget();
    QMenu *menu = host.portMenu();
    menu->addSeparator();
    QAction *item = menu->addAction(QObject::tr("端口设置..."));
    item->setObjectName(QStringLiteral("wgportsettings"));
    QObject::connect(item, &QAction::triggered, window, [&host, &file, &mapping] {
        // After Cancel the mapping is unchanged, so the port is not tested again.
        if (!editPortMapping(host.widget(), host.boxes(), file, mapping)) return;
        // The port shown may now lead elsewhere.
        host.retestPort();
    });

    // The list is handed over through a lambda, so each call sees the mapping as last edited.
    auto *watcher = new PortWatcher([&mapping] { return mapping; }, window);
    QObject::connect(
        watcher, &PortWatcher::deviceGone, window, [&host](int number, const QString &device) {
            host.postStatus(QObject::tr("端口Com%1的设备%2已断开！").arg(number).arg(device), true);
        });
    QObject::connect(
        watcher, &PortWatcher::deviceBack, window, [&host](int number, const QString &device) {
            host.postStatus(QObject::tr("端口Com%1的设备%2已重新接入！").arg(number).arg(device),
                            true);
        });
    watcher->start();
}
