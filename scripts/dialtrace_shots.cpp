// dialtrace_shots: builds dialtrace's windows as the program does and saves each as a PNG, for
// the help document. Run under a display (scripts/screenshots.sh uses Xvfb).
#include "aboutbox.h"
#include "appsettings.h"
#include "busconnection.h"
#include "form1.h"
#include "guisupport.h"
#include "mainwindow.h"
#include "toolsmenu.h"
#include "trendwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace
{

// Boxes are answered at once, and printed, so no run ever blocks: a failure prompt with
// Ignore (never Abort, which would end the run), any other box with its default button.
class AnsweringBoxes : public MessageSink
{
public:
    BoxButton ask(const BoxRequest &box) override
    {
        std::fprintf(stderr, "dialtrace_shots: box \"%s\": %s\n", qPrintable(box.title),
                     qPrintable(displayText(box.text)));
        if (box.buttons & Ignore) return Ignore;
        if (box.defaultButton != NoButton) return box.defaultButton;
        for (int bit = Ok; bit <= No; bit <<= 1)
            if (box.buttons & bit) return static_cast<BoxButton>(bit);
        return Ok;
    }
};

bool save(QWidget &widget, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "dialtrace_shots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dialtrace"));
    QApplication::setOrganizationName(QStringLiteral("Vantor"));
    installChineseTranslation(app);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dialtrace_shots OUTPUT-FOLDER [COM1-DEVICE]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "dialtrace_shots: cannot create %s\n", argv[1]);
        return 1;
    }

    // The default settings, never the user's file; COM1 is the given device or none at all.
    AppSettings settings = AppSettings::defaults();
    settings.portPaths[0] = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const auto port =
        mappedPortsLink(settings.portPaths, NetworkOptions{settings.networkExtraTimeoutMs});
    AnsweringBoxes boxes;
    ImmediateExit exit;
    MainWindow window(*port, boxes, exit, settings);
    window.show();
    window.load();
    // The bus monitor hears the search and the live readings from the start.
    ToolsMenu *tools = window.findChild<ToolsMenu *>();
    if (tools) tools->openBusMonitor();
    if (window.ui().cmsearch->isEnabled()) {
        window.searchClicked();
        QTest::qWait(1500); // a few live readings
    }
    QTest::qWait(3200); // the status message's blink cycle ends with the text shown
    bool ok = save(window, folder, QStringLiteral("main.png"));

    // The live trend of the selected transmitter, its five limits drawn (with the simulator).
    if (tools) {
        tools->openTrend();
        if (TrendWindow *trend = tools->trendWindow()) {
            trend->resize(720, 460);
            QTest::qWait(12000); // a stretch of readings
            ok = save(*trend, folder, QStringLiteral("trend.png")) && ok;
            trend->close();
        }
        if (BusMonitorWindow *monitor = tools->busMonitor()) {
            monitor->resize(760, 420);
            QTest::qWait(200);
            ok = save(*monitor, folder, QStringLiteral("monitor.png")) && ok;
            monitor->close();
        }
    }

    Form1 testWindow(window.testWindowHost());
    testWindow.load();
    testWindow.show();
    QTest::qWait(200);
    ok = save(testWindow, folder, QStringLiteral("testwindow.png")) && ok;
    testWindow.close();

    frmAbout about(settings.webAddress, &window);
    about.load();
    about.show();
    QTest::qWait(200);
    ok = save(about, folder, QStringLiteral("about.png")) && ok;
    about.close();
    return ok ? 0 : 1;
}
