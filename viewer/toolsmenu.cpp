/*
 * Builds the Tools menu and opens its windows, at most one of each kind at a time. A window
 * deletes itself on close, which nulls its QPointer, so the next open call builds a fresh one. The
 * main window's readings and limits pass through here to the trend; the limits are also kept, the
 * readings are not.
 */
#include "toolsmenu.h"

#include "busconnection.h"
#include "filedialogs.h"
#include "recordviewer.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

ToolsMenu::ToolsMenu(QMainWindow &window, QAction *before, ViewerServices services,
                     std::unique_ptr<FileDialogs> dialogs)
    : QObject(&window), m_window(window), m_services(services), m_ownDialogs(std::move(dialogs)),
      m_menu(new QMenu(QStringLiteral("工具(&Tools)"), &window))
{
    setObjectName(QStringLiteral("toolsMenu"));
    // Dialogs already set in the services win; the owned ones fill in only for null. The services
    // hold a bare pointer, so m_ownDialogs must stay alive behind it.
    if (!m_services.dialogs) m_services.dialogs = m_ownDialogs.get();
    m_menu->setObjectName(QStringLiteral("wgtools"));
    // insertMenu takes no ownership, hence the window as the menu's parent. With a null `before`
    // the menu goes last.
    window.menuBar()->insertMenu(before, m_menu);
    QAction *trend = m_menu->addAction(QStringLiteral("实时趋势..."));
    trend->setObjectName(QStringLiteral("wgtrend"));
    QAction *viewer = m_menu->addAction(QStringLiteral("记录查看..."));
    viewer->setObjectName(QStringLiteral("wgviewer"));
    connect(trend, &QAction::triggered, this, &ToolsMenu::openTrend);
    connect(viewer, &QAction::triggered, this, &ToolsMenu::openRecordViewer);
    QAction *audit = m_menu->addAction(QStringLiteral("修改记录..."));
    audit->setObjectName(QStringLiteral("wgaudit"));
    connect(audit, &QAction::triggered, this, &ToolsMenu::openAuditWindow);
    m_patrolOutput = m_menu->addAction(QStringLiteral("巡检输出..."));
    m_patrolOutput->setObjectName(QStringLiteral("wgpatroloutput"));
    QAction *monitor = m_menu->addAction(QStringLiteral("通讯监视..."));
    monitor->setObjectName(QStringLiteral("wgmonitor"));
    connect(monitor, &QAction::triggered, this, &ToolsMenu::openBusMonitor);
    m_standards = m_menu->addAction(QStringLiteral("标准器..."));
    m_standards->setObjectName(QStringLiteral("wgstandards"));
    m_calibrate = m_menu->addAction(QStringLiteral("校验..."));
    m_calibrate->setObjectName(QStringLiteral("wgcalibrate"));
}

ToolsMenu::~ToolsMenu()
{
    // The windows are the main window's children; they go with it.
}

void ToolsMenu::setFileDialogs(FileDialogs *dialogs)
{
    // Not owned: the caller keeps the object alive. An open trend or record viewer took its
    // services by value and keeps the earlier dialogs until reopened.
    m_services.dialogs = dialogs;
}

void ToolsMenu::openTrend()
{
    if (!m_trend) {
        m_trend = new TrendWindow(m_services, &m_window);
        m_trend->setAttribute(Qt::WA_DeleteOnClose);
        // A new trend knows no limits, and setLimits reaches only an open one.
        m_trend->setLimits(m_limits);
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

void ToolsMenu::openRecordViewer()
{
    if (!m_viewer) {
        m_viewer = new RecordViewer(m_services, &m_window);
        m_viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
}

void ToolsMenu::openAuditWindow()
{
    if (!m_audit) {
        m_audit = new AuditWindow(m_services, &m_window);
        m_audit->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_audit->reload(); // the trail grows while the window is closed
    m_audit->show();
    m_audit->raise();
    m_audit->activateWindow();
}

void ToolsMenu::openBusMonitor()
{
    if (!m_bus) return;
    if (!m_monitor) {
        // The lambda captures this local pointer, so a later setBus does not redirect an open
        // monitor.
        BusConnection *bus = m_bus;
        // The monitor listens only while it is open: closed, the bus has no tap.
        m_monitor = new BusMonitorWindow(
            *m_services.boxes, [bus](WireTap *tap) { bus->setTap(tap); },
            CaptureTimeAnchor::now(bus->pacer()), &m_window);
        m_monitor->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_monitor->show();
    m_monitor->raise();
    m_monitor->activateWindow();
}

void ToolsMenu::addReadings(const ReadingSet &set)
{
    if (m_trend) m_trend->addReadings(set);
}

void ToolsMenu::setLimits(const TrendLimits &limits)
{
    // Stored even with no trend open, for openTrend to hand over later.
    m_limits = limits;
    if (m_trend) m_trend->setLimits(limits);
}

void ToolsMenu::newSelection()
{
    if (m_trend) m_trend->startNewTrend();
}
