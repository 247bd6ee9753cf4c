// Start-up time of each program to its first shown window, on a private X server (Xvfb):
// from starting the process to the server mapping its first top-level window. The limit is
// the same measure for a bare Qt window (this program started with --bare-window), in the
// same run; medians of several starts.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace
{

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts the program and waits for the first MapNotify of a child of the root window.
double startToFirstWindowMs(xcb_connection_t *x, const QString &program,
                            const QProcessEnvironment &env, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    while (xcb_generic_event_t *e = xcb_poll_for_event(x)) // old news
        free(e);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double shownMs = -1;
    while (shownMs < 0 && clock.elapsed() < 20000) {
        pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
        poll(&fd, 1, 100);
        while (xcb_generic_event_t *e = xcb_poll_for_event(x)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && shownMs < 0)
                shownMs = clock.nsecsElapsed() / 1e6;
            free(e);
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return shownMs;
}

int bareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("变送器")));
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && QByteArray(argv[1]) == "--bare-window") return bareWindow(argc, argv);
    QCoreApplication app(argc, argv);

    // A private display: the first free number from 90 on.
    int display = 90;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    QProcess xvfb;
    xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral(":%1").arg(display), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x1024x24")});
    if (!xvfb.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_startup: Xvfb does not start\n");
        return 1;
    }
    const QByteArray name = ":" + QByteArray::number(display);
    xcb_connection_t *x = nullptr;
    for (int i = 0; i < 100; ++i) {
        x = xcb_connect(name.constData(), nullptr);
        if (!xcb_connection_has_error(x)) break;
        xcb_disconnect(x);
        x = nullptr;
        QThread::msleep(50);
    }
    if (!x) {
        std::fprintf(stderr, "bench_startup: cannot reach Xvfb on %s\n", name.constData());
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    // Fresh settings for the programs; COM1 stays unmapped, so dialtrace warns after its window
    // is up, which does not count.
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());

    struct Program {
        const char *figure;
        QString path;
    };
    const Program programs[] = {
        {"startup_dialtrace_vs_bare_window", QStringLiteral(DIALTRACE_PROGRAM)},
        {"startup_portprobe_vs_bare_window", QStringLiteral(PORTPROBE_PROGRAM)},
    };
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> bare;
    std::vector<std::vector<double>> measured(std::size(programs));
    // Interleaved, so a busy moment of the machine touches all alike.
    int status = 0;
    for (int round = 0; round < 9 && status == 0; ++round) {
        const double bareMs = startToFirstWindowMs(x, self, env, {QStringLiteral("--bare-window")});
        if (bareMs < 0) {
            std::fprintf(stderr, "bench_startup: the bare window never showed\n");
            status = 1;
            break;
        }
        bare.push_back(bareMs);
        for (size_t i = 0; i < std::size(programs); ++i) {
            const double ms = startToFirstWindowMs(x, programs[i].path, env, {});
            if (ms < 0) {
                std::fprintf(stderr, "bench_startup: %s never showed a window\n",
                             qPrintable(programs[i].path));
                status = 1;
                break;
            }
            measured[i].push_back(ms);
        }
    }
    xcb_disconnect(x);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    if (status) return status;

    // A main window of a hundred controls in a CJK face may take a good deal longer than one
    // label, but not more than two and a half times as long.
    const double kLimit = 2.5;
    const double bareMs = median(bare);
    std::printf("  # bare Qt window %.0f ms (median of %zu)\n", bareMs, bare.size());
    for (size_t i = 0; i < std::size(programs); ++i) {
        const double ms = median(measured[i]);
        std::printf("  # %s %.0f ms\n", qPrintable(QFileInfo(programs[i].path).fileName()), ms);
        std::printf("%s: %.3f (limit %.2f)%s\n", programs[i].figure, ms / bareMs, kLimit,
                    ms / bareMs <= kLimit ? "" : "  EXCEEDED");
    }
    return 0;
}
