/*
 * Polls the mapped device paths and signals when one vanishes or returns. Each timer tick runs
 * check(), which reads the mapping, lets follow() rebuild the watch list if it differs, and
 * compares each path's existence with the previous look.
 */
#include "portwatcher.h"

#include "portaddress.h"

#include <QFileInfo>

PortWatcher::PortWatcher(Mapping mapping, QObject *parent)
    : QObject(parent), m_mapping(std::move(mapping))
{
    setObjectName(QStringLiteral("portWatcher"));
    m_timer.setObjectName(QStringLiteral("portWatcherTimer"));
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::check);
}

void PortWatcher::start(std::chrono::milliseconds interval)
{
    // Looks at once, so the first tick already has a state to compare with.
    check();
    m_timer.start(interval);
}

void PortWatcher::follow(const QStringList &mapped)
{
    QList<Watched> watched;
    for (int i = 0; i < mapped.size(); ++i) {
        const PortAddress address = PortAddress::parse(mapped[i]);
        if (address.kind != PortAddress::Kind::Device) continue;
        // The number is the position in the list counted from 1, so a skipped network port still
        // uses up its number.
        Watched entry{i + 1, address.device};
        // Carries seen and present over; without this, remapping one port would hide a change of
        // another found in the same look.
        for (const Watched &before : std::as_const(m_watched))
            if (before.number == entry.number && before.device == entry.device) entry = before;
        watched << entry;
    }
    m_mapped = mapped;
    m_watched = watched;
}

void PortWatcher::check()
{
    const QStringList mapped = m_mapping ? m_mapping() : QStringList();
    if (mapped != m_mapped) follow(mapped);
    QList<Watched> news; // signalled after the look: a slot may change the mapping
    for (Watched &entry : m_watched) {
        // exists() follows links, so a by-id link without its target counts as absent.
        const bool present = QFileInfo::exists(entry.device);
        const bool changed = entry.seen && entry.present != present;
        entry.seen = true;
        entry.present = present;
        if (changed) news << entry;
    }
    for (const Watched &entry : std::as_const(news)) {
        if (entry.present)
            emit deviceBack(entry.number, entry.device);
        else
            emit deviceGone(entry.number, entry.device);
    }
}
