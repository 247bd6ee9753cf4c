#pragma once

#include "prompts.h"

#include <QStringList>

class QSettings;
class QWidget;

// portprobe's port settings, without changing its window's layout: the port list Cbo_com gets
// a context menu with "端口设置...", which edits `mapping` (read by the serial link at each
// open) and saves it to `file`. `file` and `mapping` must outlive the window.
void installProbePortSettings(QWidget &window, MessageSink &boxes, QSettings &file,
                              QStringList &mapping);
