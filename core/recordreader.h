#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTime>
#include <QVarLengthArray>

#include <functional>
#include <optional>

// Reading a record file (recordfile.h has its lines): its blocks, their channels and stop lines,
// the lines that do not read, and the samples.

// The date and time at the end of the company stop line, as dateTimeText wrote them in the
// given locale (the system's, unless told). Invalid when the text does not read as one.
QDateTime parseDateTimeText(QStringView text, const QLocale &locale);

// "0小时1分30秒" in seconds; nullopt when the text is not of that form.
std::optional<int> intervalSecondsOf(QStringView intervalText);

// One column of a block, read from its heading ("05(T1)℃").
struct RecordChannel {
    QString heading; // as written; a heading of another form is kept as it is
    QString address; // "05"; empty when the heading is not of the usual form
    QChar quantity;  // 'P' pressure or 'T' temperature; null when unknown
    int number = 0;  // channel 1 or 2
    QString unit;    // "MPa", "℃"
};

// A line the reader could not use. It is skipped; the rest of the file is read.
struct RecordProblem {
    enum class Kind {
        SampleShape,     // a sample line with the wrong number of fields or separators
        SampleTime,      // a sample line whose time is not hh:mm:ss
        Undecodable,     // bytes the code page cannot read
        Unexpected,      // a line that is no record line where it stands
        StopLine,        // a stop line that does not read (its date, its interval)
        UnfinishedBlock, // a block without its stop lines: its dates are unknown
    };
    int line = 0; // 1-based line number in the file
    Kind kind = Kind::SampleShape;
    QString text; // the start of the line, as far as it could be decoded
    // The reason in the user's words, "第12行：…".
    QString message() const;
};

// What the reader knows of one block (one patrol run).
struct RecordBlock {
    int headingLine = 0; // 1-based line number of its heading
    QList<RecordChannel> channels;
    qsizetype sampleCount = 0; // sample lines that read
    QTime firstTime, lastTime; // of the first and the last sample
    // The date of the first sample: walked back from the stop line's date over the midnights
    // the sample times pass. Invalid when the block has no readable stop line.
    QDate firstDate;
    int days = 0;            // midnights between the first sample and the stop
    bool closed = false;     // its stop lines are there
    QString intervalText;    // "0小时0分30秒", from the stop lines
    int intervalSeconds = 0; // 0 when not known
    QDateTime stoppedAt;     // from the stop lines; invalid when unknown
    QString webAddress;      // the maker's web address of the stop lines
    QString recordPath;      // the path written into the stop lines

    QDateTime firstSampleAt() const;

    // Internal: the byte range of the block's sample area in the file.
    qsizetype begin = 0, end = 0;
    int beginLine = 0;
};

// One sample line as the reader hands it over. The fields point into the reader's buffer and
// stay valid only during the call that hands them over.
struct RecordSample {
    int line = 0; // 1-based line number in the file
    QDate date;   // invalid when the block's date is unknown
    QTime time;
    int day = 0;               // days since the block's first sample
    QList<QStringView> fields; // one per channel; an empty field is a reading that failed
};

// A reading of a sample field as a number; nullopt for an empty field and for text that is no
// number ("+@OVER"), never 0.
std::optional<double> recordValue(QStringView field);

// One sample line as RecordReader::stream hands it over. The fields point into the reader's
// buffer and stay valid only during the call that hands them over.
struct RecordRow {
    int line = 0;    // 1-based line number in the file
    int seconds = 0; // the time of day
    int day = 0;     // midnights passed since the block's first sample
    // In UTF-8, one per channel; an empty field is a reading that failed.
    QVarLengthArray<QByteArrayView, 32> fields;
};

// What RecordReader::stream tells as it reads.
class RecordVisitor
{
public:
    virtual ~RecordVisitor() = default;
    // Before anything else: every heading of the file, each once, in the order they first
    // appear (a table of the whole file knows its columns before its first row).
    virtual void start(const QStringList &headings) { Q_UNUSED(headings); }
    // A heading line: the block's channels are known, its dates not yet.
    virtual void blockStarted(const RecordBlock &block) = 0;
    virtual void row(const RecordRow &row) = 0;
    // The block's stop lines are read (or the next block or the end came without them):
    // firstDate is known now, where the file has it.
    virtual void blockFinished(const RecordBlock &block) = 0;
};

// Reads a record file: first the structure of the whole file (blocks and problems), then the
// samples of any block as they are needed, so that a file of hundreds of megabytes needs no
// more memory than its own bytes.
class RecordReader
{
public:
    // Reads the file's bytes and its structure. False when the file cannot be read or the code
    // page is unknown; errorText() says why. A damaged line is no failure: it is skipped and
    // listed among problems().
    bool open(const QString &path, const QString &encoding = QStringLiteral("GBK"),
              const QLocale &locale = QLocale());
    // The same for bytes already in memory.
    bool parse(const QByteArray &bytes, const QString &encoding = QStringLiteral("GBK"),
               const QLocale &locale = QLocale());

    QString errorText() const { return m_error; }
    const QList<RecordBlock> &blocks() const { return m_blocks; }
    // The first problemsKept problems; problemTotal() counts them all.
    const QList<RecordProblem> &problems() const { return m_problems; }
    qsizetype problemTotal() const { return m_problemTotal; }
    static constexpr qsizetype problemsKept = 100;

    // Hands over every readable sample line of block i in file order.
    void forEachSample(int block, const std::function<void(const RecordSample &)> &visit) const;

    // Reads the file from front to back in pieces of `pieceSize` bytes, each line decoded and
    // split once, and tells the visitor what it finds: for a file of any size, with no more
    // memory than a piece and its longest line. A quick look before (only lines that begin
    // beyond ASCII can be headings, and only those are decoded) gives start() its headings.
    // Only the bytes the file held when the reading began are read, so a patrol that appends
    // to it meanwhile changes nothing. Afterwards blocks() and problems() are as open() gives
    // them, but forEachSample hands nothing over. False when the file cannot be read or the
    // code page is unknown.
    bool stream(const QString &path, RecordVisitor &visitor,
                const QString &encoding = QStringLiteral("GBK"), const QLocale &locale = QLocale(),
                qsizetype pieceSize = 1 << 20);

private:
    void scan();

    QByteArray m_bytes;
    QString m_encoding;
    QLocale m_locale;
    QString m_error;
    QList<RecordBlock> m_blocks;
    QList<RecordProblem> m_problems;
    qsizetype m_problemTotal = 0;
};
