/*
 * Appends changes to transmitters, their outcomes and document hashes to a trail file as numbered,
 * hash-chained JSON lines. before() writes the request lines, and after() later adds an outcome
 * line whose "ref" is the seq that before() returned. These and document() all go through
 * append(), which finds the next number and previous hash from the file itself at each call,
 * because other programs may have written in between. Values noted from reads and writes supply
 * the model and id of the lines. A change that went out unrecorded is counted by after() and told
 * in the next line written.
 */
#include "audittrail.h"

#include "auditlog.h"

#include "commandset.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Qt's JSON writer takes only an array or object at the top, so the text is wrapped in a
// one-element array and the brackets are cut off again. The result keeps its quotes and escapes; a
// line break inside the text is escaped, so it cannot split a trail line.
QByteArray jsonText(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// An unknown value becomes null, which a reader can tell from an empty text, written as "".
QByteArray jsonText(const std::optional<QString> &text)
{
    return text ? jsonText(*text) : QByteArrayLiteral("null");
}

// The leading comma lets any field follow "seq", which opens every line. The value must already be
// JSON: texts come through jsonText(), hashes are quoted by the caller.
QByteArray field(const char *name, const QByteArray &value)
{
    return QByteArray(",\"") + name + "\":" + value;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor (and so drops its lock) on every path.
class FileHandle
{
public:
    // Takes over the descriptor; a negative one from a failed open is accepted and never closed.
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor twice and drop the lock early.
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// before `size` bytes counts as failure.
bool readAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Continues after short writes. When it returns false, part of the bytes may already be in the
// file, which append() cuts away.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= n;
    }
    return true;
}

// The last line of a file of `size` bytes (without its line end) and whether it had one.
bool lastLine(int fd, qint64 size, QByteArray &line, bool &ended)
{
    // Needs a size of at least 1, since the last byte is read first.
    char last = 0;
    if (!readAt(fd, &last, 1, size - 1)) return false;
    ended = last == '\n';
    const qint64 end = ended ? size - 1 : size;
    qint64 start = end;
    constexpr qint64 Chunk = 4096;
    QByteArray buffer;
    // Searches backwards in chunks for the line end before the last line. With 10000 bytes ending
    // in a line end, `end` is 9999 and the first chunk starts at 5903; a line end at index 100 in
    // it puts the line's start at 6004. If none is found, `start` reaches 0 and the whole file is
    // one line.
    while (start > 0) {
        const qint64 from = std::max<qint64>(0, start - Chunk);
        buffer.resize(start - from);
        if (!readAt(fd, buffer.data(), buffer.size(), from)) return false;
        const qsizetype newline = buffer.lastIndexOf('\n');
        if (newline >= 0) {
            start = from + newline + 1;
            break;
        }
        start = from;
    }
    line.resize(end - start);
    return line.isEmpty() || readAt(fd, line.data(), line.size(), start);
}

// The highest seq of the file's readable lines: after a line that is no JSON (a crash cut it
// off, or someone edited it) the numbering goes on from the last one that can be read.
qint64 highestSeq(int fd, qint64 size)
{
    QByteArray all(size, Qt::Uninitialized);
    if (!readAt(fd, all.data(), size, 0)) return 0;
    qint64 highest = 0;
    for (const QByteArray &line : all.split('\n'))
        highest = std::max<qint64>(
            highest, QJsonDocument::fromJson(line).object().value(u"seq").toInteger());
    return highest;
}
} // namespace

QString loginName()
{
    // The effective account's own entry comes first; the environment is asked only when there is
    // none.
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString auditOutcome(Reply::Status status)
{
    switch (status) {
    case Reply::Status::Answered:
        return QStringLiteral("answered");
    case Reply::Status::GaveUp:
        return QStringLiteral("gave up");
    case Reply::Status::PortFault:
        return QStringLiteral("port fault");
    case Reply::Status::ProgramEnded:
        return QStringLiteral("program ended");
    case Reply::Status::Refused:
        // Leaves the switch for the final return, which also covers a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("refused");
}

// Without a clock the trail uses its own; a clock passed in must outlive the trail. User and host
// are taken once here, while the port name is asked anew for each line.
AuditTrail::AuditTrail(QString path, bool required, QString program, const Clock *clock)
    : m_path(std::move(path)), m_required(required), m_program(std::move(program)),
      m_user(loginName()), m_host(QSysInfo::machineHostName()),
      m_clock(clock ? clock : &m_systemClock)
{
}

QByteArray AuditTrail::commonFields(const QString &address) const
{
    const QDateTime now = m_clock->now();
    // Converting to a fixed offset makes the ISO text carry it, as in "08:00:00.000+08:00"; a
    // plain local time would be written without one.
    const QString time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    QByteArray line = field("time", jsonText(time)) + field("user", jsonText(m_user)) +
                      field("host", jsonText(m_host)) + field("program", jsonText(m_program)) +
                      field("port", jsonText(m_portName ? m_portName() : QString())) +
                      field("address", jsonText(address));
    // A raw request may hold an address that does not parse. Nothing can be looked up for it, so
    // model and id become null.
    const auto number = BusAddress::fromText(address);
    const auto known = [&](const char *code) -> std::optional<QString> {
        if (!number) return std::nullopt;
        return lastRead(*number, QString::fromLatin1(code));
    };
    std::optional<QString> model = known("TY");
    // The type reading is decoded to a model name, while the "ID" reading is written as it was
    // read.
    if (model) model = decodeTypeWord(*model).model;
    return line + field("model", jsonText(model)) + field("id", jsonText(known("ID")));
}

// Passes on the three results of the list form: nullopt, 0 or the line's seq.
std::optional<qint64> AuditTrail::before(const AuditRequest &request)
{
    const auto seqs = before(QList<AuditRequest>{request});
    if (!seqs) return std::nullopt;
    return seqs->value(0);
}

std::optional<QList<qint64>> AuditTrail::before(const QList<AuditRequest> &requests)
{
    QList<QByteArray> lines;
    for (const AuditRequest &request : requests)
        lines << commonFields(request.address) + field("setting", jsonText(request.setting)) +
                     field("old", jsonText(request.oldValue)) +
                     field("new", jsonText(request.newValue)) +
                     field("outcome", jsonText(QStringLiteral("sent"))) + field("reply", "null");
    QString reason;
    if (const auto first = append(lines, Sync::Now, &reason)) {
        m_failureTold = false;
        // append() numbers a batch without gaps, so a first seq of 12 and three requests give 12,
        // 13 and 14, in the order of the requests.
        QList<qint64> seqs;
        for (qsizetype i = 0; i < requests.size(); ++i)
            seqs << *first + i;
        m_lastRequest = seqs.isEmpty() ? m_lastRequest : seqs.last();
        return seqs;
    }
    failed(reason, m_required);
    if (m_required) return std::nullopt;
    // One 0 for each request keeps the list parallel to the requests; after() takes a 0 as "no
    // request line".
    return QList<qint64>(requests.size(), 0);
}

void AuditTrail::after(qint64 seq, const AuditRequest &request, const Reply &reply)
{
    if (seq <= 0) {
        // Written to the transmitter, or perhaps so, with no line to show it.
        if (reply.status == Reply::Status::Refused) return;
        // The list keeps the changes of the whole run for unrecorded(), whereas m_gap counts only
        // those not yet told in the trail and returns to 0 after a write.
        m_unrecorded << request;
        ++m_gap;
        if (m_unrecordedNotice) m_unrecordedNotice(request);
        return;
    }
    // "ref" is needed because the outcome line has a seq of its own, and lines of other requests
    // or programs may stand between the two.
    const QByteArray fields =
        field("ref", QByteArray::number(seq)) + commonFields(request.address) +
        field("setting", jsonText(request.setting)) +
        field("outcome", jsonText(auditOutcome(reply.status))) +
        field("reply", reply.answered() ? jsonText(reply.data) : QByteArrayLiteral("null"));
    // The request is already over, so a failure here is reported but cannot refuse anything.
    QString reason;
    if (append({fields}, Sync::Later, &reason))
        m_failureTold = false;
    else
        failed(reason, false);
}

std::optional<qint64> AuditTrail::document(const QString &kind, const QString &address,
                                           const QString &file, const QByteArray &sha256)
{
    // The hash is put between quotes without escaping, so it must be plain hex text.
    const QByteArray fields = commonFields(address) + field("record", jsonText(kind)) +
                              field("file", jsonText(file)) + field("sha256", '"' + sha256 + '"');
    QString reason;
    if (const auto seq = append({fields}, Sync::Now, &reason)) {
        m_failureTold = false;
        return seq;
    }
    failed(reason, false);
    return std::nullopt;
}

void AuditTrail::failed(const QString &reason, bool refused)
{
    // After one report further failures stay silent until a successful append clears the flag. A
    // refusal always passes, because the caller's request was stopped.
    if (!refused && m_failureTold) return;
    m_failureTold = true;
    if (m_reporter) m_reporter({m_path, reason, refused});
}

// The lock is held from flock() until `file` closes on return. Reading the last line, numbering,
// writing and replacing the head all happen within it; outside it two programs could give out the
// same seq and fork the chain.
std::optional<qint64> AuditTrail::append(const QList<QByteArray> &lines, Sync sync, QString *reason)
{
    const QFileInfo info(m_path);
    if (m_path.isEmpty()) {
        *reason = QStringLiteral("no file named");
        return std::nullopt;
    }
    if (!QDir().mkpath(info.absolutePath())) {
        *reason = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return std::nullopt;
    }
    const QByteArray name = QFile::encodeName(m_path);
    // Reading is needed for the last line, and O_APPEND puts each write at the end. O_CLOEXEC
    // keeps a program started meanwhile from inheriting the descriptor, which would hold the lock
    // after this one is closed.
    const FileHandle file(::open(name.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const auto fault = [reason](int error) {
        *reason = errnoText(error);
        return std::nullopt;
    };
    if (file.fd() < 0) return fault(errno);
    int locked;
    // Waits as long as another program holds the lock; a signal that interrupts the wait only
    // starts it again.
    do
        locked = ::flock(file.fd(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) return fault(errno);
    struct stat status {
    };
    // The size is taken after locking, since the file may have grown during the wait.
    if (::fstat(file.fd(), &status) != 0) return fault(errno);
    if (!S_ISREG(status.st_mode)) {
        *reason = QStringLiteral("not a regular file");
        return std::nullopt;
    }

    // The key is read again for each append. If that fails nothing is written, so a keyed trail
    // gets no line without a mac.
    std::optional<QByteArray> key;
    if (!m_keyFile.isEmpty()) {
        key = readAuditKey(m_keyFile, reason);
        if (!key) return std::nullopt;
    }

    // These starting values stand for an empty file: the first line is number 1 and points to no
    // line.
    qint64 seq = 1;
    QByteArray prev = AuditNoPrevious;
    QByteArray head;
    if (status.st_size > 0) {
        QByteArray line;
        bool ended = true;
        if (!lastLine(file.fd(), status.st_size, line, ended)) return fault(errno ? errno : EIO);
        // A line cut off by a crash stays as it is, ended here; the chain goes on from it.
        if (!ended) head = "\n";
        // The hash covers the line without its line end, as it does for the lines built below. A
        // torn line is hashed as it stands.
        prev = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
        const QJsonObject last = QJsonDocument::fromJson(line).object();
        // A last line with seq 41 gives 42. Only a last line without a seq costs a read of the
        // whole file.
        seq = (last.contains(u"seq") ? last.value(u"seq").toInteger()
                                     : highestSeq(file.fd(), status.st_size)) +
              1;
    }
    QByteArray bytes = head;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the first line of a batch carries the count, so the same gap is not counted twice.
        const QByteArray gap =
            i == 0 && m_gap > 0 ? field("unrecorded", QByteArray::number(m_gap)) : QByteArray();
        QByteArray line = "{\"seq\":" + QByteArray::number(seq + i) + lines[i] + gap +
                          field("prev", '"' + prev + '"');
        // The mac covers the line as built so far, without the mac field and the closing brace; a
        // checker must cut the line at the same place.
        if (key) line += field("mac", '"' + auditMac(*key, line) + '"');
        line += '}';
        prev = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
        m_lineHashes.insert(seq + i, prev);
        bytes += line + '\n';
    }
    if (!writeAll(file.fd(), bytes)) {
        // The error is saved before ftruncate() can change errno.
        const int error = errno ? errno : ENOSPC;
        // A partial line is cut away again, so the next line does not join it.
        [[maybe_unused]] const int cut = ::ftruncate(file.fd(), status.st_size);
        return fault(error);
    }
    m_gap = 0; // told by the line just written
    // `prev` now holds the hash of the last line written, which is what the head stores.
    writeHead(seq + lines.size() - 1, prev);
    if (sync == Sync::Now && ::fdatasync(file.fd()) != 0) return fault(errno);
    return seq;
}

void AuditTrail::writeHead(qint64 lines, const QByteArray &hash)
{
    if (m_headFile.isEmpty()) return;
    // Replaced whole, under the trail's lock: a reader never sees half a head.
    QSaveFile file(m_headFile);
    // The text goes to a temporary file, and only commit() puts it in place; on any failure the
    // previous head stays.
    if (file.open(QIODevice::WriteOnly) && file.write(AuditHead{lines, hash}.text() + '\n') > 0 &&
        file.commit())
        return;
    // Reported directly, not through failed(): the trail line itself is written, so this neither
    // fails the append nor silences later reports.
    if (m_reporter)
        m_reporter({m_headFile,
                    QStringLiteral("the head cannot be written: %1").arg(file.errorString()),
                    false});
}

void AuditTrail::noteRead(BusAddress address, const QString &code, const QString &data)
{
    m_read.insert(address.text() + QLatin1Char('/') + code, data);
}

// nullopt means the setting was never read at this address; an empty text is a value that was
// read.
std::optional<QString> AuditTrail::lastRead(BusAddress address, const QString &code) const
{
    const auto found = m_read.constFind(address.text() + QLatin1Char('/') + code);
    if (found == m_read.cend()) return std::nullopt;
    return *found;
}

// Stored like a reading, so it becomes the old value of the next write: after 10 is changed to 20,
// the next change starts from 20.
void AuditTrail::noteWritten(BusAddress address, const QString &code, const QString &value)
{
    noteRead(address, code, value);
}

void AuditTrail::forget()
{
    m_read.clear();
}

// With a move from 03 to 07, "03/L1" becomes "07/L1", earlier readings of 07 are dropped, and
// those of other addresses stay.
void AuditTrail::moved(BusAddress from, BusAddress to)
{
    const QString source = from.text() + QLatin1Char('/');
    const QString target = to.text() + QLatin1Char('/');
    QHash<QString, QString> kept;
    for (auto it = m_read.cbegin(); it != m_read.cend(); ++it) {
        // The source is tested first, so a move to the same address keeps its readings.
        if (it.key().startsWith(source))
            kept.insert(target + it.key().mid(source.size()), it.value());
        else if (!it.key().startsWith(target))
            kept.insert(it.key(), it.value());
    }
    m_read = std::move(kept);
}
