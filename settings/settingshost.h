#pragma once

#include "entrycheck.h"
#include "linksession.h"
#include "prompts.h"
#include "settingsstate.h"
#include "transmitterclient.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QWidget;
class TransTable;

// The controls of the settings frames, as the window built them, and the menu commands that do
// a frame's work. Nothing else of the window's form.
struct SettingsWidgets {
    // Address and baud
    QLineEdit *txtad = nullptr;
    QComboBox *setadco = nullptr;
    QPushButton *Command2 = nullptr;
    QLineEdit *txtbd = nullptr;
    QComboBox *setbdco = nullptr;
    QPushButton *Command3 = nullptr;

    // Control-output limits; limitval[1] … limitval[5], index 0 unused
    QGroupBox *frmcontr = nullptr;
    std::array<QLineEdit *, 6> limitval{};
    QLineEdit *pubval = nullptr;
    QComboBox *Cmboxs = nullptr;
    QPushButton *Command5 = nullptr;
    QComboBox *Cmbolc = nullptr;

    // Analog output
    QLabel *Label16 = nullptr, *Label18 = nullptr, *Label17 = nullptr, *Label19 = nullptr;
    std::array<QLineEdit *, 2> txtpl{};
    QPushButton *Command4 = nullptr;
    std::array<QPushButton *, 4> cmdwt{};

    // Special functions
    QPushButton *cmd_zero = nullptr;
    QPushButton *cmdreload = nullptr;
    QPushButton *Cmdft = nullptr;
    QPushButton *Cmdld = nullptr;

    // Menu commands of the frames: store, factory restore, reserved factory write
    QAction *facwrite = nullptr, *wgwrdefault = nullptr, *writelimit = nullptr;
};

// Where a changed line goes back into the address list.
enum class ListPlace {
    Sorted, // its sorted place (a new address)
    Kept,   // where it was (a new rate)
};

// What the settings frames use of the window that holds them: the controls of their own frames,
// the values and flags they read and set, the core's session, and the services of the window's
// guarded actions, boxes and address list. The window implements it
// (main_window/windowsettingshost.cpp); the frames know nothing else of it.
class SettingsHost
{
public:
    virtual ~SettingsHost() = default;

    virtual QWidget *widget() = 0; // parent of the frames' objects
    virtual const SettingsWidgets &widgets() = 0;

    // The transmitters the search found, by bus address; the address and baud changes edit
    // their rows.
    virtual TransTable &transmitters() = 0;
    // The reply time-out for the rate the port is set to (the session's follows it).
    virtual qint32 replyWait() const = 0;
    virtual void setReplyWait(qint32 milliseconds) = 0;
    // Decimal places of the selected transmitter, or UnknownDecPlaces.
    virtual qint16 decimalPlaces() const = 0;
    virtual void setDecimalPlaces(qint16 places) = 0;
    // Model of the selected transmitter.
    virtual QString selectedModel() const = 0;
    // False once something was written to a transmitter and not yet stored.
    virtual void setSettingsSaved(bool saved) = 0;
    // The selected transmitter's trims have not been read yet.
    virtual bool trimNeedsRead() const = 0;
    virtual void setTrimNeedsRead(bool needed) = 0;
    virtual void setReadBackState(ReadBackState state) = 0;

    // The core's view of the port; its reply time-out follows replyWait().
    virtual LinkSession &session() = 0;
    // The selected transmitter; nullopt when no bus address is selected.
    virtual std::optional<TransmitterClient> selectedTransmitter() = 0;
    // The selected transmitter's two-digit address as the address list holds it.
    virtual QString selectedAddress() const = 0;
    virtual bool programEnded() = 0;
    virtual void endProgram() = 0;

    // The address list: the selected line (-1 when none) and the bus address line `line`
    // stands for (0 for a line the list does not hold).
    virtual int selectedLine() const = 0;
    virtual int lineAddress(int line) const = 0;
    // Puts `text` for `address` into the address list in place of line `line`, selects it and
    // runs the selection, as the user's pick.
    virtual void relistLine(int line, const QString &text, int address, ListPlace place) = 0;

    // The live reading: the unit shown beside its pressures and the range boxes, and its timer.
    virtual void showUnit(const QString &unit) = 0;
    virtual void stopLiveReading() = 0;
    virtual void startLiveReading() = 0;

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

    // Searches the bus anew, as the search button does, with the status blink and the patrol
    // clock stopped first.
    virtual void searchBus() = 0;

    // A list position read from the transmitter counts as the list's click: told to the
    // window, and to every listener registered here (for as long as `context` lives).
    virtual void announceListClick(QComboBox *list) = 0;
    virtual void onListClick(QObject *context, std::function<void(QComboBox *)> listener) = 0;
};
