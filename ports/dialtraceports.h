#pragma once

#include <QStringList>

class MainWindow;
class QSettings;

// dialtrace's port settings: the item "端口设置..." at the end of 配置 → 选择串口, which edits
// `mapping` (the list the serial link reads at each open) and saves it to `file`; and the
// message panel naming a mapped device that disappears or comes back. `file` and `mapping`
// must outlive the window.
void installPortSettings(MainWindow &window, QSettings &file, QStringList &mapping);
