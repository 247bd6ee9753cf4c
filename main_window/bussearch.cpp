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
#include <QTimer>

int addAddressListEntry(QComboBox *list, const QString &text, int address)
{
    int i = 0;
    while (i < list->count() &&
           QString::compare(list->itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    list->insertItem(i, text, address);
    return i;
}

BusSearch::BusSearch(MainWindow &window) : w(window) {}

void BusSearch::stopClicked()
{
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
    if (!w.beginGuardedAction())
        return;
    SharedState &s = w.state();
    MainForm &ui = w.ui();

    s.TransTable.clear();
    ui.Timer1->stop();
    s.StopSearch = false;

    ui.cmd_zero->hide();
    for (QAction *a : {ui.wgwrdefault, ui.facwrite, ui.wgprint, ui.wgprintall})
        a->setEnabled(false);
    for (QGroupBox *f : {ui.Frmadbd, ui.frmcaiyang, ui.Frmanalog, ui.frmcontr, ui.frmspa,
                         ui.frm_dis1})
        f->hide();
    ui.cmsearch->hide();
    ui.cmdstop->setFocus();
    ui.wgkssearch->setEnabled(false);

    s.OnlineCount = 0;
    ResetMain();
    w.repaint();

    w.PostStatus(QStringLiteral("正在搜索中..."), false);
    ui.Comboad->setEnabled(false);

    const ScanResult result = ScanBus(ui.wgkssearch->isChecked());
    if (w.programExit().ended())
        return;
    if (w.closing())
        return; // the window is going away: select nothing, start nothing

    if (result.code == ScanResult::Stopped) {
        ui.cmsearch->show();
        s.StopSearch = false;
    } else if (result.code == ScanResult::BadKeyInfo) {
        w.message(result.text, BoxIcon::Information, QStringLiteral("错误信息"), Ok);
        w.programExit().endNow();
        return;
    }
    finish();
}

void BusSearch::finish()
{
    SharedState &s = w.state();
    MainForm &ui = w.ui();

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
    if (w.programExit().ended())
        return;
    if (!ui.Timer2->isActive())
        ui.Timer2->start();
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
    SerialLink &port = w.port();
    ScanResult result;

    for (const SearchPass &pass : searchPasses(fast)) {
        port.setSettings(pass.portSettings);
        s.WaitTime = pass.waitTime;
        if (!w.openPort())
            return {ScanResult::PortFailed, {}, {}};
        for (int a = TransTable::FirstRow; a <= TransTable::LastRow; ++a) {
            const QString A = twoDigits(a);
            // The one place per address where clicks (the stop button) are handled.
            QCoreApplication::processEvents();
            if (s.StopSearch || w.programExit().ended()) {
                port.close();
                return {ScanResult::Stopped, {}, {}};
            }
            w.setPanelText(QStringLiteral("bps"),
                           QStringLiteral("波特率：") + QString::number(pass.baud));
            w.setPanelText(QStringLiteral("address"), QStringLiteral("地址：") + A);

            s.RequestText = request(A, QStringLiteral("AD"));
            s.ReplyText = w.link().SendCommand(s.RequestText, s.WaitTime);
            if (!answersAddress(s.ReplyText, A))
                continue;

            ++s.OnlineCount;
            w.setPanelText(QStringLiteral("num"),
                           QStringLiteral("在线变送器：") + QString::number(s.OnlineCount));

            if (s.TransTable.occupied(a)) {
                port.close();
                w.message(QStringLiteral("地址重复"), BoxIcon::Critical,
                          QStringLiteral("错误信息"), Ok);
                return {ScanResult::Done, {}, {}};
            }
            if (!readTransmitter(a, s.ReplyText, pass, result)) {
                port.close();
                return result;
            }
        }
        port.close();
    }
    return {ScanResult::Done, {}, {}};
}

bool BusSearch::readTransmitter(int a, const QString &answer, const SearchPass &pass,
                                ScanResult &result)
{
    SharedState &s = w.state();
    ::TransTable &t = s.TransTable;
    const QString A = twoDigits(a);
    auto ask = [&](const char *code) {
        s.RequestText = request(A, QString::fromLatin1(code));
        s.ReplyText = w.link().SendCommand(s.RequestText, s.WaitTime);
        return s.ReplyText;
    };
    auto ended = [&] {
        if (!w.programExit().ended())
            return false;
        result = {ScanResult::Stopped, {}, {}};
        return true;
    };

    t.cell(Addr, a) = answer.left(2);
    w.setSelectedAddress(answer.left(2));
    t.cell(Baud, a) = QString::number(pass.baud);

    const QString typeWord = ask("TY");
    if (ended())
        return false;
    if (isBadTypeWord(typeWord)) {
        result = {ScanResult::BadKeyInfo,
                  QStringLiteral("变送器有一关键信息不正确，无法进行下一步的操作！"), {}};
        return false;
    }
    const TypeWord type = decodeTypeWord(typeWord);
    t.cell(Model, a) = type.model;
    t.cell(PressureKind, a) = type.pressureKind;
    t.cell(Signal, a) = type.signal;
    t.cell(Channels, a) = QString::number(type.channels);

    t.cell(Ident, a) = ask("ID");
    if (ended())
        return false;

    // A range that did not arrive as a number stays empty rather than becoming 0.
    const auto range = parseSingle(ask("DH"));
    if (ended())
        return false;
    t.cell(Range, a) = range ? shortestSingle(*range) : QString();

    t.cell(Unit, a) = unitText(ask("UT"));
    if (ended())
        return false;

    t.cell(Version, a) = ask("VR");
    if (ended())
        return false;

    // Decimal places must be a whole number; anything else leaves the field empty and the
    // plain layout, and keeps DecPlaces as it was.
    const QString dp = ask("DP");
    if (ended())
        return false;
    const auto places = parseDecimal(dp);
    if (places && *places >= 0 && *places < 100 && *places == static_cast<int>(*places)) {
        t.cell(Decimals, a) = dp;
        s.DecPlaces = static_cast<qint16>(*places);
        t.cell(NumLayout, a) = numberLayoutFor(static_cast<int>(*places));
    } else {
        t.cell(Decimals, a).clear();
        t.cell(NumLayout, a) = numberLayoutFor(-1);
    }

    addAddressListEntry(w.ui().Comboad, searchListLine(t, a), a);
    return true;
}
