#pragma once

// The simulated bus and dialtrace's main window on it, as the benchmarks drive them.

#include "benchsupport.h"
#include "bussimulator.h"
#include "clock.h"
#include "filedialogs.h"
#include "mainwindow.h"
#include "serialportadapter.h"

// A file dialog that always answers the one path, for the patrol's record file.
class FixedFile : public FileDialogs
{
public:
    explicit FixedFile(QString path) : m_path(std::move(path)) {}
    QString saveFileName(QWidget *, const FileDialogRequest &) override { return m_path; }
    QString openFileName(QWidget *, const FileDialogRequest &) override { return m_path; }

private:
    QString m_path;
};

// A clock the benchmark sets by hand, so the patrol's sample times do not hang on the machine's.
class HandClock : public Clock
{
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0));
};

// Starts the simulated bus; false after saying why on stderr.
inline bool startBus(BusSimulator &sim)
{
    QString error;
    if (sim.start(&error)) return true;
    std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
    return false;
}

// The main window with COM1 mapped to the simulator's pty, unexpected boxes counted rather than
// shown. Each benchmark shows and loads the window in its own order.
struct WindowOnBus {
    explicit WindowOnBus(const BusSimulator &sim)
        : settings(settingsFor(sim.devicePath())),
          port([this](int n) { return settings.devicePathFor(n); }),
          window(port, boxes, exit, settings)
    {
    }

    AppSettings settings;
    SerialPortAdapter port;
    QuietBoxes boxes;
    FlagExit exit;
    MainWindow window;

private:
    static AppSettings settingsFor(const QString &devicePath)
    {
        AppSettings s = AppSettings::defaults();
        s.portPaths[0] = devicePath;
        return s;
    }
};
