#pragma once

#include "appsettings.h"
#include "prompts.h"

#include <QDialog>

class FileDialogs;
class QLineEdit;
class QSettings;

// 工具 → 巡检输出...: where the window's patrol sends its samples besides the record file. A CSV
// file, and a broker with its login file, Sparkplug B node name and discovery prefix; an empty
// field leaves that output off. OK checks every value and keeps the dialog open with a message
// for the first one that cannot be used.
class PatrolOutputDialog : public QDialog
{
    Q_OBJECT

public:
    // `dialogs` (may be null) serves the 浏览... buttons.
    PatrolOutputDialog(const PatrolOutputSettings &settings, MessageSink &boxes,
                       FileDialogs *dialogs, QWidget *parent = nullptr);

    PatrolOutputSettings settings() const;
    void accept() override;

private:
    QLineEdit *addField(class QGridLayout *grid, int row, const QString &caption,
                        const QString &name, const QString &value, const QString &placeholder);
    void browseCsv();
    void browseCredentials();

    MessageSink &m_boxes;
    FileDialogs *m_dialogs;
    QLineEdit *m_csvFile = nullptr;
    QLineEdit *m_mqttUrl = nullptr;
    QLineEdit *m_credentials = nullptr;
    QLineEdit *m_sparkplug = nullptr;
    QLineEdit *m_discovery = nullptr;
};

// Shows the dialog; on OK saves the settings to `file` (dialtrace.conf, group [patrol]) and hands
// them to `current`, which the next patrol start uses. A file that cannot be written is reported
// and the settings hold for this run only. Returns true after OK.
bool editPatrolOutput(QWidget *parent, MessageSink &boxes, FileDialogs *dialogs, QSettings &file,
                      PatrolOutputSettings &current);
