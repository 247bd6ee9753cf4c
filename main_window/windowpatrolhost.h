/*
 * Gives the patrol access to the main window through the PatrolHost interface, so the patrol needs
 * no knowledge of the window's class. The object holds a reference to the window and a bundle of
 * its controls filled in by the constructor, and it must not be used after the window is gone.
 */
#pragma once

#include "patrolhost.h"

class MainWindow;

// The patrol's view of the main window: each service is one of the window's own.
class WindowPatrolHost : public PatrolHost
{
public:
    explicit WindowPatrolHost(MainWindow &window);

    QWidget *widget() const override;
    const PatrolWidgets &widgets() const override;
    const TransTable &transmitters() const override;
    QList<int> listedAddresses() const override;
    std::optional<int> selectedRow() const override;
    LinkSession &session() const override;
    const AppSettings &settings() const override;
    bool beginGuardedAction(bool stopPolling) const override;
    void endGuardedAction(bool restartPolling) const override;
    void releaseActionBusy() const override;
    void setActionBusy() const override;
    void setSettingsFramesEnabled(bool enabled) const override;
    void setSpecialFunctionsEnabled(bool enabled) const override;
    void setBusControlsEnabled(bool enabled) const override;
    void setLiveReadingInterval(int milliseconds) const override;
    void PostStatus(const QString &message, bool blink) const override;
    void setPanelText(const QString &key, const QString &text) const override;
    BoxButton message(const QString &text, BoxIcon icon, const QString &title,
                      int buttons) const override;
    QString programFolder() const override;

private:
    MainWindow &m_window;
    // Filled in once by the constructor; widgets() hands out a reference to this member, which is
    // valid only as long as this object.
    PatrolWidgets m_widgets;
};
