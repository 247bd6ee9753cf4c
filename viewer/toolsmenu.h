#pragma once

#include "auditwindow.h"
#include "busmonitorwindow.h"
#include "recordviewer.h"
#include "trendwindow.h"
#include "viewerfiles.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMainWindow;
class QMenu;
class BusConnection;

// The top menu "工具(Tools)" with the live trend, the record viewer, the trail of changes, the
// bus monitor, the patrol's outputs (巡检输出..., whose item the window connects: it keeps those
// settings) and the calibration's standards and session (标准器..., 校验..., connected by the
// window too). The main window hands it the live readings and the limits; it passes them on while
// the trend is open and costs nothing while it is closed.
class ToolsMenu : public QObject
{
    Q_OBJECT

public:
    // The menu goes in front of `before` (the Help menu's action).
    ToolsMenu(QMainWindow &window, QAction *before, ViewerServices services,
              std::unique_ptr<FileDialogs> dialogs);
    ~ToolsMenu() override;

    void addReadings(const ReadingSet &set);
    void setLimits(const TrendLimits &limits);
    void newSelection();

    QMenu *menu() const { return m_menu; }
    TrendWindow *trendWindow() const { return m_trend; }
    RecordViewer *recordViewer() const { return m_viewer; }
    AuditWindow *auditWindow() const { return m_audit; }
    QAction *patrolOutputAction() const { return m_patrolOutput; }
    // 标准器... and 校验...: the window connects them (it knows the selected transmitter).
    QAction *standardsAction() const { return m_standards; }
    QAction *calibrateAction() const { return m_calibrate; }
    FileDialogs *fileDialogs() const { return m_services.dialogs; }
    // Tests put their own dialogs in.
    void setFileDialogs(FileDialogs *dialogs);

    // The bus whose frames the monitor shows.
    void setBus(BusConnection *bus) { m_bus = bus; }
    BusMonitorWindow *busMonitor() const { return m_monitor; }

    void openTrend();
    void openBusMonitor();
    // Closes the monitor now, while the bus it taps still exists.
    void closeBusMonitor() { delete m_monitor; }
    void openRecordViewer();
    void openAuditWindow();

private:
    QMainWindow &m_window;
    ViewerServices m_services;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    QMenu *m_menu;
    QAction *m_patrolOutput;
    QAction *m_standards;
    QAction *m_calibrate;
    QPointer<TrendWindow> m_trend;
    QPointer<RecordViewer> m_viewer;
    QPointer<AuditWindow> m_audit;
    QPointer<BusMonitorWindow> m_monitor;
    BusConnection *m_bus = nullptr;
    TrendLimits m_limits;
};
