// portprobe's port settings: reached from the port list's context menu, saved to its own file,
// with the window's layout unchanged.
#include "form1.h"
#include "probeports.h"
#include "routingseriallink.h"
#include "testdoubles.h"
#include "tst_portsettings_helpers.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

using namespace PortSettingsTest;

class TestProbePortSettings : public QObject
{
    Q_OBJECT
private slots:
    void portprobeOpensTheDialogFromItsPortList();
};

void TestProbePortSettings::portprobeOpensTheDialogFromItsPortList()
{
    QTemporaryDir dir;
    QSettings file(dir.filePath("portprobe.conf"), QSettings::IniFormat);
    QStringList mapping{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
    RoutingSerialLink port([&mapping](int n) { return mapping.value(n - 1); });
    RecordingBoxes boxes;
    Form1 form(port, boxes);
    auto *list = form.findChild<QComboBox *>("Cbo_com");
    const QRect listPlace = list->geometry();
    const QSize formSize = form.size();
    installProbePortSettings(form, boxes, file, mapping);
    form.show();
    QCOMPARE(list->geometry(), listPlace); // the window's layout stays as it is
    QCOMPARE(form.size(), formSize);

    // Right-click on the port list, pick the item with the keyboard, then fill the dialog.
    QTimer::singleShot(0, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QString("端口设置..."));
        onModal([](QWidget *dialog) { typeAndAccept(dialog, {{3, "rfc2217://127.0.0.1:7000"}}); });
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            list->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list, &event);
    QTRY_COMPARE_WITH_TIMEOUT(mapping.at(3), QString("rfc2217://127.0.0.1:7000"), 2000);
    QSettings reread(dir.filePath("portprobe.conf"), QSettings::IniFormat);
    QCOMPARE(reread.value("ports/COM4").toString(), QString("rfc2217://127.0.0.1:7000"));
    QCOMPARE(boxes.count(), 0);
}

QTEST_MAIN(TestProbePortSettings)
#include "tst_probeportsettings.moc"
