#pragma once

#include "prompts.h"

#include <QStringList>

class QMenu;
class QSettings;
class QWidget;

// What dialtrace's port settings use of its main window. Implemented in main_window/, so this
// folder never sees the window.
class PortMenuHost
{
public:
    virtual ~PortMenuHost() = default;

    // The window: parent of the dialog and the device watcher.
    virtual QWidget *widget() = 0;
    // 配置 → 选择串口.
    virtual QMenu *portMenu() = 0;
    virtual MessageSink &boxes() = 0;
    // Tests the port shown again, as choosing it from the menu does, unless an action holds
    // the port at this moment.
    virtual void retestPort() = 0;
    // The message panel.
    virtual void postStatus(const QString &message, bool blink) = 0;
};

// dialtrace's port settings: the item "端口设置..." at the end of 配置 → 选择串口, which edits
// `mapping` (the list the serial link reads at each open) and saves it to `file`; and the
// message panel naming a mapped device that disappears or comes back. `host`, `file` and
// `mapping` must outlive the window.
void installPortSettings(PortMenuHost &host, QSettings &file, QStringList &mapping);
