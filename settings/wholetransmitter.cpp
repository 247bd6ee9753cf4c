/*
 * Turns the buttons and menu commands for the whole transmitter into guarded actions on the
 * selected one. Each command first takes beginGuardedAction, asks the user where a question
 * belongs, sends through TransmitterClient and then closes the action. Except in the factory
 * restore, writeStopped judges a reply before anything else uses it. The restore judges its reply
 * itself, because a bus search has to follow it.
 */
#include "wholetransmitter.h"

#include "settingshost.h"

#include <QAction>
#include <QPushButton>

// The host is kept by reference and must outlive this object. The controls are looked up once, so
// they must exist by now.
WholeTransmitter::WholeTransmitter(SettingsHost &host, QObject *parent) : QObject(parent), w(host)
{
    setObjectName(QStringLiteral("wholeTransmitter"));
    const SettingsWidgets &ui = w.widgets();
    connect(ui.cmd_zero, &QPushButton::clicked, this, &WholeTransmitter::zero);
    connect(ui.Cmdft, &QPushButton::clicked, this, &WholeTransmitter::store);
    connect(ui.facwrite, &QAction::triggered, this, &WholeTransmitter::store);
    connect(ui.Cmdld, &QPushButton::clicked, this, &WholeTransmitter::factoryRestore);
    connect(ui.wgwrdefault, &QAction::triggered, this, &WholeTransmitter::factoryRestore);
    connect(ui.writelimit, &QAction::triggered, this, &WholeTransmitter::reservedWrite);
}

Reply WholeTransmitter::exchange(Reply (TransmitterClient::*operation)())
{
    std::optional<TransmitterClient> transmitter = w.selectedTransmitter();
    if (!transmitter) return {}; // no bus address selected: given up, nothing sent
    return ((*transmitter).*operation)();
}

// Call it only inside a begun guarded action, since a refusal releases that action. Anything but
// Ok counts as Cancel, and the caller must then return without closing the action again.
bool WholeTransmitter::confirmed(const QString &question)
{
    if (w.message(question, BoxIcon::Warning, QStringLiteral("dialtrace"), Ok | Cancel, Ok) == Ok)
        return true;
    w.releaseActionBusy(); // the live reading stays stopped
    return false;
}

void WholeTransmitter::zero()
{
    if (!w.beginGuardedAction()) return;
    // The transmitter settles for a second after "SZ", the window handling events meanwhile:
    // the change is marked before that second, so a close request in it still asks.
    std::optional<TransmitterClient> transmitter = w.selectedTransmitter();
    const Reply reply = transmitter ? transmitter->zero([this](const QString &, const Reply &) {
        w.setSettingsSaved(false);
    })
                                    : Reply{};
    // When this is true the action is already over, so endGuardedAction must not run after it.
    if (w.writeStopped(reply)) return;
    w.setSettingsSaved(false);
    w.endGuardedAction();
}

void WholeTransmitter::store()
{
    if (!w.beginGuardedAction()) return;
    if (!confirmed(QStringLiteral("您确认要将现已设定的参数保存到变送器吗？"))) return;
    const Reply reply = exchange(&TransmitterClient::store);
    if (w.writeStopped(reply)) return;
    // Only an exact OK marks the settings as stored; another text or an empty reply leaves the
    // mark as it was.
    if (reply.textOrEmpty() == QLatin1String("OK")) {
        w.message(QStringLiteral("已成功写入！"));
        w.setSettingsSaved(true);
    } else {
        w.message(QStringLiteral("写入发生错误，请重试！"));
    }
    w.endGuardedAction();
}

// writeStopped is not used here: it would end the action on a port fault, while the search must
// still run.
void WholeTransmitter::factoryRestore()
{
    if (!w.beginGuardedAction()) return;
    if (!confirmed(QStringLiteral("您确认要将变送器恢复到出厂时的状态吗？"))) return;
    const Reply reply = exchange(&TransmitterClient::restoreFactory);
    if (reply.ended() || w.programEnded()) return;
    if (reply.status == Reply::Status::Refused) { // nothing sent: no search either
        w.endGuardedAction();
        return;
    }
    // The search follows whatever the reply; a port that could not be opened is said first.
    if (reply.status == Reply::Status::PortFault && !reply.port.ok())
        w.reportPortFault(reply.port);
    else if (reply.textOrEmpty() == QLatin1String("OK"))
        w.message(QStringLiteral("已经成功恢复工厂参数！确认后将重新进行搜索。"));
    w.releaseActionBusy();
    w.searchBus();
}

// Two exchanges in a fixed order, the factory area first and the store second. A first answer
// other than OK shows no message but does not hold back the second; only writeStopped does.
void WholeTransmitter::reservedWrite()
{
    if (!w.beginGuardedAction()) return;
    const Reply factory = exchange(&TransmitterClient::writeFactoryArea);
    if (w.writeStopped(factory)) return;
    if (factory.textOrEmpty() == QLatin1String("OK"))
        w.message(QStringLiteral("已经成功写入工厂区！"));
    const Reply working = exchange(&TransmitterClient::store);
    if (w.writeStopped(working)) return;
    if (working.textOrEmpty() == QLatin1String("OK"))
        w.message(QStringLiteral("已成功写入工作区！"));
    w.endGuardedAction();
}
