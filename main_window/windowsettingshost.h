#pragma once

#include "settingshost.h"

class MainWindow;

// The settings frames' view of the main window: each service is one of the window's own.
class WindowSettingsHost : public SettingsHost
{
public:
    explicit WindowSettingsHost(MainWindow &window) : m_window(window) {}

    QWidget *widget() override;
    MainForm &ui() override;
    SharedState &state() override;
    LinkSession &session() override;
    std::optional<TransmitterClient> selectedTransmitter() override;
    QString selectedAddress() const override;
    bool programEnded() override;
    void endProgram() override;
    bool beginGuardedAction() override;
    void endGuardedAction() override;
    void releaseActionBusy() override;
    bool settingsWritable(WriteSource source) override;
    bool writeStopped(const Reply &reply) override;
    void refuseEntry(EntryRefusal refusal) override;
    void reportPortFault(const PortStatus &status) override;
    BoxButton message(const QString &text, BoxIcon icon, const QString &title, int buttons,
                      BoxButton defaultButton) override;
    void setPanelText(const QString &key, const QString &text) override;
    int addAddressListEntry(const QString &text, int address) override;
    void selectEntry(int index) override;
    void searchBus() override;
    void announceListClick(QComboBox *list) override;
    void onListClick(QObject *context, std::function<void(QComboBox *)> listener) override;

private:
    MainWindow &m_window;
};
