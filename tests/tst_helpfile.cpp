#include "mainwindow.h"
#include "servicemenu.h"
#include "testdoubles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// A help file the viewer could not show is reported by the program itself: a viewer can start
// and show nothing for a file that is not there.
class TestHelpFile : public QObject
{
    Q_OBJECT
private slots:
    void missingOrUnreadableHelpIsReported_data();
    void missingOrUnreadableHelpIsReported();
};

void TestHelpFile::missingOrUnreadableHelpIsReported_data()
{
    QTest::addColumn<QString>("name");    // under a temporary folder
    QTest::addColumn<QString>("made");    // "file", "folder" or "" (nothing there)
    QTest::addColumn<QString>("message"); // start of the box text; empty: no box, opened
    QTest::newRow("missing") << "help/help.html"
                             << ""
                             << "找不到帮助文件：";
    QTest::newRow("a folder of that name") << "help/help.html"
                                           << "folder"
                                           << "无法读取帮助文件：";
    QTest::newRow("there") << "help/help.html"
                           << "file"
                           << "";
}

void TestHelpFile::missingOrUnreadableHelpIsReported()
{
    QFETCH(QString, name);
    QFETCH(QString, made);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (made == "file") {
        QVERIFY(QDir(dir.path()).mkpath("help"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (made == "folder") {
        QVERIFY(QDir(dir.path()).mkpath(name));
    }

    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window(port, boxes, exit, AppSettings::defaults());
    window.load();
    auto *menu = window.findChild<ServiceMenu *>();
    QList<QUrl> opened;
    menu->setDocumentOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    menu->setHelpFile(path);
    boxes.clear();
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);

    if (message.isEmpty()) {
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    } else {
        QVERIFY(opened.isEmpty());
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, message + path);
        QCOMPARE(boxes.last().icon, BoxIcon::Warning);
    }
}

QTEST_MAIN(TestHelpFile)
#include "tst_helpfile.moc"
