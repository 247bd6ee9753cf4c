/*
 * Holds outgoing MQTT messages in memory and in segment files, so that a restart can go on with
 * the undelivered ones. open() locks the folder and reads back what is left; append() numbers and
 * stores new messages, peek() hands them out, acknowledge() marks them delivered, and commit()
 * records how far delivery has come and deletes spent segments. Sequence numbers only rise, and
 * the slots are ordered by them. One mutex guards the shared state; functions ending in "Locked"
 * leave locking to the caller and return any notice text, so that it can be reported after the
 * lock is released.
 */
#include "diskqueue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr quint32 recordMagic = 0x31515444; // "DTQ1"
// Magic, body length and checksum, four bytes each. The body starts with 12 bytes of its own: the
// sequence number (8) and the topic length (4).
constexpr std::size_t headerSize = 12;
// Records per segment file: small enough that spent files go away soon, large enough that
// files are not created every few seconds.
constexpr std::size_t segmentCapacity = 4096;
// In milliseconds, compared with steadyMs().
constexpr qint64 dropReportInterval = 60'000;

// The common CRC-32 with the reflected polynomial; "123456789" gives 0xCBF43926. The table is
// built on the first call, and the language makes that initialisation thread-safe. Changing the
// result would make recover() reject every record already on disk.
quint32 crc32(const char *data, std::size_t size)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Reads errno, so it has to be called before anything else that may change it.
QString systemError(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// A single write() may take only part of the data, so this goes on with the rest and repeats a
// call interrupted by a signal. When it returns false, some bytes may already be in the file;
// append() cuts them off.
bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The name is the segment's first sequence number in 16 hex digits, which recover() reads back:
// 4096 gives "0000000000001000.seg".
QString segmentName(std::uint64_t firstSeq)
{
    return QStringLiteral("%1.seg").arg(firstSeq, 16, 16, QLatin1Char('0'));
}

// Flushing a file does not ensure that its name survives a crash; for a newly created file the
// folder has to be flushed as well.
void syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The steady clock does not jump when the system time is set, so intervals measured with it stay
// right.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The payload length is not stored, since it follows from the other two: a topic of 10 bytes and a
// payload of 20 make a body of 42 and a record of 54, and recover() computes 42 - 12 - 10 = 20.
// The checksum covers the body only.
QByteArray encode(std::uint64_t seq, const MqttMessage &m)
{
    QByteArray body(12, Qt::Uninitialized);
    qToLittleEndian<quint64>(seq, body.data());
    qToLittleEndian<quint32>(static_cast<quint32>(m.topic.size()), body.data() + 8);
    body += m.topic;
    body += m.payload;
    QByteArray record(headerSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(recordMagic, record.data());
    qToLittleEndian<quint32>(static_cast<quint32>(body.size()), record.data() + 4);
    qToLittleEndian<quint32>(crc32(body.constData(), body.size()), record.data() + 8);
    return record + body;
}

} // namespace

// Opens nothing; open() does that. A limit of 0 is raised to 1, so the newest message always has a
// place.
DiskQueue::DiskQueue(QString folder, std::size_t limit, Notice notice)
    : m_folder(std::move(folder)), m_limit(std::max<std::size_t>(limit, 1)),
      m_notice(std::move(notice))
{
}

// Records the last delivered position before the files are closed; a notice text from that is
// discarded. The lock goes last, so no other process can take over the folder while this one still
// has its files open.
DiskQueue::~DiskQueue()
{
    {
        std::lock_guard lock(m_mutex);
        commitLocked();
    }
    if (m_segmentFd >= 0) ::close(m_segmentFd);
    if (m_headFd >= 0) ::close(m_headFd);
    if (m_lockFd >= 0) ::close(m_lockFd); // releases the lock
}

std::variant<std::unique_ptr<DiskQueue>, QString> DiskQueue::open(const QString &folder,
                                                                  std::size_t limit, Notice notice)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the MQTT queue folder %1").arg(folder);
    std::unique_ptr<DiskQueue> q(new DiskQueue(folder, limit, std::move(notice)));
    const QString lockPath = folder + QStringLiteral("/lock");
    q->m_lockFd =
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (q->m_lockFd < 0) return systemError(QStringLiteral("cannot open"), lockPath);
    // Does not wait: if another process holds the lock, this fails at once. The system drops the
    // lock when its holder ends, even by a crash, so a leftover lock file does no harm. It must be
    // held before recover(), which shortens and deletes files.
    if (::flock(q->m_lockFd, LOCK_EX | LOCK_NB) != 0)
        return QStringLiteral("the MQTT queue %1 is in use by another patrol publishing to "
                              "the same broker and topic prefix")
            .arg(folder);
    if (auto error = q->recover()) return *error;
    return q;
}

// Rebuilds the queue from the folder. The head file holds the number of the first message not yet
// recorded as delivered; the segments are then read in ascending order, and the records from that
// number on become slots. It runs without the mutex, because open() has not yet handed the queue
// to anyone.
std::optional<QString> DiskQueue::recover()
{
    const QString headPath = m_folder + QStringLiteral("/head");
    m_headFd = ::open(QFile::encodeName(headPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_headFd < 0) return systemError(QStringLiteral("cannot open"), headPath);
    std::uint64_t head = 0;
    {
        char buf[8];
        if (::pread(m_headFd, buf, 8, 0) == 8) {
            head = qFromLittleEndian<quint64>(buf);
        } else {
            // Written now, while the disk has room: every later commit overwrites these bytes in
            // place and needs no new block, so a full disk cannot keep the first one out.
            qToLittleEndian<quint64>(0, buf);
            if (::pwrite(m_headFd, buf, 8, 0) != 8 || ::fdatasync(m_headFd) != 0)
                return systemError(QStringLiteral("cannot write"), headPath);
        }
    }

    const QStringList names = QDir(m_folder).entryList({QStringLiteral("*.seg")}, QDir::Files);
    std::vector<std::uint64_t> firsts;
    for (const QString &name : names) {
        bool ok = false;
        const std::uint64_t first = name.left(name.size() - 4).toULongLong(&ok, 16);
        // Files whose names are not hexadecimal numbers are passed over.
        if (ok) firsts.push_back(first);
    }
    // Both the slots and m_segments must be in ascending order; commitLocked() relies on that when
    // it deletes from the front.
    std::sort(firsts.begin(), firsts.end());

    // Starts at the head and not at 0: if no record is left, new messages must still be numbered
    // from there, or the next start would take them for delivered and skip them.
    std::uint64_t next = head;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const QString path = m_folder + u'/' + segmentName(firsts[i]);
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return QStringLiteral("cannot read the MQTT queue file %1").arg(path);
        const QByteArray data = file.readAll();
        qint64 pos = 0;
        while (pos + qint64(headerSize) <= data.size()) {
            const char *h = data.constData() + pos;
            const quint32 magic = qFromLittleEndian<quint32>(h);
            const quint32 length = qFromLittleEndian<quint32>(h + 4);
            const quint32 crc = qFromLittleEndian<quint32>(h + 8);
            // A length below 12 must be refused before the body is read, because the sequence
            // number and topic length would lie outside it and "length - 12" would wrap around.
            // The sums are done in 64 bits, so a huge length cannot overflow past the size check.
            if (magic != recordMagic || length < 12 ||
                pos + qint64(headerSize) + length > data.size() ||
                crc32(h + headerSize, length) != crc)
                break;
            const char *body = h + headerSize;
            const std::uint64_t seq = qFromLittleEndian<quint64>(body);
            const quint32 topicLength = qFromLittleEndian<quint32>(body + 8);
            if (topicLength > length - 12) break;
            // Leaves out what was delivered before the recorded head, and any number that does not
            // rise, since the binary searches need strictly ascending slots. Only the head is
            // stored: if 12 was acknowledged but 10 was not, the head is still 10 and 12 comes
            // back to be sent again.
            if (seq >= head && (m_slots.empty() || seq > m_slots.back().entry.seq)) {
                Slot s;
                s.entry.seq = seq;
                s.entry.message.topic = QByteArray(body + 12, topicLength);
                s.entry.message.payload =
                    QByteArray(body + 12 + topicLength, length - 12 - topicLength);
                m_slots.push_back(std::move(s));
            }
            // Delivered records count here as well, so their numbers are not given out a second
            // time.
            next = std::max(next, seq + 1);
            pos += headerSize + length;
        }
        if (pos != data.size()) {
            // A record cut short by a crash or a full disk: the rest of the file is not ours.
            file.resize(pos);
            ::fsync(file.handle());
            if (m_notice)
                m_notice(QStringLiteral("MQTT queue: a damaged record at the end of %1 was "
                                        "removed")
                             .arg(path));
        }
        m_segments.push_back(firsts[i]);
    }
    m_next = next;
    // What was read back counts as flushed, so sync() has nothing to do until something is
    // appended.
    m_synced = next;
    m_committedHead = head;
    QString report;
    // The limit may be smaller than in the previous run. The commit after it records the moved
    // head and deletes the segments it has passed.
    if (m_slots.size() > m_limit) report = dropOldestLocked(m_slots.size() - m_limit);
    const QString committed = commitLocked();
    for (const QString &text : {report, committed})
        if (!text.isEmpty() && m_notice) m_notice(text);
    return std::nullopt;
}

// Makes the segment starting at firstSeq the current one. If that fails, no segment is open, and
// the next append() tries again with the number reached by then.
std::optional<QString> DiskQueue::openSegment(std::uint64_t firstSeq)
{
    if (m_segmentFd >= 0) ::close(m_segmentFd);
    m_segmentFd = -1;
    const QString path = m_folder + u'/' + segmentName(firstSeq);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return systemError(QStringLiteral("cannot create the MQTT queue file"), path);
    struct stat st {
    };
    ::fstat(fd, &st);
    syncFolder(m_folder);
    m_segmentFd = fd;
    m_segmentRecords = 0;
    // Not necessarily 0: a file of this name can be left from a run that kept no record in it. The
    // size is the point to which append() cuts back after a failed write, and the check below
    // keeps such a file from being listed twice.
    m_segmentBytes = st.st_size;
    if (m_segments.empty() || m_segments.back() != firstSeq) m_segments.push_back(firstSeq);
    return std::nullopt;
}

// Stores a batch and queues it in memory. An error text means that the messages are not on disk,
// yet they are still queued: they can be published in this run but would be missing after a
// restart.
std::optional<QString> DiskQueue::append(const std::vector<MqttMessage> &messages)
{
    if (messages.empty()) return std::nullopt;
    QString report;
    std::optional<QString> error;
    {
        std::lock_guard lock(m_mutex);
        // Each process starts its own segment, so a file a crash left behind is never
        // appended to.
        if (m_segmentFd < 0 || m_segmentRecords >= segmentCapacity) {
            // The full segment goes to the disk before it is let go; it happens once in
            // thousands of messages.
            if (m_segmentFd >= 0) ::fdatasync(m_segmentFd);
            error = openSegment(m_next);
        }
        // The whole batch goes out as one buffer, with the numbers the slots get further down;
        // m_next itself moves only there.
        QByteArray buffer;
        for (std::size_t i = 0; i < messages.size(); ++i)
            buffer += encode(m_next + i, messages[i]);
        if (!error) {
            if (!writeAll(m_segmentFd, buffer.constData(), buffer.size())) {
                // The text is made first, because the calls below may change errno. Cutting back
                // removes the entire batch, including records that were written completely. If
                // even that fails, the segment is given up and the next append() starts a new one.
                error = systemError(QStringLiteral("cannot write the MQTT queue in"), m_folder);
                // Cut off a partial record so later appends stay readable.
                if (::ftruncate(m_segmentFd, m_segmentBytes) != 0) {
                    ::close(m_segmentFd);
                    m_segmentFd = -1;
                }
            } else {
                m_segmentBytes += buffer.size();
                // The capacity is checked before a batch and not within it, so a batch is never
                // split: 4095 records and a batch of 100 make a segment of 4195.
                m_segmentRecords += messages.size();
            }
        }
        for (const MqttMessage &m : messages) {
            Slot s;
            s.entry.seq = m_next++;
            s.entry.message = m;
            m_slots.push_back(std::move(s));
        }
        if (m_slots.size() > m_limit) report = dropOldestLocked(m_slots.size() - m_limit);
    }
    // Called without the lock, so the receiver may call the queue again without blocking itself.
    if (!report.isEmpty() && m_notice) m_notice(report);
    return error;
}

// Removes from the front, so the head moves on, but the disk learns of it only at the next commit.
// Drops within a minute of the last report are counted silently: if three go unreported and one
// more follows after the minute, the next text says 4. The caller must hold the lock and pass the
// text on.
QString DiskQueue::dropOldestLocked(std::size_t count)
{
    count = std::min(count, m_slots.size());
    m_slots.erase(m_slots.begin(), m_slots.begin() + count);
    m_dropped += count;
    m_unreportedDrops += count;
    const qint64 now = steadyMs();
    // A broker away for days would otherwise fill the log with one line per sample.
    if (m_lastDropReport != 0 && now - m_lastDropReport < dropReportInterval) return {};
    m_lastDropReport = now;
    const QString text = QStringLiteral("MQTT queue full (limit %1 messages): dropped the oldest "
                                        "%2 message(s)")
                             .arg(m_limit)
                             .arg(m_unreportedDrops);
    m_unreportedDrops = 0;
    return text;
}

// Flushes the current segment; append() has already flushed a full one before leaving it. The
// result is an upper bound that is itself not included: 8 stands for the numbers up to 7, the same
// kind of bound peek() takes as "below".
std::uint64_t DiskQueue::sync()
{
    int fd = -1;
    std::uint64_t target = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_synced >= m_next) return m_synced;
        target = m_next;
        // A duplicate, so the flush runs without the lock while appends go on, and a segment
        // change meanwhile cannot close the descriptor under it.
        if (m_segmentFd >= 0) fd = ::dup(m_segmentFd);
    }
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    std::lock_guard lock(m_mutex);
    // Two calls may overlap, and the one with the lower target may finish last; the maximum keeps
    // the bound from going back.
    m_synced = std::max(m_synced, target);
    return m_synced;
}

// Returns copies and removes nothing, so the caller has to move "from" forward itself. A number
// that no longer exists is no problem, as the search goes on at the next higher one: with 5, 7 and
// 8 queued, from 6 and below 8 give just 7. Acknowledged entries still waiting behind an older one
// are included.
std::vector<DiskQueue::Entry> DiskQueue::peek(std::uint64_t from, std::size_t count,
                                              std::uint64_t below) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> out;
    auto it = std::lower_bound(m_slots.begin(), m_slots.end(), from,
                               [](const Slot &s, std::uint64_t v) { return s.entry.seq < v; });
    for (; it != m_slots.end() && out.size() < count && it->entry.seq < below; ++it)
        out.push_back(it->entry);
    return out;
}

// Finds exactly this number or returns end(). The caller must hold the lock, and the iterator is
// good only until the slots change.
std::deque<DiskQueue::Slot>::iterator DiskQueue::findLocked(std::uint64_t seq)
{
    auto it = std::lower_bound(m_slots.begin(), m_slots.end(), seq,
                               [](const Slot &s, std::uint64_t v) { return s.entry.seq < v; });
    return (it != m_slots.end() && it->entry.seq == seq) ? it : m_slots.end();
}

// Acknowledgements may come out of order, but entries leave only from the front. With 5, 6 and 7
// queued, acknowledging 6 merely marks it; acknowledging 5 then removes both and makes 7 the head.
// Nothing is written until commit().
void DiskQueue::acknowledge(std::uint64_t seq)
{
    std::lock_guard lock(m_mutex);
    auto it = findLocked(seq);
    if (it == m_slots.end()) return; // dropped meanwhile, or acknowledged twice
    it->acknowledged = true;
    while (!m_slots.empty() && m_slots.front().acknowledged)
        m_slots.pop_front();
}

// Kept apart from acknowledge(), so one flush can cover many acknowledgements.
void DiskQueue::commit()
{
    QString report;
    {
        std::lock_guard lock(m_mutex);
        report = commitLocked();
    }
    if (!report.isEmpty() && m_notice) m_notice(report);
}

QString DiskQueue::commitLocked()
{
    // With nothing left to deliver, the head is the number the next message will get. An unchanged
    // head costs no disk access.
    const std::uint64_t head = m_slots.empty() ? m_next : m_slots.front().entry.seq;
    if (head == m_committedHead || m_headFd < 0) return {};
    char buf[8];
    qToLittleEndian<quint64>(head, buf);
    if (::pwrite(m_headFd, buf, 8, 0) != 8 || ::fdatasync(m_headFd) != 0) {
        // Tried again at the next commit; meanwhile a restart would publish again what the
        // broker has acknowledged since the last written position.
        const QString text =
            m_commitFailing
                ? QString()
                : systemError(QStringLiteral("MQTT queue: cannot record the delivered messages in"),
                              m_folder + QStringLiteral("/head")) +
                      QStringLiteral("; a restart would publish them again");
        // Only the first failure in a row yields a text, and the first success after it reports
        // the recovery. m_committedHead stays as it was, so the next commit does not take the head
        // for recorded.
        m_commitFailing = true;
        return text;
    }
    QString recovered;
    if (m_commitFailing)
        recovered = QStringLiteral("MQTT queue: the delivered messages are recorded again");
    m_commitFailing = false;
    m_committedHead = head;
    // A segment is spent when the next one starts at or below the head; the newest segment
    // stays, since appends go on in it.
    while (m_segments.size() > 1 && m_segments[1] <= head) {
        // Reached only after the new head is on disk, so the recorded position is already past the
        // file. With segments at 0, 4096 and 8192, a head of 5000 removes the first, and 8192
        // removes the first two.
        QFile::remove(m_folder + u'/' + segmentName(m_segments.front()));
        m_segments.erase(m_segments.begin());
    }
    return recovered;
}

// Includes acknowledged messages that still wait behind an older one.
std::size_t DiskQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

// The position in memory, which may be ahead of the one last written by commit().
std::uint64_t DiskQueue::headSeq() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.empty() ? m_next : m_slots.front().entry.seq;
}

std::uint64_t DiskQueue::droppedTotal() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

// The same identity leads to the same folder in each run, which is how stored messages are found
// again; any change in its spelling leads to a different, empty one. Hashing gives a name of 24
// hex digits, whatever characters or length the identity has.
QString queueFolderFor(const QString &identity)
{
    const QByteArray hash =
        QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/mqtt-queue/") + QString::fromLatin1(hash);
}
