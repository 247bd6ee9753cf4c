#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTime>
#include <QVarLengthArray>

#include <functional>
#include <optional>

// The patrol's record file and the characteristics file "tz.txt": the lines they hold, a writer
// that puts them on the disk, and a reader that parses what the writer wrote.
//
// A record file holds any number of blocks, one per patrol run:
//   (empty) / heading line / one sample line per sample / the seven stop lines.
// Lines end with CR LF and are written in a code page (GBK unless configured otherwise).

// ---- Line builders ----

// One transmitter of a patrol as its headings need it.
struct RecordTransmitter {
    QString address;      // two digits
    QString model;        // decides the family
    QString channelsText; // "2" means two channels
    QString unit;         // pressure unit text
};

// The headings of one transmitter, in the order of its readings ("05(P1)MPa", "05(T1)℃" …).
QStringList readingHeadings(const QString &address, const QString &model,
                            const QString &channelsText, const QString &unit);

// "时间", a TAB, and every transmitter's headings, each after one TAB.
QString headingLine(const QList<RecordTransmitter> &transmitters);

// A temperature reading as recorded: "+0.0;-0.0", or the data unchanged when it is no number.
QString temperatureText(const QString &data);

// One transmitter's part of a sample line: a TAB, the values joined by two TABs, a TAB.
QString sampleFields(const QStringList &values);

// The time at the head of a sample line, "hh:mm:ss" on the 24-hour clock.
QString sampleTimeText(const QDateTime &when);

QString intervalText(const QString &hours, const QString &minutes, const QString &seconds);

// The locale's long date directly followed by its time (hours, minutes, seconds; no zone).
QString dateTimeText(const QDateTime &when, const QLocale &locale);

// The seven lines that close a run's block.
QStringList stopLines(const QString &interval, const QString &webAddress, const QDateTime &when,
                      const QLocale &locale, const QString &recordPath);

// The fields of one transmitter that "tz.txt" lists.
struct TransmitterCharacteristics {
    QString address, ident, baud, range, unit, model, pressureKind, signal;
};

// The four-line block of "tz.txt" for one transmitter.
QStringList characteristicsBlock(const TransmitterCharacteristics &t);

// ---- Writing ----

// A text file written line by line in a code page (GBK by default), each line ended by CR LF.
// Every line is on the disk when writeLine returns (write, flush, fsync), so a crash, a killed
// process or an ended program loses no line already written.
class TextFileWriter
{
public:
    enum class Mode {
        AppendExisting, // the file must exist; lines go after its end
        Replace,        // created or emptied
    };
    enum class Result {
        Written,
        WrittenWithReplacement, // written, but some character had no code in the code page
        Failed,
    };

    // False when the file cannot be opened or the code page is unknown; errorText() says why.
    bool open(const QString &path, Mode mode, const QString &encoding);
    Result writeLine(const QString &line);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString errorText() const { return m_error; }
    QString path() const { return m_file.fileName(); }
    // True once any line of this file had a character the code page could not hold.
    bool hadReplacement() const { return m_replaced; }

private:
    QFile m_file;
    QString m_encoding;
    QString m_error;
    bool m_replaced = false;
};

// A file that reaches the process's size limit (ulimit -f) would end the program by a signal,
// with no stop lines written: the write fails instead (EFBIG) and is reported like any other.
// Called once at the start of each program.
void reportFileSizeLimitAsWriteError();

// Opens `path` for reading when it is a regular file. A pipe, a device or a folder is refused
// with the reason, without blocking in the opening (a pipe without a writer) or reading
// without end (/dev/zero).
bool openRegularFile(QFile &file, const QString &path, QString *error);

// Reads a whole text file in a code page and splits it into lines (CR LF, LF or CR ends a
// line). False when it cannot be read.
bool readTextLines(const QString &path, const QString &encoding, QStringList &lines);

// ---- Reading ----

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
