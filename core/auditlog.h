#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The `prev` of a trail's first line: the hash of no line.
inline const QByteArray AuditNoPrevious(64, '0');

// The key of a keyed trail: the bytes of a file that only its owner may read or change (at
// least 16 bytes). Each line then ends with "mac", the HMAC-SHA-256 of the line before it
// under the key, so that only a holder of the key can write lines that verify.
std::optional<QByteArray> readAuditKey(const QString &path, QString *reason);
QByteArray auditMac(const QByteArray &key, const QByteArray &lineBeforeMac);

// Where a trail ended when it was last written, or when someone noted it: its line count and
// the SHA-256 of its last line, written "COUNT:HASH".
struct AuditHead {
    qint64 lines = 0;
    QByteArray hash;
    QByteArray text() const { return QByteArray::number(lines) + ':' + hash; }
};
std::optional<AuditHead> parseAuditHead(const QByteArray &text);

// What a trail is checked against besides its own lines.
struct AuditVerifyOptions {
    std::optional<QByteArray> key; // every line from the first keyed one on has a valid mac
    // The trail ends exactly there (the head kept beside it), or goes on past it (a head noted
    // elsewhere earlier).
    std::optional<AuditHead> head;
    bool headIsTheEnd = true;
};

// The chain's state after reading a trail from its first line to its last.
struct AuditCheck {
    bool intact = false;
    qint64 lines = 0;      // lines read
    qint64 requests = 0;   // request lines among them (the changes)
    qint64 documents = 0;  // lines that hold a document's hash (calibration records)
    QByteArray lastHash;   // SHA-256 (hex) of the last line, to be noted elsewhere
    qint64 brokenLine = 0; // 1-based; 0 when intact
    QString why;           // what does not fit on brokenLine
    // Changes that went out without their lines, as the lines written after them tell
    // ("unrecorded"): each such line and its count.
    QList<std::pair<qint64, qint64>> gaps;
    qint64 keyedFrom = 0; // the first line with a mac; 0: none
    qint64 unrecorded() const
    {
        qint64 n = 0;
        for (const auto &[line, count] : gaps)
            n += count;
        return n;
    }
};

// Checks every line's JSON, the numbering and the hash chain; stops at the first line that
// does not fit. A file that cannot be read is broken at line 0 with the reason.
AuditCheck verifyAuditFile(const QString &path, const AuditVerifyOptions &options = {});

// One change as the trail's reader shows it: the request line joined with its outcome.
struct AuditEntry {
    qint64 seq = 0;
    QDateTime time;
    QString timeText; // as written, with its offset
    QString user, host, program, port, address, model, id, setting;
    std::optional<QString> oldValue;
    QString newValue;
    QString outcome; // "answered" …, or "sent, outcome unknown" when no outcome line follows
    std::optional<QString> reply;
};

// The changes of a trail in file order. Lines that are not JSON are passed over here (verify
// names them). False with the reason when the file cannot be read.
bool readAuditEntries(const QString &path, QList<AuditEntry> &entries, QString *error);

// A line that holds a document's hash (AuditTrail::document).
struct AuditDocument {
    qint64 seq = 0;
    QString timeText, user, record, file;
    QByteArray sha256; // hex
};
// The document lines of a trail in file order. False with the reason when the file cannot be
// read.
bool readAuditDocuments(const QString &path, QList<AuditDocument> &documents, QString *error);

inline const QString AuditOutcomeUnknown = QStringLiteral("sent, outcome unknown");

struct AuditFilter {
    QString address;                // two digits; empty: every address
    std::optional<QDateTime> since; // entries at or after
    QString setting;                // a command code; empty: every setting
    bool matches(const AuditEntry &entry) const;
};

// A date ("2026-12-17") or date and time ("2026-12-17T08:00", with or without offset), local
// time unless an offset is given; nullopt for other text.
std::optional<QDateTime> parseAuditDate(const QString &text);

// The table's columns, for the command line's list, the window's table and CSV.
QStringList auditColumns();
QStringList auditRow(const AuditEntry &entry);
