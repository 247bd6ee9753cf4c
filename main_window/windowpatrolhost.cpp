/*
 * Carries out the patrol's requests on the main window. The constructor copies the window's
 * controls into one bundle, which the patrol then uses directly; the remaining calls go to the
 * window, its form or its shared state at the moment they are made, so their answers are current
 * and not cached. The methods are const and still change the window, because constness does not
 * reach through the stored reference.
 */
#include "windowpatrolhost.h"

#include "mainwindow.h"

#include <QAction>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

WindowPatrolHost::WindowPatrolHost(MainWindow &window) : m_window(window)
{
    // The controls are picked up once, so the form must be filled in before this object is built;
    // a control replaced later would not be noticed.
    const MainForm &ui = window.ui();
    PatrolWidgets &w = m_widgets;
    w.Cmbohour = ui.Cmbohour;
    w.Cmbomin = ui.Cmbomin;
    w.cmbosec = ui.cmbosec;
    w.txtsettime = ui.txtsettime;
    w.txtpasstime = ui.txtpasstime;
    w.cmdselect = ui.cmdselect;
    w.cmdcaiyang = ui.cmdcaiyang;
    w.Timer3 = ui.Timer3;
    w.wgsavefile = ui.wgsavefile;
    w.wgopenfile = ui.wgopenfile;
    w.wgprint = ui.wgprint;
    w.wgprintall = ui.wgprintall;
}

QWidget *WindowPatrolHost::widget() const
{
    return &m_window;
}

const PatrolWidgets &WindowPatrolHost::widgets() const
{
    return m_widgets;
}

const TransTable &WindowPatrolHost::transmitters() const
{
    return m_window.state().TransTable;
}

// The numbers come from the data stored with each entry, not from its visible text, and keep the
// order of the list. An empty list gives an empty result.
QList<int> WindowPatrolHost::listedAddresses() const
{
    const QComboBox *list = m_window.ui().Comboad;
    QList<int> addresses;
    addresses.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        addresses.append(list->itemData(i).toInt());
    return addresses;
}

// Gives the data of the current entry, the same number listedAddresses() collects for it, and not
// its position in the list. A combo box without a selection has index -1, which becomes nullopt.
std::optional<int> WindowPatrolHost::selectedRow() const
{
    const QComboBox *list = m_window.ui().Comboad;
    if (list->currentIndex() < 0) return std::nullopt;
    return list->currentData().toInt();
}

LinkSession &WindowPatrolHost::session() const
{
    return m_window.session();
}

const AppSettings &WindowPatrolHost::settings() const
{
    return m_window.settings();
}

bool WindowPatrolHost::beginGuardedAction(bool stopPolling) const
{
    return m_window.beginGuardedAction(stopPolling);
}

void WindowPatrolHost::endGuardedAction(bool restartPolling) const
{
    m_window.endGuardedAction(restartPolling);
}

void WindowPatrolHost::releaseActionBusy() const
{
    m_window.releaseActionBusy();
}

// Sets the shared flag directly and does nothing else, unlike beginGuardedAction(), which hands
// the work to the window.
void WindowPatrolHost::setActionBusy() const
{
    m_window.state().ActionBusy = true;
}

void WindowPatrolHost::setSettingsFramesEnabled(bool enabled) const
{
    const MainForm &ui = m_window.ui();
    ui.Frmadbd->setEnabled(enabled);
    ui.Frmanalog->setEnabled(enabled);
    ui.frmcontr->setEnabled(enabled);
}

void WindowPatrolHost::setSpecialFunctionsEnabled(bool enabled) const
{
    m_window.ui().frmspa->setEnabled(enabled);
}

// Covers the three frames of setSettingsFramesEnabled() and the one of
// setSpecialFunctionsEnabled() too, so a later call to either of those overrides this one for its
// frames.
void WindowPatrolHost::setBusControlsEnabled(bool enabled) const
{
    const MainForm &ui = m_window.ui();
    // In this order: a control that loses the focus hands it to the next in the chain.
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui.cmsearch, ui.cmdstop, ui.Frmadbd, ui.Frmanalog,
                                          ui.frmcontr, ui.frmspa, ui.frm_dis1})
        w->setEnabled(enabled);
    for (QAction *a : {ui.wgwrdefault, ui.facwrite})
        a->setEnabled(enabled);
}

// A running QTimer takes up the new interval at once; a stopped one stays stopped.
void WindowPatrolHost::setLiveReadingInterval(int milliseconds) const
{
    m_window.ui().Timer1->setInterval(milliseconds);
}

void WindowPatrolHost::PostStatus(const QString &message, bool blink) const
{
    m_window.PostStatus(message, blink);
}

void WindowPatrolHost::setPanelText(const QString &key, const QString &text) const
{
    m_window.setPanelText(key, text);
}

BoxButton WindowPatrolHost::message(const QString &text, BoxIcon icon, const QString &title,
                                    int buttons) const
{
    return m_window.message(text, icon, title, buttons);
}

QString WindowPatrolHost::programFolder() const
{
    return m_window.programFolder();
}
