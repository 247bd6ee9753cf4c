#pragma once

#include "samplemessage.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

// Messages waiting for the broker's acknowledgement, kept in a folder so that a process killed
// outright finds them again. An append is written to the file before it returns, so a killed
// process keeps it; flushing to the disk (against a power failure) is left to sync(), which
// the publisher calls on its own thread before it publishes, so the sampling never waits for
// the disk.
// Messages leave in the order they came, and only once acknowledged; when more than the limit
// wait, the oldest are dropped and the drop is reported.
//
// Layout: segment files "NNNNNNNNNNNNNNNN.seg" (hex sequence number of their first record),
// each a run of records [magic, body length, CRC-32, body = sequence, topic length, topic,
// payload]; "head" holds the sequence number of the oldest message still wanted; "lock" is
// held while the queue is open, so two processes never share one folder.
class DiskQueue
{
public:
    struct Entry {
        std::uint64_t seq = 0;
        MqttMessage message;
    };
    using Notice = std::function<void(const QString &)>;

    ~DiskQueue();
    DiskQueue(const DiskQueue &) = delete;
    DiskQueue &operator=(const DiskQueue &) = delete;

    // Opens (creating) the queue in `folder`, reading what an earlier process left. The error
    // text says why it cannot be used (no room, no permission, held by another process).
    static std::variant<std::unique_ptr<DiskQueue>, QString>
    open(const QString &folder, std::size_t limit, Notice notice = {});

    // Appends the messages as one write. Returns an error text when the disk refuses them; the
    // messages are then kept only in memory, and the error is repeated on every failing append.
    std::optional<QString> append(const std::vector<MqttMessage> &messages);
    // Flushes what was appended to the disk; returns the sequence number below which every
    // message is flushed (or, after a failed write, kept in memory only).
    std::uint64_t sync();

    // Up to `count` messages from sequence number `from` on (clamped to the oldest kept) and
    // below `below`.
    std::vector<Entry> peek(std::uint64_t from, std::size_t count,
                            std::uint64_t below = UINT64_MAX) const;
    // Marks one message delivered; the oldest delivered ones leave the queue.
    void acknowledge(std::uint64_t seq);
    // Writes the position of the oldest message still wanted, removing spent segment files.
    // Called in batches by the publisher, since each call flushes to the disk. A position that
    // cannot be written is reported once, until one is written again.
    void commit();

    std::size_t size() const;
    std::uint64_t headSeq() const;
    std::uint64_t droppedTotal() const;
    QString folder() const { return m_folder; }

private:
    struct Slot {
        Entry entry;
        bool acknowledged = false;
    };

    DiskQueue(QString folder, std::size_t limit, Notice notice);
    std::optional<QString> recover();
    std::optional<QString> openSegment(std::uint64_t firstSeq);
    QString dropOldestLocked(std::size_t count);
    // The report of a failed write, or of the first write after failed ones; empty otherwise.
    QString commitLocked();
    std::deque<Slot>::iterator findLocked(std::uint64_t seq);

    QString m_folder;
    std::size_t m_limit;
    Notice m_notice;
    mutable std::mutex m_mutex;
    std::deque<Slot> m_slots; // ascending sequence numbers, oldest first
    std::uint64_t m_next = 0; // sequence number of the next append
    std::uint64_t m_committedHead = 0;
    bool m_commitFailing = false;
    std::uint64_t m_synced = 0; // messages below it are on the disk
    std::uint64_t m_dropped = 0;
    int m_lockFd = -1;
    int m_headFd = -1;
    int m_segmentFd = -1;
    std::size_t m_segmentRecords = 0;
    qint64 m_segmentBytes = 0;
    qint64 m_lastDropReport = 0; // steady milliseconds
    std::uint64_t m_unreportedDrops = 0;
    std::vector<std::uint64_t> m_segments; // first sequence numbers of the files, ascending
};

// The folder of a patrol's queue: the user's data folder, "mqtt-queue", and a name made from
// what identifies the patrol (machine, broker address with prefix), so a restart with the
// same arguments finds its queue.
QString queueFolderFor(const QString &identity);
