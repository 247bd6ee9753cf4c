#pragma once

#include "clock.h"
#include "transaction.h"
#include "values.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One request that changes a transmitter, as the trail records it.
struct AuditRequest {
    QString address; // two digits, or the address field as typed for a raw request
    QString setting; // the command code ("L1", "OL", "BD", "SZ"), "RAW" for a typed request
    std::optional<QString> oldValue; // what the last read-back showed; nullopt when unknown
    QString newValue;                // the text sent
};

// Why the trail could not be written.
struct AuditFailure {
    QString path;
    QString reason;
    bool refused = false; // the request was not sent (audit/Required)
};

// The append-only record of every change made to a transmitter: JSON lines, each numbered
// ("seq" without gaps) and chained to the previous line by its SHA-256 ("prev"), so that an
// edited, removed or moved line shows. A request line is on the disk before the request goes
// out; its outcome follows in a line of its own, so a crash in between leaves "sent" with no
// outcome. Appends hold an exclusive lock on the file: programs sharing it never interleave.
class AuditTrail
{
public:
    AuditTrail(QString path, bool required, QString program, const Clock *clock = nullptr);

    QString path() const { return m_path; }
    bool required() const { return m_required; }

    // A keyed trail: each line ends with the HMAC-SHA-256 of the line under the key in this
    // file (see readAuditKey). A key that cannot be read makes the trail unwritable.
    void setKeyFile(QString path) { m_keyFile = std::move(path); }
    // The head (line count and last hash) written to this file with every line, for verify to
    // find a trail cut short or rewritten. Empty: none.
    void setHeadFile(QString path) { m_headFile = std::move(path); }

    // The port as the lines name it ("COM1 /dev/ttyUSB0"), asked at each line.
    void setPortName(std::function<QString()> portName) { m_portName = std::move(portName); }
    // Told when a line cannot be written (once until a line is written again, unless the
    // request was refused: every refusal is told).
    void setReporter(std::function<void(const AuditFailure &)> reporter)
    {
        m_reporter = std::move(reporter);
    }

    // Told of every change that went out without its request line (the trail could not be
    // written and is not required), each time.
    void setUnrecordedNotice(std::function<void(const AuditRequest &)> notice)
    {
        m_unrecordedNotice = std::move(notice);
    }
    // The changes of this run that went out without their lines. The next line written
    // records how many did since the last one ("unrecorded"), so a reader of the trail sees
    // the gap.
    const QList<AuditRequest> &unrecorded() const { return m_unrecorded; }

    // The request line, written and synced. nullopt: the request must not be sent (the trail
    // is required and could not be written); 0: not written, but the request may go.
    std::optional<qint64> before(const AuditRequest &request);
    // The request lines of an operation's requests, written at once with one sync before the
    // first goes out: a sync costs as much as a request on the line.
    std::optional<QList<qint64>> before(const QList<AuditRequest> &requests);
    // The outcome line of a request line written by before() (seq > 0). Written but not synced:
    // the next request's sync takes it along, and a program that dies leaves it with the
    // system; only a lost system leaves the request "sent, outcome unknown".
    // A request whose line was not written (seq 0) and that went out is counted as unrecorded.
    void after(qint64 seq, const AuditRequest &request, const Reply &reply);
    // A line of its own for a document made from changes (a calibration record): its kind,
    // file name and SHA-256 (hex), so the document cannot be edited unseen. Synced; nullopt
    // when the line could not be written (reported as any line).
    std::optional<qint64> document(const QString &kind, const QString &address, const QString &file,
                                   const QByteArray &sha256);
    // The SHA-256 (hex) of a line this trail wrote, by its seq; empty for another.
    QByteArray lineHash(qint64 seq) const { return m_lineHashes.value(seq); }
    // The seq of the last request line this trail wrote; 0 for none.
    qint64 lastRequest() const { return m_lastRequest; }

    // The values read from the transmitters, for the "old" of the next write of a setting.
    void noteRead(BusAddress address, const QString &code, const QString &data);
    std::optional<QString> lastRead(BusAddress address, const QString &code) const;
    // After a write that was answered the transmitter holds what was sent.
    void noteWritten(BusAddress address, const QString &code, const QString &value);
    // Another port: what was read no longer applies.
    void forget();
    // A transmitter took a new address: what was read of it goes along.
    void moved(BusAddress from, BusAddress to);

private:
    enum class Sync { Now, Later };
    // Appends lines (without "seq" and "prev", which are added under the lock); the first
    // line's seq.
    std::optional<qint64> append(const QList<QByteArray> &lines, Sync sync, QString *reason);
    QByteArray commonFields(const QString &address) const;
    void writeHead(qint64 lines, const QByteArray &hash);
    void failed(const QString &reason, bool refused);

    QString m_path;
    QString m_keyFile;
    QString m_headFile;
    bool m_required;
    QString m_program;
    QString m_user;
    QString m_host;
    Clock m_systemClock;
    const Clock *m_clock;
    std::function<QString()> m_portName;
    std::function<void(const AuditFailure &)> m_reporter;
    bool m_failureTold = false;
    std::function<void(const AuditRequest &)> m_unrecordedNotice;
    QList<AuditRequest> m_unrecorded;
    qint64 m_gap = 0;                       // unrecorded changes the next line written tells of
    QHash<QString, QString> m_read;         // "NN/CODE" → data
    QHash<qint64, QByteArray> m_lineHashes; // the lines written here, by seq
    qint64 m_lastRequest = 0;
};

// The account the program runs as, as the trail names its user ($USER can be set to anything).
QString loginName();

// The outcome of a reply as the trail writes it: "answered", "gave up", "port fault",
// "program ended", "refused".
QString auditOutcome(Reply::Status status);
