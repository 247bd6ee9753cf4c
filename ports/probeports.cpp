/*
 * Hangs the port settings item on the window's port list as an action, which that list then shows
 * as its context menu.
 */
#include "probeports.h"

#include "portsettingsdialog.h"

#include <QAction>
#include <QComboBox>

void installProbePortSettings(QWidget &window, MessageSink &boxes, QSettings &file,
                              QStringList &mapping)
{
    auto *list = window.findChild<QComboBox *>(QStringLiteral("Cbo_com"));
    // The list is looked up by object name; if no combo box has it, nothing is installed.
    if (!list) return;
    auto *item = new QAction(QObject::tr("端口设置..."), list);
    item->setObjectName(QStringLiteral("portSettingsAction"));
    list->addAction(item);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(item, &QAction::triggered, &window, [&window, &boxes, &file, &mapping] {
        editPortMapping(&window, boxes, file, mapping);
    });
}
