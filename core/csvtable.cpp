/*
 * Builds CSV bytes in memory and saves them through a temporary file. CsvBuilder appends fields to
 * one buffer, and a flag remembers whether a row is open, which decides if a comma goes before the
 * next field. CsvSaveFile empties that buffer into a QSaveFile in large pieces; a failed write is
 * remembered until commit, which then refuses to replace the target. The file must be opened
 * before rows are flushed, and it replaces the target only through commit.
 */
#include "csvtable.h"

#include <QSaveFile>

#include <algorithm>
#include <cstring>

CsvBuilder::CsvBuilder(Mark mark)
{
    if (mark == Mark::With) m_bytes = CsvByteOrderMark;
}

void CsvBuilder::separate()
{
    if (m_inRow) m_bytes += ',';
    m_inRow = true;
}

void CsvBuilder::addField(QStringView field)
{
    separate();
    bool plain = true;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || u == u',' || u == u'"' || u == u'\n' || u == u'\r') {
            plain = false;
            break;
        }
    }
    // One byte per character holds for ASCII only, which is why the buffer can grow by
    // field.size() here. A field with other characters changes length in UTF-8 and takes the
    // conversions below.
    if (plain) {
        // ASCII goes over as it is, without a conversion.
        const qsizetype at = m_bytes.size();
        m_bytes.resize(at + field.size());
        char *out = m_bytes.data() + at;
        for (QChar c : field)
            *out++ = static_cast<char>(c.unicode());
        return;
    }
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
                       field.contains(u'\r');
    if (!quote) {
        m_bytes += field.toUtf8();
        return;
    }
    // Quotes inside the field are doubled before the outer pair is added: a"b becomes "a""b".
    QString doubled = field.toString();
    doubled.replace(u'"', QStringLiteral("\"\""));
    m_bytes += '"';
    m_bytes += doubled.toUtf8();
    m_bytes += '"';
}

void CsvBuilder::addPlainField(QByteArrayView field)
{
    separate();
    m_bytes += field;
}

namespace
{
// Testing single bytes is enough in UTF-8, because the bytes of a multi-byte character are all
// 0x80 or above and cannot match these four.
bool needsQuotes(QByteArrayView field)
{
    for (const char c : field)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    return false;
}
} // namespace

void CsvBuilder::addUtf8Field(QByteArrayView field)
{
    separate();
    if (!needsQuotes(field)) {
        m_bytes.append(field.data(), field.size());
        return;
    }
    m_bytes += '"';
    for (const char c : field) {
        if (c == '"') m_bytes += '"';
        m_bytes += c;
    }
    m_bytes += '"';
}

// Call this only between rows: the one-piece path puts no separator before the first field. The
// size is counted exactly, one comma per field plus CR LF. With first "12" and fields "A" and ""
// it starts at 2+2+2 = 6, reaches 7 with the "A", and the row is 12,A, and its line end.
void CsvBuilder::addUtf8Row(QByteArrayView first, std::span<const QByteArrayView> fields)
{
    // Record fields hold neither a comma nor a quote (nor a line break, which ends their line):
    // the row nearly always goes over in one piece, its bytes as they are.
    qsizetype size = first.size() + qsizetype(fields.size()) + 2;
    for (const QByteArrayView field : fields) {
        // The check runs before a byte is written, so falling back to the field-by-field path
        // leaves no half row behind.
        if (needsQuotes(field)) {
            addPlainField(first);
            for (const QByteArrayView f : fields)
                addUtf8Field(f);
            endRow();
            return;
        }
        size += field.size();
    }
    const qsizetype at = m_bytes.size();
    // Reserving at least twice the filled size keeps a long run of rows from reallocating, and
    // copying the whole buffer, for each row.
    if (m_bytes.capacity() < at + size) m_bytes.reserve(std::max(at + size, 2 * at));
    m_bytes.resize(at + size);
    char *out = m_bytes.data() + at;
    std::memcpy(out, first.data(), first.size());
    out += first.size();
    for (const QByteArrayView field : fields) {
        *out++ = ',';
        if (field.isEmpty()) continue; // an empty view may have no data at all
        std::memcpy(out, field.data(), field.size());
        out += field.size();
    }
    *out++ = '\r';
    *out = '\n';
    m_inRow = false;
}

void CsvBuilder::addRowRest(QByteArrayView rest)
{
    m_bytes.append(rest.data(), rest.size());
    m_inRow = false;
}

void CsvBuilder::endRow()
{
    m_bytes += "\r\n";
    m_inRow = false;
}

void CsvBuilder::addRow(const QStringList &fields)
{
    for (const QString &field : fields)
        addField(field);
    endRow();
}

void CsvBuilder::clear()
{
    // resize(0) keeps the allocation; QByteArray::clear() would release it.
    m_bytes.resize(0);
    m_inRow = false;
}

QByteArray CsvBuilder::take()
{
    QByteArray out;
    // The swap hands the buffer over without copying. The open-row flag stays, so a row taken
    // halfway goes on with its comma.
    out.swap(m_bytes);
    return out;
}

QByteArray csvRow(const QStringList &fields)
{
    CsvBuilder row(CsvBuilder::Mark::Without);
    row.addRow(fields);
    return row.take();
}

QString csvTime(const QDateTime &when, bool milliseconds)
{
    return when.toString(milliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                      : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Held by pointer so that the header needs no QSaveFile.
struct CsvSaveFile::File {
    explicit File(const QString &path) : file(path) {}
    QSaveFile file;
};

CsvSaveFile::CsvSaveFile(const QString &path) : m_file(new File(path)) {}

CsvSaveFile::~CsvSaveFile()
{
    // Without a successful commit, destroying the QSaveFile discards the temporary file and the
    // old target remains.
    delete m_file;
}

bool CsvSaveFile::open(QString *error)
{
    if (m_file->file.open(QIODevice::WriteOnly)) return true;
    if (error) *error = m_file->file.errorString();
    return false;
}

void CsvSaveFile::write(QByteArrayView bytes)
{
    // After one short write the later bytes are skipped, so that a file with a gap in it cannot be
    // committed.
    if (!m_failed && m_file->file.write(bytes.data(), bytes.size()) != bytes.size())
        m_failed = true;
}

void CsvSaveFile::flush()
{
    write(m_csv.pending());
    m_csv.clear();
}

void CsvSaveFile::addRows(QByteArrayView rows)
{
    // Rows still waiting in the builder go out first, otherwise the added rows would overtake
    // them.
    flush();
    write(rows);
}

bool CsvSaveFile::commit(QString *error)
{
    flush();
    if (m_failed) {
        if (error) *error = m_file->file.errorString();
        m_file->file.cancelWriting();
        return false;
    }
    if (!m_file->file.commit()) {
        if (error) *error = m_file->file.errorString();
        return false;
    }
    return true;
}

bool saveCsvFile(const QString &path, const std::function<bool(const CsvRowSink &)> &produce,
                 QString *error)
{
    CsvSaveFile file(path);
    if (!file.open(error)) return false;
    // The sink refers to the local file, so produce must not keep it after returning. When produce
    // gives up, *error is left as it was.
    const CsvRowSink sink = [&](const QStringList &row) {
        file.builder().addRow(row);
        file.rowDone();
    };
    if (!produce(sink)) return false; // the unfinished file is dropped with the CsvSaveFile
    return file.commit(error);
}
