#pragma once

#include "prompts.h"

#include <QString>

class MainWindow;
class Module1;
class ProgramExit;
class QWidget;
class SerialLink;
struct AppSettings;
struct MainForm;
struct SharedState;

// What the patrol's controllers use of the main window: its form, its shared state, the port
// and transaction, and the services of its guarded actions. A narrow view made from the window
// (main_window/patrolhost.cpp), so the patrol depends on these and nothing else of it.
class PatrolHost
{
public:
    PatrolHost(MainWindow &window); // implicit: wherever the window is at hand, so is its view

    QWidget *widget() const; // parent of the patrol's dialogs and objects
    MainForm &ui() const;
    SharedState &state() const;
    Module1 &link() const;
    SerialLink &port() const;
    ProgramExit &programExit() const;
    const AppSettings &settings() const;

    bool beginGuardedAction(bool stopPolling) const;
    void endGuardedAction(bool restartPolling) const;
    void releaseActionBusy() const;
    bool openPort() const;
    bool portInUse() const;
    void PostStatus(const QString &message, bool blink) const;
    void setPanelText(const QString &key, const QString &text) const;
    BoxButton message(const QString &text, BoxIcon icon = BoxIcon::None,
                      const QString &title = QStringLiteral("dialtrace"), int buttons = Ok) const;
    // The executable's folder, or the user's data folder where that is not writable.
    QString programFolder() const;

private:
    MainWindow *m_window;
};
