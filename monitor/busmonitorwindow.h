#pragma once

#include "busmonitor.h"
#include "prompts.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// 通讯监视: the frames of the program's port as they pass, in a table. The window taps the
// frames only while it exists: it hands its table to `attach` when made and takes it back
// (attach(nullptr)) when destroyed.
class BusMonitorWindow : public QWidget
{
    Q_OBJECT
public:
    using Attach = std::function<void(WireTap *)>;
    // Asked for the file to export to (caption, filter); empty: cancelled.
    using SavePath =
        std::function<QString(QWidget *parent, const QString &caption, const QString &filter)>;

    BusMonitorWindow(MessageSink &boxes, Attach attach, CaptureTimeAnchor anchor,
                     QWidget *parent = nullptr);
    ~BusMonitorWindow() override;

    BusMonitorModel &model() { return m_model; }
    void setSavePath(SavePath chooser) { m_savePath = std::move(chooser); }

    void exportPcapng();
    void exportCsv();

private:
    void exportTo(const QString &caption, const QString &filter,
                  bool (BusMonitorModel::*write)(const QString &, QString *) const);
    void showCount();

    MessageSink &m_boxes;
    Attach m_attach;
    BusMonitorModel m_model;
    SavePath m_savePath;
    QLineEdit *m_address;
    QLineEdit *m_command;
    QPushButton *m_pause;
    QPushButton *m_clear;
    QPushButton *m_pcapng;
    QPushButton *m_csv;
    QTableView *m_table;
    QLabel *m_count;
    QTimer m_refresh;
};
