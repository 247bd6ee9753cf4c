/*
 * Writes wire frames to pcapng files, one packet per frame, and starts a new file when a size
 * limit would be passed. open() picks the first file name and must succeed before frame() records
 * anything. frame() turns the pacer's time into calendar time, rotates if needed, declares the
 * frame's port once per file and then writes the packet. Blocks go out through write(), whose
 * first failure sets a flag that makes frame() ignore whatever follows.
 */
#include "capturefile.h"

#include "pcapng.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

CaptureTimeAnchor CaptureTimeAnchor::now(const Pacer &pacer)
{
    using namespace std::chrono;
    CaptureTimeAnchor anchor;
    anchor.monotonic = pacer.monotonic();
    anchor.epochMicroseconds =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return anchor;
}

quint64 CaptureTimeAnchor::microsecondsAt(std::chrono::nanoseconds monotonicTime) const
{
    using namespace std::chrono;
    // With an anchor of 1,000,000 µs taken at 5 s, a frame at 5.25 s gets 1,250,000. A negative
    // sum becomes 0 below rather than wrapping to a huge unsigned number.
    const qint64 us =
        epochMicroseconds + duration_cast<microseconds>(monotonicTime - monotonic).count();
    return static_cast<quint64>(std::max<qint64>(0, us));
}

CaptureFile::CaptureFile(QString path, CaptureTimeAnchor anchor, CaptureRotation rotation)
    : m_path(std::move(path)), m_anchor(anchor), m_rotation(rotation)
{
}

CaptureFile::~CaptureFile() = default;

QString CaptureFile::rotatedName(const QString &path, int number)
{
    QString stem = path;
    if (stem.endsWith(QLatin1String(".pcapng"), Qt::CaseInsensitive)) stem.chop(7);
    return stem + QStringLiteral("_%1.pcapng").arg(number, 5, 10, QLatin1Char('0'));
}

QString CaptureFile::packetComment(const WireFrame &frame)
{
    return QStringLiteral("attempt %1, %2, %3")
        .arg(frame.attempt)
        .arg(outcomeText(frame.outcome), frame.line.text());
}

bool CaptureFile::open(QString *error)
{
    if (m_rotation.maxBytes > 0) {
        // Files of an earlier run stay: numbering goes on after them, and they count towards
        // the files kept.
        const QFileInfo first(rotatedName(m_path, 1));
        QString stem = first.fileName();
        stem.chop(QStringLiteral("00001.pcapng").size());
        const QRegularExpression numbered(QLatin1String("\\A") + QRegularExpression::escape(stem) +
                                          QLatin1String("([0-9]{5,})\\.pcapng\\z"));
        // Keyed by number so that 100000 sorts after 99999, which order by name would not give;
        // startFile() deletes from the front of the resulting list.
        QMap<qint64, QString> earlier;
        const QDir folder = first.absoluteDir();
        for (const QString &name : folder.entryList(QDir::Files)) {
            const auto match = numbered.match(name);
            if (match.hasMatch())
                earlier.insert(match.captured(1).toLongLong(), folder.filePath(name));
        }
        m_files = earlier.values();
        m_number = earlier.isEmpty() ? 0 : int(earlier.lastKey());
    }
    return startFile(error);
}

bool CaptureFile::startFile(QString *error)
{
    const bool rotating = m_rotation.maxBytes > 0;
    const QString name = rotating ? rotatedName(m_path, ++m_number) : m_path;
    auto file = std::make_unique<QFile>(name);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write capture file %1: %2").arg(name, file->errorString());
        return false;
    }
    m_file = std::move(file);
    // Interface ids count from 0 within each pcapng section, so a new file has to describe its
    // ports again.
    m_interfaces.clear();
    m_written = 0;
    m_packets = 0;
    m_files << name;
    // The file just opened is last in the list, so it is not the one removed. With maxFiles 3 and
    // files 1 to 5 left from before, opening 6 removes 1, 2 and 3.
    if (rotating && m_rotation.maxFiles > 0)
        while (m_files.size() > m_rotation.maxFiles)
            QFile::remove(m_files.takeFirst());
    if (!write(pcapng::sectionHeader(QStringLiteral("dialtrace")))) {
        *error = m_error;
        return false;
    }
    return true;
}

void CaptureFile::fail(const QString &why)
{
    // When a rotation fails in write(), the error arrives here a second time through frame(); this
    // test keeps the handler to one call.
    if (m_failed) return;
    m_failed = true;
    m_error = why;
    if (m_file) m_file->close();
    if (m_onError) m_onError(why);
}

bool CaptureFile::write(const QByteArray &block)
{
    if (m_file->write(block) != block.size() || !m_file->flush()) {
        fail(QStringLiteral("cannot write capture file %1: %2")
                 .arg(m_file->fileName(), m_file->errorString()));
        return false;
    }
    m_written += block.size();
    return true;
}

void CaptureFile::frame(const WireFrame &frame)
{
    if (m_failed || !m_file) return;
    const quint64 time = m_anchor.microsecondsAt(frame.time);
    const bool outbound = frame.direction == FrameDirection::Sent;
    const QString comment = packetComment(frame);
    // The interface id does not change a packet's size: rotation is decided before it is known.
    const qsizetype size = pcapng::enhancedPacket(0, time, frame.bytes, outbound, comment).size();
    // Decided before the interface lookup because startFile() empties that table. With maxBytes
    // 1000 and 900 written, a 120-byte packet opens a new file; a packet larger than the limit
    // still goes into a file that has no packet yet.
    if (m_rotation.maxBytes > 0 && m_packets > 0 && m_written + size > m_rotation.maxBytes) {
        QString error;
        if (!startFile(&error)) {
            fail(error);
            return;
        }
    }
    auto known = m_interfaces.constFind(frame.port);
    if (known == m_interfaces.cend()) {
        if (!write(pcapng::interfaceDescription(frame.port,
                                                QStringLiteral("COM%1").arg(frame.commPort))))
            return;
        // The table's size before the insertion is the new id: 0 for the first port, 1 for the
        // second, matching the order of the interface blocks in the file.
        known = m_interfaces.insert(frame.port, static_cast<quint32>(m_interfaces.size()));
    }
    if (write(pcapng::enhancedPacket(*known, time, frame.bytes, outbound, comment))) ++m_packets;
}
