/*
 * Connects the settings frames with the main window. The constructor gathers the controls the
 * frames work on; values such as the reply wait, the decimal places and the read-back state are
 * read from and written to the window's shared state, so no second copy can drift apart from it.
 * Guarded actions, write checks and messages are passed on to the window, while changes to the
 * address list, the unit labels and the timers are made here on the form itself.
 */
#include "windowsettingshost.h"

#include "bussearch.h"
#include "mainwindow.h"

#include <QLabel>
#include <QTimer>

WindowSettingsHost::WindowSettingsHost(MainWindow &window) : m_window(window)
{
    // Copied once, so the window must have created these controls before it creates this object.
    const MainForm &ui = window.ui();
    SettingsWidgets &w = m_widgets;
    w.txtad = ui.txtad;
    w.setadco = ui.setadco;
    w.Command2 = ui.Command2;
    w.txtbd = ui.txtbd;
    w.setbdco = ui.setbdco;
    w.Command3 = ui.Command3;
    w.frmcontr = ui.frmcontr;
    w.limitval = ui.limitval;
    w.pubval = ui.pubval;
    w.Cmboxs = ui.Cmboxs;
    w.Command5 = ui.Command5;
    w.Cmbolc = ui.Cmbolc;
    w.Label16 = ui.Label16;
    w.Label18 = ui.Label18;
    w.Label17 = ui.Label17;
    w.Label19 = ui.Label19;
    w.txtpl = ui.txtpl;
    w.Command4 = ui.Command4;
    w.cmdwt = ui.cmdwt;
    w.cmd_zero = ui.cmd_zero;
    w.cmdreload = ui.cmdreload;
    w.Cmdft = ui.Cmdft;
    w.Cmdld = ui.Cmdld;
    w.facwrite = ui.facwrite;
    w.wgwrdefault = ui.wgwrdefault;
    w.writelimit = ui.writelimit;
}

QWidget *WindowSettingsHost::widget()
{
    return &m_window;
}

const SettingsWidgets &WindowSettingsHost::widgets()
{
    return m_widgets;
}

// A writable reference into the window's state: a change made through it is seen by everyone else
// who reads that table.
TransTable &WindowSettingsHost::transmitters()
{
    return m_window.state().TransTable;
}

qint32 WindowSettingsHost::replyWait() const
{
    return m_window.state().WaitTime;
}

void WindowSettingsHost::setReplyWait(qint32 milliseconds)
{
    m_window.state().WaitTime = milliseconds;
}

qint16 WindowSettingsHost::decimalPlaces() const
{
    return m_window.state().DecPlaces;
}

void WindowSettingsHost::setDecimalPlaces(qint16 places)
{
    m_window.state().DecPlaces = places;
}

QString WindowSettingsHost::selectedModel() const
{
    return m_window.state().CurModel;
}

void WindowSettingsHost::setSettingsSaved(bool saved)
{
    m_window.state().SettingsSaved = saved;
}

bool WindowSettingsHost::trimNeedsRead() const
{
    return m_window.state().TrimNeedsRead;
}

void WindowSettingsHost::setTrimNeedsRead(bool needed)
{
    m_window.state().TrimNeedsRead = needed;
}

void WindowSettingsHost::setReadBackState(ReadBackState state)
{
    m_window.state().ReadBack = state;
}

LinkSession &WindowSettingsHost::session()
{
    return m_window.session();
}

std::optional<TransmitterClient> WindowSettingsHost::selectedTransmitter()
{
    return m_window.selectedTransmitter();
}

QString WindowSettingsHost::selectedAddress() const
{
    return m_window.SelectedAddress();
}

bool WindowSettingsHost::programEnded()
{
    return m_window.programExit().ended();
}

void WindowSettingsHost::endProgram()
{
    m_window.programExit().endNow();
}

// The position in the address list, or -1 when nothing is selected; lineAddress() turns a position
// into the address stored with it.
int WindowSettingsHost::selectedLine() const
{
    return m_window.ui().Comboad->currentIndex();
}

int WindowSettingsHost::lineAddress(int line) const
{
    return m_window.ui().Comboad->itemData(line).toInt();
}

void WindowSettingsHost::relistLine(int line, const QString &text, int address, ListPlace place)
{
    QComboBox *list = m_window.ui().Comboad;
    list->removeItem(line);
    int index = line;
    if (place == ListPlace::Sorted)
        index = ::addAddressListEntry(list, text, address);
    else
        list->insertItem(line, text, address);
    list->setCurrentIndex(index);
    // Called in addition to setCurrentIndex(), so the window handles the selection even if the
    // index is the same as before.
    m_window.selectEntry(index);
}

// Keeps the five unit labels alike: the first takes the new text and the other four copy it from
// there.
void WindowSettingsHost::showUnit(const QString &unit)
{
    const MainForm &ui = m_window.ui();
    ui.lbl_unit[0]->setText(unit);
    for (int i = 1; i <= 4; ++i)
        ui.lbl_unit[i]->setText(ui.lbl_unit[0]->text());
}

void WindowSettingsHost::stopLiveReading()
{
    m_window.ui().Timer1->stop();
}

void WindowSettingsHost::startLiveReading()
{
    m_window.ui().Timer1->start();
}

bool WindowSettingsHost::beginGuardedAction()
{
    return m_window.beginGuardedAction();
}

void WindowSettingsHost::endGuardedAction()
{
    m_window.endGuardedAction();
}

void WindowSettingsHost::releaseActionBusy()
{
    m_window.releaseActionBusy();
}

bool WindowSettingsHost::settingsWritable(WriteSource source)
{
    return m_window.settingsWritable(source);
}

bool WindowSettingsHost::writeStopped(const Reply &reply)
{
    return m_window.writeStopped(reply);
}

void WindowSettingsHost::refuseEntry(EntryRefusal refusal)
{
    m_window.refuseEntry(refusal);
}

// The caller knows only the status; the port number is added here from the window's own port.
void WindowSettingsHost::reportPortFault(const PortStatus &status)
{
    m_window.reportPortFault(m_window.port().commPort(), status);
}

BoxButton WindowSettingsHost::message(const QString &text, BoxIcon icon, const QString &title,
                                      int buttons, BoxButton defaultButton)
{
    return m_window.message(text, icon, title, buttons, defaultButton);
}

void WindowSettingsHost::setPanelText(const QString &key, const QString &text)
{
    m_window.setPanelText(key, text);
}

// Timer2 and Timer3 are stopped before the search starts, so neither fires during it; Timer1 is
// not touched here.
void WindowSettingsHost::searchBus()
{
    m_window.ui().Timer2->stop();
    m_window.ui().Timer3->stop();
    m_window.searchClicked();
}

// Sends the window's own signal, which reaches the listeners registered through onListClick();
// those living in the same thread run before this returns.
void WindowSettingsHost::announceListClick(QComboBox *list)
{
    emit m_window.listClicked(list);
}

// The connection belongs to the context object as well: once that is destroyed, the listener is no
// longer called, so whatever the listener captures should live at least as long as the context.
void WindowSettingsHost::onListClick(QObject *context, std::function<void(QComboBox *)> listener)
{
    QObject::connect(&m_window, &MainWindow::listClicked, context, std::move(listener));
}
