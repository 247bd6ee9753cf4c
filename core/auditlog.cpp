/*
 * Reads an audit trail, a file with one JSON object per line, and checks that nobody has altered
 * it. Each line carries its own number and the SHA-256 of the line before it, and may end in a mac
 * made with a secret key; a head, a line count with a hash, pins the trail from outside.
 * verifyAuditFile tests all of this, while readAuditEntries and readAuditDocuments only extract
 * what they can parse and prove nothing. The functions share no state: each opens the file anew,
 * so the trail may have grown between two calls.
 */
#include "auditlog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Keeps a JSON null or an absent field apart from an empty string, which toString() alone would
// merge.
std::optional<QString> optionalText(const QJsonValue &value)
{
    if (value.isString()) return value.toString();
    return std::nullopt;
}

// A line's object, or nullopt when it is no JSON object.
std::optional<QJsonObject> parsed(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}
} // namespace

// Returns the key's raw bytes, or nullopt with *reason set. Nothing is trimmed: a line end at the
// end of the file is part of the key and counts towards its length.
std::optional<QByteArray> readAuditKey(const QString &path, QString *reason)
{
    constexpr qint64 MinKey = 16;
    constexpr qint64 MaxKey = 4096;
    const QByteArray native = QFile::encodeName(path);
    // Opened first, then checked through the descriptor: the file checked is the file read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = QStringLiteral("key file %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    QFile file;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("key file %1 is not a regular file").arg(path);
        return std::nullopt;
    }
    // Any permission bit for group or others refuses the file: mode 0640 leaves 040 after the
    // mask, 0600 leaves 0. The owner must be the effective user, the one whose rights opened the
    // file.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        *reason = QStringLiteral("key file %1 is not private to its owner (mode %2); refused. "
                                 "Make it so: chmod 600 %1")
                      .arg(path)
                      .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return std::nullopt;
    }
    // From a successful open on, the QFile closes the descriptor; when it fails, the descriptor is
    // still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = QStringLiteral("cannot read key file %1").arg(path);
        return std::nullopt;
    }
    // One byte more than allowed is asked for, so a longer file shows up as 4097 bytes and is
    // refused instead of being cut to a valid key. A failed read gives an empty key, which the
    // lower bound refuses.
    const QByteArray key = file.read(MaxKey + 1);
    if (key.size() < MinKey || key.size() > MaxKey) {
        *reason = QStringLiteral("key file %1 holds %2 bytes; a key has 16 to %3")
                      .arg(path)
                      .arg(key.size())
                      .arg(MaxKey);
        return std::nullopt;
    }
    return key;
}

QByteArray auditMac(const QByteArray &key, const QByteArray &lineBeforeMac)
{
    // HMAC-SHA256 as 64 lower-case hex digits. Qt takes the message first and the key second, the
    // reverse of this function's parameters.
    return QMessageAuthenticationCode::hash(lineBeforeMac, key, QCryptographicHash::Sha256).toHex();
}

// Takes "lines:hash", for example 12, a colon and 64 hex digits, with white space around it
// ignored. The hash is lowered because the verifier compares it byte by byte with the lower-case
// output of toHex().
std::optional<AuditHead> parseAuditHead(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    const qsizetype colon = t.indexOf(':');
    if (colon <= 0) return std::nullopt;
    bool ok = false;
    const qint64 lines = t.left(colon).toLongLong(&ok);
    const QByteArray hash = t.mid(colon + 1).toLower();
    static const QByteArray hex = QByteArrayLiteral("0123456789abcdef");
    if (!ok || lines < 0 || hash.size() != 64 ||
        !std::all_of(hash.begin(), hash.end(), [](char c) { return hex.contains(c); }))
        return std::nullopt;
    return AuditHead{lines, hash};
}

// Goes through the trail once and stops at the first line that breaks a rule. `intact` is set only
// at the very end, so every early return reports a failure with its reason in `why`.
AuditCheck verifyAuditFile(const QString &path, const AuditVerifyOptions &options)
{
    AuditCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        check.why = file.errorString();
        return check;
    }
    // The first line has no predecessor and must carry this fixed value as its prev.
    QByteArray prevHash = AuditNoPrevious;
    QHash<qint64, bool> requestOpen; // request seq → no outcome line yet
    // Blames the line just read, which is why check.lines is raised before any test of that line.
    auto broken = [&](const QString &why) {
        check.brokenLine = check.lines;
        check.why = why;
        return check;
    };
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++check.lines;
        if (!line.endsWith('\n'))
            return broken(QStringLiteral("cut off (no line end): written while the program "
                                         "stopped, or the file was cut"));
        // The hash and the mac are both taken over the line without its line end, so this has to
        // come before them.
        line.chop(1);
        const std::optional<QJsonObject> object = parsed(line);
        if (!object) return broken(QStringLiteral("not a JSON object"));
        const QJsonValue seqValue = object->value(u"seq");
        if (!seqValue.isDouble()) return broken(QStringLiteral("no seq"));
        // toInteger() gives 0 for a number that is not whole, and since lines count from 1, such a
        // seq fails the next test.
        const qint64 seq = seqValue.toInteger();
        if (seq != check.lines)
            return broken(QStringLiteral("seq %1 where %2 was expected: a line was removed, "
                                         "added or moved")
                              .arg(seq)
                              .arg(check.lines));
        const QByteArray prev = object->value(u"prev").toString().toLatin1();
        if (prev != prevHash) {
            if (check.lines == 1)
                return broken(QStringLiteral("prev is not 64 zeros: the lines before it are "
                                             "missing"));
            return broken(QStringLiteral("prev does not match the hash of line %1: line %1 was "
                                         "changed, or a line was removed or moved")
                              .arg(check.lines - 1));
        }
        if (options.key) {
            // Written as the line's last field: the mac covers everything before it.
            const qsizetype at = line.lastIndexOf(",\"mac\":\"");
            // Lines before the first mac are accepted, as a trail may have begun without a key;
            // from that line on each one needs a mac. For {"seq":1,…,"mac":"…"} the mac covers the
            // text up to, but not including, the comma before "mac".
            const bool keyed = object->contains(u"mac");
            if (keyed && check.keyedFrom == 0) check.keyedFrom = check.lines;
            if (!keyed && check.keyedFrom > 0)
                return broken(QStringLiteral("no mac after keyed lines: written without the key"));
            // The mac closes the line: a field after it would be covered by nothing.
            if (keyed &&
                (at < 0 ||
                 line.mid(at) != ",\"mac\":\"" + auditMac(*options.key, line.left(at)) + "\"}"))
                return broken(QStringLiteral("mac does not match: the line was written or changed "
                                             "without the key"));
        }
        // A positive count is collected for the caller and is not a break: a trail can be intact
        // and still have gaps.
        if (const qint64 gap = object->value(u"unrecorded").toInteger(); gap > 0)
            check.gaps.append({check.lines, gap});
        // The field present decides the kind of line: ref an outcome, record a document, neither a
        // request.
        if (object->contains(u"ref")) {
            const qint64 ref = object->value(u"ref").toInteger();
            const auto open = requestOpen.find(ref);
            if (open == requestOpen.end() || !*open)
                return broken(QStringLiteral("outcome of seq %1, which is no request line "
                                             "without an outcome")
                                  .arg(ref));
            *open = false;
        } else if (object->contains(u"record")) {
            // \z, unlike $, does not let a line end slip in after the 64 digits.
            static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
            if (!hex.match(object->value(u"sha256").toString()).hasMatch())
                return broken(QStringLiteral("a document line without its SHA-256"));
            ++check.documents;
        } else {
            if (!object->value(u"setting").isString())
                return broken(QStringLiteral("a request line without its setting"));
            requestOpen.insert(seq, true);
            ++check.requests;
        }
        // The line is hashed with its mac, so the chain covers the macs too.
        prevHash = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
        // Compared at the moment the head's line is reached, since the trail may rightly go on
        // after it.
        if (options.head && check.lines == options.head->lines && prevHash != options.head->hash)
            return broken(QStringLiteral("does not match the head (%1): the trail was rewritten "
                                         "up to here")
                              .arg(QString::fromLatin1(options.head->text())));
    }
    if (file.error() != QFileDevice::NoError) {
        check.brokenLine = check.lines + 1;
        check.why = file.errorString();
        return check;
    }
    // Catches a trail whose macs were all stripped: keyedFrom then stays 0 and the test inside the
    // loop never fires. An empty trail passes.
    if (options.key && check.keyedFrom == 0 && check.lines > 0) {
        check.brokenLine = check.lines;
        check.why = QStringLiteral("no line carries a mac: none was written with the key");
        return check;
    }
    if (options.head && check.lines < options.head->lines) {
        check.brokenLine = check.lines + 1;
        check.why = QStringLiteral("missing: the head (%1) has %2 lines, the trail %3: lines "
                                   "were cut from its end")
                        .arg(QString::fromLatin1(options.head->text()))
                        .arg(options.head->lines)
                        .arg(check.lines);
        return check;
    }
    if (options.head && options.headIsTheEnd && check.lines > options.head->lines) {
        check.brokenLine = options.head->lines + 1;
        check.why = QStringLiteral("past the head (%1): added without the head being written, "
                                   "by a program that stopped in between or by someone else")
                        .arg(QString::fromLatin1(options.head->text()));
        return check;
    }
    check.intact = true;
    check.lastHash = check.lines > 0 ? prevHash : QByteArray();
    return check;
}

// Gives one entry per request line, in file order, with its outcome merged in. Entries are
// appended to what the list already holds, and those read before an error stay in it. Lines that
// are no JSON object are skipped, so one damaged line does not hide the rest.
bool readAuditEntries(const QString &path, QList<AuditEntry> &entries, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Holds positions instead of pointers, as the list may move its entries when it grows.
    QHash<qint64, qsizetype> bySeq;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) line.chop(1);
        const std::optional<QJsonObject> o = parsed(line);
        if (!o) continue;
        if (o->contains(u"ref")) {
            const auto found = bySeq.constFind(o->value(u"ref").toInteger());
            // An outcome whose request was not read has no entry to go to and is dropped.
            if (found == bySeq.cend()) continue;
            AuditEntry &entry = entries[*found];
            entry.outcome = o->value(u"outcome").toString();
            entry.reply = optionalText(o->value(u"reply"));
            continue;
        }
        if (o->contains(u"record")) continue; // a document's hash, no change
        AuditEntry entry;
        entry.seq = o->value(u"seq").toInteger();
        entry.timeText = o->value(u"time").toString();
        // Invalid when the text does not parse; timeText keeps what the line said.
        entry.time = QDateTime::fromString(entry.timeText, Qt::ISODateWithMs);
        entry.user = o->value(u"user").toString();
        entry.host = o->value(u"host").toString();
        entry.program = o->value(u"program").toString();
        entry.port = o->value(u"port").toString();
        entry.address = o->value(u"address").toString();
        entry.model = o->value(u"model").toString();
        entry.id = o->value(u"id").toString();
        entry.setting = o->value(u"setting").toString();
        entry.oldValue = optionalText(o->value(u"old"));
        entry.newValue = o->value(u"new").toString();
        // Stands until a later line refers to this seq, so a request without an outcome line
        // remains recognisable.
        entry.outcome = AuditOutcomeUnknown;
        // Must come before the append, while size() is still the index the entry will get.
        bySeq.insert(entry.seq, entries.size());
        entries.append(entry);
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// An entry has to pass every condition that is set; an empty address or setting and an absent
// `since` let all through. The address is compared exactly, the setting without regard to case.
bool AuditFilter::matches(const AuditEntry &entry) const
{
    if (!address.isEmpty() && entry.address != address) return false;
    // The bound is inclusive. An entry without a valid time cannot be placed after it and is left
    // out.
    if (since && (!entry.time.isValid() || entry.time < *since)) return false;
    if (!setting.isEmpty() && entry.setting.compare(setting, Qt::CaseInsensitive) != 0)
        return false;
    return true;
}

std::optional<QDateTime> parseAuditDate(const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // A bare date means the start of that day in local time. The length test leaves text with a
    // time of day to the second parse, so that its hour is not lost.
    if (date.isValid() && text.size() == 10) return date.startOfDay();
    const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (when.isValid()) return when;
    return std::nullopt;
}

// The order must stay the same as in auditRow, which fills these columns by position.
QStringList auditColumns()
{
    return {QStringLiteral("seq"),     QStringLiteral("time"),    QStringLiteral("user"),
            QStringLiteral("host"),    QStringLiteral("program"), QStringLiteral("port"),
            QStringLiteral("address"), QStringLiteral("model"),   QStringLiteral("id"),
            QStringLiteral("setting"), QStringLiteral("old"),     QStringLiteral("new"),
            QStringLiteral("outcome"), QStringLiteral("reply")};
}

QStringList auditRow(const AuditEntry &e)
{
    // An absent old value or reply becomes an empty cell, so a row no longer tells it from an
    // empty text.
    return {QString::number(e.seq),
            e.timeText,
            e.user,
            e.host,
            e.program,
            e.port,
            e.address,
            e.model,
            e.id,
            e.setting,
            e.oldValue.value_or(QString()),
            e.newValue,
            e.outcome,
            e.reply.value_or(QString())};
}

// Collects the document lines alone, appending to the list. The SHA-256 is passed on as written;
// its form is tested only by verifyAuditFile.
bool readAuditDocuments(const QString &path, QList<AuditDocument> &documents, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) line.chop(1);
        const std::optional<QJsonObject> o = parsed(line);
        if (!o || !o->contains(u"record")) continue;
        documents << AuditDocument{
            o->value(u"seq").toInteger(), o->value(u"time").toString(),
            o->value(u"user").toString(), o->value(u"record").toString(),
            o->value(u"file").toString(), o->value(u"sha256").toString().toLatin1()};
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}
