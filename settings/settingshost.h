#pragma once

#include "entrycheck.h"
#include "linksession.h"
#include "prompts.h"
#include "sharedstate.h"
#include "transmitterclient.h"

#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QObject;
class QWidget;
struct MainForm;

// What the settings frames use of the window that holds them: its form and shared state, the
// core's session, and the services of its guarded actions and boxes. The window implements it
// (main_window/settingshost.cpp); the frames know nothing else of it.
class SettingsHost
{
public:
    virtual ~SettingsHost() = default;

    virtual QWidget *widget() = 0; // parent of the frames' objects
    virtual MainForm &ui() = 0;
    virtual SharedState &state() = 0;

    // The core's view of the port; its reply time-out follows the shared WaitTime.
    virtual LinkSession &session() = 0;
    // The selected transmitter; nullopt when no bus address is selected.
    virtual std::optional<TransmitterClient> selectedTransmitter() = 0;
    // The selected transmitter's two-digit address as the address list holds it.
    virtual QString selectedAddress() const = 0;
    virtual bool programEnded() = 0;
    virtual void endProgram() = 0;

    // The window's guarded-action protocol (each action that sends stops the live reading).
    virtual bool beginGuardedAction() = 0;
    virtual void endGuardedAction() = 0;
    virtual void releaseActionBusy() = 0;
    // The writes may go ahead: false while a read-back runs, and for writes of read-back boxes
    // after one stopped short (either said).
    virtual bool settingsWritable(WriteSource source = WriteSource::ReadBackBoxes) = 0;
    // After a write: true when the action is over (the program ended, or the port could not
    // be opened: reported and the action ended).
    virtual bool writeStopped(const Reply &reply) = 0;

    // A refused value's message under the title "非法输入".
    virtual void refuseEntry(EntryRefusal refusal) = 0;
    // The box for a port that cannot be opened.
    virtual void reportPortFault(const PortStatus &status) = 0;
    virtual BoxButton message(const QString &text, BoxIcon icon = BoxIcon::None,
                              const QString &title = QStringLiteral("dialtrace"), int buttons = Ok,
                              BoxButton defaultButton = NoButton) = 0;
    virtual void setPanelText(const QString &key, const QString &text) = 0;

    // Puts a line into the address list in its sorted place; returns its index.
    virtual int addAddressListEntry(const QString &text, int address) = 0;
    // Selects entry `index` of the address list and runs the selection, as the user's pick.
    virtual void selectEntry(int index) = 0;
    // Starts a search of the bus, as the search button does.
    virtual void searchBus() = 0;

    // A list position read from the transmitter counts as the list's click: told to the
    // window, and to every listener registered here (for as long as `context` lives).
    virtual void announceListClick(QComboBox *list) = 0;
    virtual void onListClick(QObject *context, std::function<void(QComboBox *)> listener) = 0;
};
