/*
 * Passes the patrol's calls on to the main window and returns the window's answers, keeping no
 * copy of its state. The patrol thus works on the same form, shared state and port as the window's
 * own actions, and the same ActionBusy flag keeps the two apart.
 */
#include "patrolhost.h"

#include "mainwindow.h"

// Keeps only the address, so the window must outlive this view.
PatrolHost::PatrolHost(MainWindow &window) : m_window(&window) {}

QWidget *PatrolHost::widget() const
{
    return m_window;
}

MainForm &PatrolHost::ui() const
{
    return m_window->ui();
}

SharedState &PatrolHost::state() const
{
    return m_window->state();
}

Module1 &PatrolHost::link() const
{
    return m_window->link();
}

SerialLink &PatrolHost::port() const
{
    return m_window->port();
}

ProgramExit &PatrolHost::programExit() const
{
    return m_window->programExit();
}

const AppSettings &PatrolHost::settings() const
{
    return m_window->settings();
}

bool PatrolHost::beginGuardedAction(bool stopPolling) const
{
    return m_window->beginGuardedAction(stopPolling);
}

void PatrolHost::endGuardedAction(bool restartPolling) const
{
    m_window->endGuardedAction(restartPolling);
}

void PatrolHost::releaseActionBusy() const
{
    m_window->releaseActionBusy();
}

bool PatrolHost::openPort() const
{
    return m_window->openPort();
}

bool PatrolHost::portInUse() const
{
    return m_window->portInUse();
}

void PatrolHost::PostStatus(const QString &message, bool blink) const
{
    m_window->PostStatus(message, blink);
}

void PatrolHost::setPanelText(const QString &key, const QString &text) const
{
    m_window->setPanelText(key, text);
}

// The view takes no default button, so the window's own default, NoButton, applies.
BoxButton PatrolHost::message(const QString &text, BoxIcon icon, const QString &title,
                              int buttons) const
{
    return m_window->message(text, icon, title, buttons);
}

QString PatrolHost::programFolder() const
{
    return m_window->programFolder();
}
