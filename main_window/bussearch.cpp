/*
 * Runs the main window's search for transmitters, from the button click to the filled address
 * list. searchClicked takes the guarded action, puts the window in its searching state and calls
 * ScanBus, which drives a BusScanner through callbacks that fill the transmitter table, the list
 * and the status panels. Stopping goes through the shared StopSearch flag, set by stopClicked and
 * read by the scan's stopRequested callback. A completed or stopped scan goes on to finish, which
 * selects the first entry and makes the controls usable again; a failed port, a closing window or
 * an ended program returns before that.
 */
#include "bussearch.h"

#include "commandset.h"
#include "mainwindow.h"
#include "numberformat.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>

int addAddressListEntry(QComboBox *list, const QString &text, int address)
{
    int i = 0;
    // Relies on the list being in order already. Equal texts compare as 0 and are passed over, so
    // a new line lands after its equals: "02" added to "01" and "03" gets index 1, and an empty
    // list gives 0.
    while (i < list->count() && QString::compare(list->itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    list->insertItem(i, text, address);
    return i;
}

BusSearch::BusSearch(MainWindow &window) : w(window) {}

void BusSearch::stopClicked()
{
    // During a search this click is delivered from inside stopRequested, with the scan still on
    // the stack, so it only raises the flag and leaves the ending to the scan.
    w.state().StopSearch = true;
    w.ui().cmsearch->show();
    w.ui().cmsearch->setFocus();
}

void BusSearch::ResetMain()
{
    MainForm &ui = w.ui();
    ui.Timer1->stop();
    ui.Comboad->clear();
    for (QLabel *l : {ui.lbl_press[0], ui.lbl_press[1], ui.lbl_temp[0], ui.lbl_temp[1]})
        l->clear();
    w.setPanelText(QStringLiteral("num"), QStringLiteral("在线变送器：0"));
    w.setPanelText(QStringLiteral("bps"), QStringLiteral("波特率："));
    w.setPanelText(QStringLiteral("address"), QStringLiteral("地址："));
    ui.wgwrdefault->setEnabled(false);
}

void BusSearch::searchClicked()
{
    // Once the guard is granted, a path that leaves the window in use has to release it with
    // endGuardedAction, or later guarded actions stay locked out.
    if (!w.beginGuardedAction()) return;
    SharedState &s = w.state();
    MainForm &ui = w.ui();

    s.TransTable.clear();
    ui.Timer1->stop();
    // Cleared before the scan, since a flag left over from an earlier stop click would end it at
    // its first question.
    s.StopSearch = false;

    ui.cmd_zero->hide();
    for (QAction *a : {ui.wgwrdefault, ui.facwrite, ui.wgprint, ui.wgprintall})
        a->setEnabled(false);
    for (QGroupBox *f :
         {ui.Frmadbd, ui.frmcaiyang, ui.Frmanalog, ui.frmcontr, ui.frmspa, ui.frm_dis1})
        f->hide();
    ui.cmsearch->hide();
    ui.cmdstop->setFocus();
    ui.wgkssearch->setEnabled(false);

    s.OnlineCount = 0;
    ResetMain();
    // Paints at once, because control does not return to the event loop until the scan is over.
    w.repaint();

    w.PostStatus(QStringLiteral("正在搜索中..."), false);
    ui.Comboad->setEnabled(false);

    const ScanResult result = ScanBus(ui.wgkssearch->isChecked());
    if (result.code == ScanResult::Ended) return;
    if (w.closing()) return; // the window is going away: select nothing, start nothing

    if (result.code == ScanResult::PortFailed) {
        // The port's message has been shown; the bus was not searched to its end, so nothing
        // is reported as found or missing and the search can be started again.
        w.setPanelText(QStringLiteral("bps"), QStringLiteral("波特率："));
        w.setPanelText(QStringLiteral("address"), QStringLiteral("地址："));
        w.PostStatus(QStringLiteral("请铵搜索键查找在线的变送器！"), true);
        w.endGuardedAction(false);
        ui.cmsearch->show();
        ui.wgkssearch->setEnabled(true);
        return;
    }
    if (result.code == ScanResult::Stopped) {
        // A stopped scan carries on to finish like a complete one, so the transmitters found so
        // far stay listed and usable.
        ui.cmsearch->show();
        s.StopSearch = false;
    } else if (result.code == ScanResult::BadKeyInfo) {
        w.message(result.text, BoxIcon::Information, QStringLiteral("错误信息"), Ok);
        w.programExit().endNow();
        // Needed when endNow comes back, as an exit double does; finish would otherwise report the
        // search as completed.
        return;
    }
    finish();
}

void BusSearch::finish()
{
    SharedState &s = w.state();
    MainForm &ui = w.ui();

    // Also reached when the search was stopped before its first find. The port menu is left alone
    // here, so another port can still be chosen.
    if (ui.Comboad->count() == 0) {
        w.setPanelText(QStringLiteral("bps"), QStringLiteral("波特率："));
        w.setPanelText(QStringLiteral("address"), QStringLiteral("地址："));
        w.PostStatus(QStringLiteral("没有找到任何变送器！"), true);
        w.endGuardedAction(false);
        ui.cmsearch->show();
        ui.wgkssearch->setEnabled(true);
        return;
    }

    w.PostStatus(QStringLiteral("搜索已完成！找到") + QString::number(s.OnlineCount) +
                     QStringLiteral("个变送器！"),
                 false);
    w.selectEntry(0);
    // The program may have ended during the selection, so this is asked before Timer2 starts and
    // the controls come back.
    if (w.programExit().ended()) return;
    if (!ui.Timer2->isActive()) ui.Timer2->start();
    ui.cmd_zero->show();
    // The port can be changed only until the first search that found transmitters.
    ui.wgselectcom->setEnabled(false);
    ui.wgselectcom->menuAction()->setEnabled(false);
    for (QAction *a : {ui.wgwrdefault, ui.wgsavefile, ui.wgkssearch, ui.facwrite, ui.wgprintall})
        a->setEnabled(true);
    ui.Comboad->setEnabled(true);
    for (QGroupBox *f : {ui.Frmadbd, ui.frmcaiyang, ui.Frmanalog, ui.frmspa})
        f->show();
    ui.cmsearch->show();
    w.endGuardedAction(false); // the selection has started the live reading itself
}

ScanResult BusSearch::ScanBus(bool fast)
{
    SharedState &s = w.state();
    if (w.port().lineSettingsFixed())
        w.PostStatus(QStringLiteral("正在搜索中...（网络端口的速率由串口服务器固定，只搜索一遍）"),
                     false);
    // The callbacks capture s by reference, which binds to the window's state and not to a local
    // copy; what they write is what searchClicked and finish read.
    ScanObserver observer;
    observer.stopRequested = [&s] {
        // The one place per address where clicks (the stop button) are handled.
        QCoreApplication::processEvents();
        return s.StopSearch;
    };
    observer.probing = [this, &s](const SearchPass &pass, BusAddress address) {
        s.WaitTime = pass.waitTime;
        w.setPanelText(QStringLiteral("bps"),
                       QStringLiteral("波特率：") + QString::number(pass.baud));
        w.setPanelText(QStringLiteral("address"), QStringLiteral("地址：") + address.text());
    };
    observer.answered = [this, &s](BusAddress, int) {
        // Counts one for each call, and finish reports this total. The list lines are added
        // separately, in found.
        ++s.OnlineCount;
        w.setPanelText(QStringLiteral("num"),
                       QStringLiteral("在线变送器：") + QString::number(s.OnlineCount));
    };
    observer.found = [this, &s](const FoundTransmitter &found) {
        // The row must be stored first: the decimal places and the list line below are both read
        // back from the table.
        putTransmitter(s.TransTable, found);
        const int a = found.address.number();
        w.setSelectedAddress(found.address.text());
        // The test is for presence, not value, so 0 places is taken over as well. When the cell
        // yields no number, DecPlaces keeps its former value.
        if (const std::optional<int> places = decimalPlaces(s.TransTable.cell(Decimals, a)))
            s.DecPlaces = static_cast<qint16>(*places);
        addAddressListEntry(w.ui().Comboad, searchListLine(s.TransTable, a), a);
    };
    // A probe's panels are painted while it waits for its reply, not before the next probe
    // goes out: the time-out runs anyway. Only layout and paint requests are delivered there.
    Transaction &transaction = w.session().transaction();
    transaction.setWhileWaiting([this] {
        QCoreApplication::sendPostedEvents(w.ui().StatusBar1, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
    });
    // The transaction belongs to the session and outlives this call, so the guard removes the hook
    // on whichever path the function is left.
    const auto unhook = qScopeGuard([&transaction] { transaction.setWhileWaiting({}); });
    BusScanner scanner(w.session(), std::move(observer));
    const ScanResult result = scanner.scan(fast);
    switch (result.code) {
    case ScanResult::DuplicateAddress:
        w.message(QStringLiteral("地址重复"), BoxIcon::Critical, QStringLiteral("错误信息"), Ok);
        // The user has just been told, so the duplicate is passed on as Done: searchClicked then
        // runs finish with whatever was listed up to that point.
        return {ScanResult::Done, {}, {}};
    case ScanResult::PortFailed:
        w.reportPortFault(w.port().commPort(), result.port);
        break;
    case ScanResult::Done:
    case ScanResult::Stopped:
    case ScanResult::BadKeyInfo:
    case ScanResult::Ended:
        break;
    }
    return result;
}
