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
    check();
    m_timer.start(interval);
}

void PortWatcher::check()
{
    const QStringList mapped = m_mapping ? m_mapping() : QStringList();
    QHash<QString, bool> now;
    for (int i = 0; i < mapped.size(); ++i) {
        const PortAddress address = PortAddress::parse(mapped[i]);
        if (address.kind != PortAddress::Kind::Device) continue;
        const QString key = QString::number(i + 1) + QLatin1Char('|') + address.device;
        const bool present = QFileInfo::exists(address.device);
        now.insert(key, present);
        const auto before = m_present.constFind(key);
        if (before == m_present.constEnd() || *before == present) continue;
        if (present)
            emit deviceBack(i + 1, address.device);
        else
            emit deviceGone(i + 1, address.device);
    }
    m_present = now;
}
