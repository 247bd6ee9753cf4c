#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

// Notices mapped devices that disappear or come back (a USB adapter unplugged or plugged in
// again), by looking at the mapped paths twice a second. Network ports are not watched: their
// servers are reached at each open. Stable names under /dev/serial/by-id are links that come
// and go with their device, so they are watched like any path.
class PortWatcher : public QObject
{
    Q_OBJECT

public:
    using Mapping = std::function<QStringList()>; // COM1 … COM4
    explicit PortWatcher(Mapping mapping, QObject *parent = nullptr);

    void start(std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    void stop() { m_timer.stop(); }
    // Compares the mapped devices with the last look; a device seen for the first time (a new
    // mapping) is taken as it is, without a signal.
    void check();

signals:
    void deviceGone(int portNumber, const QString &device);
    void deviceBack(int portNumber, const QString &device);

private:
    struct Watched {
        int number = 0;
        QString device;
        bool seen = false; // looked at once under this mapping: a change is news
        bool present = false;
    };
    // The device paths of a new mapping, keeping what is known of those that stay.
    void follow(const QStringList &mapped);

    Mapping m_mapping;
    QTimer m_timer;
    // The mapping as last read, and its device paths: each tick reads the mapping and, while it
    // is unchanged, only looks at the paths.
    QStringList m_mapped;
    QList<Watched> m_watched;
};
