#include "windowsettingshost.h"

#include "bussearch.h"
#include "mainwindow.h"

QWidget *WindowSettingsHost::widget()
{
    return &m_window;
}

MainForm &WindowSettingsHost::ui()
{
    return m_window.ui();
}

SharedState &WindowSettingsHost::state()
{
    return m_window.state();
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

int WindowSettingsHost::addAddressListEntry(const QString &text, int address)
{
    return ::addAddressListEntry(m_window.ui().Comboad, text, address);
}

void WindowSettingsHost::selectEntry(int index)
{
    m_window.selectEntry(index);
}

void WindowSettingsHost::searchBus()
{
    m_window.searchClicked();
}

void WindowSettingsHost::announceListClick(QComboBox *list)
{
    emit m_window.listClicked(list);
}

void WindowSettingsHost::onListClick(QObject *context, std::function<void(QComboBox *)> listener)
{
    QObject::connect(&m_window, &MainWindow::listClicked, context, std::move(listener));
}
