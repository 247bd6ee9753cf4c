#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <span>

// Tables for spreadsheets: UTF-8 with a byte-order mark (so spreadsheets on Chinese systems do
// not guess the code page), one row per line ended by CR LF, fields separated by commas and
// quoted only where they hold a comma, a quote or a line break.
inline constexpr char CsvByteOrderMark[] = "\xEF\xBB\xBF";

class CsvBuilder
{
public:
    // Without the mark: rows that go after a mark already written (a table row by row).
    enum class Mark { With, Without };
    explicit CsvBuilder(Mark mark = Mark::With);
    void addRow(const QStringList &fields);
    // A row field by field: addField for each, then endRow.
    void addField(QStringView field);
    // Bytes that need no quoting (plain ASCII without comma, quote or line break).
    void addPlainField(QByteArrayView field);
    // A field already in UTF-8, quoted where it needs it.
    void addUtf8Field(QByteArrayView field);
    // A whole row: a plain first field, then fields in UTF-8, each quoted where it needs it.
    void addUtf8Row(QByteArrayView first, std::span<const QByteArrayView> fields);
    // The rest of a row another builder made after a first field: from the separator after
    // that field up to and including the CR LF. Ends the row.
    void addRowRest(QByteArrayView rest);
    void endRow();
    // The bytes built since the last take (the mark comes with the first).
    QByteArray take();
    qsizetype pendingSize() const { return m_bytes.size(); }
    // The same bytes in place, to be written out and then dropped by clear(), which keeps the
    // memory for the next ones; pendingData() mends a cell in place (same length).
    QByteArrayView pending() const { return m_bytes; }
    char *pendingData() { return m_bytes.data(); }
    void clear();

private:
    void separate();

    QByteArray m_bytes;
    bool m_inRow = false;
};

// One row's bytes with its CR LF, without the mark.
QByteArray csvRow(const QStringList &fields);

// A moment as a CSV cell: ISO 8601 local date and time, "2026-01-05T23:59:58", with the
// milliseconds where readings come faster than once a second ("…T23:59:58.250").
QString csvTime(const QDateTime &when, bool milliseconds = false);

// Writes a table to a file so that the old file stays whole until the new one is complete: the
// rows go to a temporary file that replaces the target only when every byte is on the disk.
// produce is called with a sink for the rows and returns false to give up. False with a reason
// in *error when the file cannot be written (full disk, no permission, a folder that is gone).
using CsvRowSink = std::function<void(const QStringList &)>;
bool saveCsvFile(const QString &path, const std::function<bool(const CsvRowSink &)> &produce,
                 QString *error);

// The same for producers that build rows field by field: rows go into builder(), and
// rowDone() after each row passes the bytes on to the file now and then.
class CsvSaveFile
{
public:
    explicit CsvSaveFile(const QString &path);
    ~CsvSaveFile();
    bool open(QString *error);
    CsvBuilder &builder() { return m_csv; }
    void rowDone()
    {
        if (m_csv.pendingSize() >= (1 << 20)) flush();
    }
    // Rows another builder (without the mark) made, after those of builder().
    void addRows(QByteArrayView rows);
    // False with the reason when any byte could not be written; the target is then untouched.
    bool commit(QString *error);

private:
    void flush();
    void write(QByteArrayView bytes);

    struct File;
    File *m_file;
    CsvBuilder m_csv;
    bool m_failed = false;
};
