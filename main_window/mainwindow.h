#pragma once

#include "appsettings.h"
#include "audittrail.h"
#include "boxfailureprompt.h"
#include "busconnection.h"
#include "linksession.h"
#include "mainform.h"
#include "sharedstate.h"
#include "transmitterclient.h"

#include <QComboBox> // listClicked carries a QComboBox*: the full type registers it
#include <QMainWindow>

#include <memory>
#include <optional>

class BusSearch;
class CalibrationHost;
class PatrolHost;
class PortMenuHost;
class ReadBack;
class Selection;
class SettingsHost;
class TestWindowHost;

// The main window of dialtrace: its form, shared state, the serial port and the transaction
// routines. Subsystem actions are small classes that hold a reference to it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(SerialLink &port, MessageSink &boxes, ProgramExit &exit, const AppSettings &settings,
               QWidget *parent = nullptr);
    // The same on a pacer of the caller's: tests run the window's pauses on their own time.
    MainWindow(SerialLink &port, MessageSink &boxes, ProgramExit &exit, const AppSettings &settings,
               Pacer &pacer, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window's load: start-up in its fixed order (port test of COM1, lists, blink timer).
    void load();

    MainForm &ui() { return m_ui; }
    SharedState &state() { return m_state; }
    SerialLink &port() { return m_bus.link(); }
    MessageSink &boxes() { return m_boxes; }
    ProgramExit &programExit() { return m_exit; }
    const AppSettings &settings() const { return m_settings; }

    // The selected transmitter's two-digit address, held as the tag of Comboad.
    QString SelectedAddress() const;
    void setSelectedAddress(const QString &address);

    // Guarded-action protocol: does nothing and returns false while ActionBusy is set;
    // otherwise sets it. stopPolling is for actions that talk to a transmitter: they switch
    // the live reading off and are also refused while a transaction's prompt is open.
    bool beginGuardedAction(bool stopPolling = true);
    // The normal end: the live reading on again where asked, and the 500 ms hold-off.
    void endGuardedAction(bool restartPolling = true);
    // An action that ends early without sending anything frees the flag at once.
    void releaseActionBusy();

    // Opens the port for an action. A port that cannot be opened, or that is open already
    // (another action holds it), is reported and the action should end; returns false then.
    bool openPort();
    // Another action holds the port, or a request (or its prompt) is under way.
    bool portInUse() const { return m_bus.session().inUse(); }
    // The box for a port that cannot be opened or set up.
    void reportPortFault(int portNumber, const PortStatus &status);

    // The core's view of the port and the transaction; its reply time-out follows WaitTime.
    LinkSession &session();
    // The trail every change made from this window is recorded in.
    AuditTrail &auditTrail() { return m_audit; }
    // The selected transmitter, for the settings frames' writes.
    std::optional<TransmitterClient> selectedTransmitter();
    // The write actions of the settings frames may go ahead: false while the selection's
    // read-back runs, and for writes of read-back boxes after it stopped short (both said).
    bool settingsWritable(WriteSource source = WriteSource::ReadBackBoxes);
    // After a write through the core: true when the action is over, the program having ended
    // or the port having failed to open (reported, and the action ended).
    bool writeStopped(const Reply &reply);
    // Refuses a value with its message under the title "非法输入".
    void refuseEntry(EntryRefusal refusal);

    void PostStatus(const QString &message, bool blink);
    QLabel *panel(const QString &key) const;
    void setPanelText(const QString &key, const QString &text);

    // Port selection for menu index 0 … 3 (COM1 … COM4).
    void selectPort(int index);

    // The search button's click; the factory restore calls it too.
    void searchClicked();
    // Selects entry `index` of Comboad and runs the selection (layout, read-back, polling), as
    // when the user picks that entry.
    void selectEntry(int index);
    // Reads the selected transmitter's settings into the settings frames (refresh button).
    void readBack();

    BusSearch &busSearch() { return *m_search; }
    Selection &selection() { return *m_selection; }
    ReadBack &parameterReadBack() { return *m_readBack; }
    // The window as the service test window sees it.
    TestWindowHost &testWindowHost() { return *m_testWindowHost; }
    // The window as dialtrace's port settings see it.
    PortMenuHost &portMenuHost() { return *m_portMenuHost; }
    // The window as the patrol sees it: wherever the window is at hand, so is that view (the
    // channel dialog is built on either).
    PatrolHost &patrolHost() { return *m_patrolHost; }
    operator PatrolHost &() { return *m_patrolHost; }

    // True once the window has accepted to close: a running search gives up and starts
    // nothing more.
    bool closing() const { return m_closing; }

    // A message box of this window (title defaults to the program's title).
    BoxButton message(const QString &text, BoxIcon icon = BoxIcon::None,
                      const QString &title = QStringLiteral("dialtrace"), int buttons = Ok,
                      BoxButton defaultButton = NoButton);

    // The executable's folder, or the user's data folder where that is not writable.
    QString programFolder() const;
    QString helpFile() const { return m_helpFile; }
    QString accessCode() const { return m_accessCode; }
    // The port as the audit trail and calibration records name it ("COM1 /dev/ttyUSB0").
    QString portLabel() const;

signals:
    // The read-back has set the position of Cmbolc or Cmboxs from the transmitter's reply:
    // the list's click. Emitted after QComboBox::setCurrentIndex, also when the position did
    // not change (currentIndexChanged stays silent then); a reply that names no position
    // sets the index to -1 and emits nothing. A click handler that reads currentIndex() can
    // hang on currentIndexChanged, this signal, or both.
    void listClicked(QComboBox *list);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void blinkStep();
    void installAuditTrail();

    MainForm m_ui;
    SharedState m_state;
    MessageSink &m_boxes;
    ProgramExit &m_exit;
    AppSettings m_settings;
    Pacer m_systemPacer;
    BoxFailurePrompt m_prompt{m_boxes};
    BusConnection m_bus;
    AuditTrail m_audit{m_settings.auditFile, m_settings.auditRequired, QStringLiteral("dialtrace")};
    QString m_blinkText; // the wizard panel's stored blink text
    QString m_helpFile;
    QString m_accessCode;
    bool m_closing = false;
    std::unique_ptr<SettingsHost> m_settingsHost; // the settings frames' view of the window
    std::unique_ptr<QObject> m_settingsFrames;    // their objects, gone before the view
    std::unique_ptr<PatrolHost> m_patrolHost;     // the patrol's view of the window
    std::unique_ptr<QObject> m_patrolObjects;     // its objects, gone before the view
    std::unique_ptr<BusSearch> m_search;
    std::unique_ptr<Selection> m_selection;
    std::unique_ptr<ReadBack> m_readBack;
    std::unique_ptr<TestWindowHost> m_testWindowHost;
    std::unique_ptr<PortMenuHost> m_portMenuHost;
    std::unique_ptr<CalibrationHost> m_calibrationHost; // the calibration windows' view
};
