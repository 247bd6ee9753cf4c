/*
 * Offers the main window to the settings frames as a SettingsHost, so that the frames depend on
 * that interface and not on the window. Besides the reference to the window, the object keeps only
 * the bundle of controls; values such as the reply wait or the decimal places stay in the window's
 * state and are fetched for each call. It must not be used after the window is destroyed.
 */
#pragma once

#include "settingshost.h"

// Declared by name only, which keeps the window's full header out of each file that includes this
// one.
class MainWindow;

// The settings frames' view of the main window: each service is one of the window's own.
class WindowSettingsHost : public SettingsHost
{
public:
    explicit WindowSettingsHost(MainWindow &window);

    QWidget *widget() override;
    const SettingsWidgets &widgets() override;
    TransTable &transmitters() override;
    qint32 replyWait() const override;
    void setReplyWait(qint32 milliseconds) override;
    qint16 decimalPlaces() const override;
    void setDecimalPlaces(qint16 places) override;
    QString selectedModel() const override;
    void setSettingsSaved(bool saved) override;
    bool trimNeedsRead() const override;
    void setTrimNeedsRead(bool needed) override;
    void setReadBackState(ReadBackState state) override;
    LinkSession &session() override;
    std::optional<TransmitterClient> selectedTransmitter() override;
    QString selectedAddress() const override;
    bool programEnded() override;
    void endProgram() override;
    int selectedLine() const override;
    int lineAddress(int line) const override;
    void relistLine(int line, const QString &text, int address, ListPlace place) override;
    void showUnit(const QString &unit) override;
    void stopLiveReading() override;
    void startLiveReading() override;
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
    void searchBus() override;
    void announceListClick(QComboBox *list) override;
    void onListClick(QObject *context, std::function<void(QComboBox *)> listener) override;

private:
    MainWindow &m_window;
    // Set up in the constructor and returned by reference from widgets(), so callers must not keep
    // that reference longer than this object.
    SettingsWidgets m_widgets;
};
