/*
 * Opens a window on a scripted port, brings up the bus monitor through a context-menu event, and
 * reads the monitor's model back as text. The port gets its replies and the message box its answer
 * before the send button is clicked, so one click runs a failed exchange, the retry and a good
 * one. The last part closes the monitor and sends again to show that the window works without it.
 */
#include "busmonitorwindow.h"
#include "form1.h"
#include "frame.h"
#include "testdoubles.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

// portprobe's bus monitor, opened from the port list's context menu and read back.
class TestPortprobeMonitor : public QObject
{
    Q_OBJECT
private slots:
    void portprobeMonitorShowsTestModeExchanges();
};

namespace
{
QStringList rowTexts(const BusMonitorModel &model, int row)
{
    QStringList cells;
    for (int c = BusMonitorModel::SinceRequest; c < BusMonitorModel::ColumnCount; ++c)
        cells << model.cell(row, c);
    return cells;
}

void clickOn(QWidget *control)
{
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}
} // namespace

void TestPortprobeMonitor::portprobeMonitorShowsTestModeExchanges()
{
    ScriptedPort port;
    RecordingBoxes boxes;
    Form1 window(port, boxes);
    window.installBusMonitor();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The port list's context menu: 通讯监视...
    auto *list = window.findChild<QComboBox *>(QStringLiteral("Cbo_com"));
    auto *item = window.findChild<QAction *>(QStringLiteral("busMonitorAction"));
    QVERIFY(list && item);
    QVERIFY(list->actions().contains(item));
    QCOMPARE(item->text(), QStringLiteral("通讯监视..."));
    // Queued before the event is sent, because an open menu may hold sendEvent until it closes;
    // the timer then clicks the item from inside that wait.
    QTimer::singleShot(0, [item] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, list->rect().center(),
                              list->mapToGlobal(list->rect().center()));
    QApplication::sendEvent(list, &request);
    QTRY_VERIFY(window.busMonitor() && window.busMonitor()->isVisible());
    BusMonitorModel &model = window.busMonitor()->model();

    // Test mode: the typed request framed and sent; a reply with a bad checksum first.
    window.findChild<QRadioButton *>(QStringLiteral("Opt_spacial"))->click();
    auto *send = window.findChild<QLineEdit *>(QStringLiteral("Txt_send"));
    send->setText(QStringLiteral("$03RP0"));
    port.reply("*03+1.20000\r");
    port.reply("*03+1.200" + checksumText("03+1.200") + "\r");
    boxes.answer(Retry);
    clickOn(window.findChild<QPushButton *>(QStringLiteral("Cmd_send")));
    // Request, bad reply, repeated request, good reply: the received rows are 1 and 3, with
    // attempt numbers 1 and 2.
    QTRY_COMPARE(model.rowCount(), 4);
    // mid(1) drops the SinceRequest cell, whose time differs from run to run.
    QCOMPARE(rowTexts(model, 1).mid(1),
             (QStringList{"接收", "03", "RP", "+1.200", "错误", "1", "校验错误 error3"}));
    QCOMPARE(rowTexts(model, 3).mid(1),
             (QStringList{"接收", "03", "RP", "+1.200", "正确", "2", "应答"}));
    QCOMPARE(model.cell(2, BusMonitorModel::Direction), QStringLiteral("发送"));

    // A QPointer turns null when its object is deleted, so the wait below proves that closing also
    // destroys the window.
    QPointer<BusMonitorWindow> closing = window.busMonitor();
    QVERIFY(closing->close());
    QTRY_VERIFY(!closing);
    port.reply("*03+1.200" + checksumText("03+1.200") + "\r");
    clickOn(window.findChild<QPushButton *>(QStringLiteral("Cmd_send"))); // no tap: no crash
    // Two writes from the first click with its retry, one from this click.
    QCOMPARE(port.written.size(), 3);
}

QTEST_MAIN(TestPortprobeMonitor)
#include "tst_portprobe_monitor.moc"
