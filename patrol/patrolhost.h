#pragma once

#include "prompts.h"

#include <QList>
#include <QString>

#include <optional>

class LinkSession;
class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class TransTable;
struct AppSettings;

// The controls of the patrol frame, its clock, and the File menu commands of the record file.
// Nothing else of the window's form.
struct PatrolWidgets {
    QComboBox *Cmbohour = nullptr, *Cmbomin = nullptr, *cmbosec = nullptr;
    QLineEdit *txtsettime = nullptr;
    QLineEdit *txtpasstime = nullptr;
    QPushButton *cmdselect = nullptr;
    QPushButton *cmdcaiyang = nullptr;
    QTimer *Timer3 = nullptr; // the run's once-a-second clock

    QAction *wgsavefile = nullptr, *wgopenfile = nullptr, *wgprint = nullptr, *wgprintall = nullptr;
};

// What the patrol's controllers use of the main window: the controls of their own frame, the
// transmitters the search found and the address list's order, the link session every action
// shares, and the services of the window's guarded actions, boxes and other controls. The
// window implements it (main_window/windowpatrolhost.cpp); the patrol knows nothing else of it.
class PatrolHost
{
public:
    virtual ~PatrolHost() = default;

    virtual QWidget *widget() const = 0; // parent of the patrol's dialogs and objects
    virtual const PatrolWidgets &widgets() const = 0;

    // The transmitters the search found, by bus address.
    virtual const TransTable &transmitters() const = 0;
    // The bus addresses of the address list, in its order.
    virtual QList<int> listedAddresses() const = 0;
    // The bus address of the address list's selected line; nullopt when none is selected.
    virtual std::optional<int> selectedRow() const = 0;

    // The port and transaction every action of the program shares, with the window's reply
    // time-out in force.
    virtual LinkSession &session() const = 0;
    virtual const AppSettings &settings() const = 0;

    virtual bool beginGuardedAction(bool stopPolling) const = 0;
    virtual void endGuardedAction(bool restartPolling) const = 0;
    virtual void releaseActionBusy() const = 0;
    // Marks a guarded action as running (the flag endGuardedAction lifts).
    virtual void setActionBusy() const = 0;

    // The frames that write a transmitter's settings (address and baud, analog output,
    // control output): locked while channels are chosen for a run.
    virtual void setSettingsFramesEnabled(bool enabled) const = 0;
    virtual void setSpecialFunctionsEnabled(bool enabled) const = 0;
    // Everything outside the patrol that acts on the bus or a transmitter, off while a run
    // goes: search and stop, the settings frames, the live reading, the menu's store and
    // restore.
    virtual void setBusControlsEnabled(bool enabled) const = 0;
    // The live reading's pace.
    virtual void setLiveReadingInterval(int milliseconds) const = 0;

    virtual void PostStatus(const QString &message, bool blink) const = 0;
    virtual void setPanelText(const QString &key, const QString &text) const = 0;
    virtual BoxButton message(const QString &text, BoxIcon icon = BoxIcon::None,
                              const QString &title = QStringLiteral("dialtrace"),
                              int buttons = Ok) const = 0;
    // The executable's folder, or the user's data folder where that is not writable.
    virtual QString programFolder() const = 0;
};
