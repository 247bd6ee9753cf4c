#include "recordfile.h"

#include "commandset.h"
#include "numberformat.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace
{
const QChar Tab(u'\t');
const QString HeadingStart = QStringLiteral("时间\t");
const QString IntervalStart = QStringLiteral("巡检间隔");
const QString Company = QStringLiteral("Vantor传感器有限公司");
const QString CompanyGap = QStringLiteral("     ");

constexpr int SecondsPerDay = 24 * 3600;
} // namespace

// ---- Line builders ----

QStringList readingHeadings(const QString &address, const QString &model,
                            const QString &channelsText, const QString &unit)
{
    QStringList headings;
    for (const Channel channel : readingChannels(model, channelsText))
        headings << channelHeading(channel, address, unit);
    return headings;
}

QString headingLine(const QList<RecordTransmitter> &transmitters)
{
    QString line = QStringLiteral("时间") + Tab;
    for (const RecordTransmitter &t : transmitters) {
        for (const QString &h : readingHeadings(t.address, t.model, t.channelsText, t.unit))
            line += Tab + h;
    }
    return line;
}

QString temperatureText(const QString &data)
{
    const std::optional<double> value = parseDecimal(data);
    if (!value) return data;
    return formatNumber(*value, QStringLiteral("+0.0;-0.0"));
}

QString sampleFields(const QStringList &values)
{
    return Tab + values.join(QStringLiteral("\t\t")) + Tab;
}

QString sampleTimeText(const QDateTime &when)
{
    return when.time().toString(QStringLiteral("HH:mm:ss"));
}

QString intervalText(const QString &hours, const QString &minutes, const QString &seconds)
{
    return hours + QStringLiteral("小时") + minutes + QStringLiteral("分") + seconds +
           QStringLiteral("秒");
}

namespace
{
// The locale's long time format without its time zone ("t"): the record shows the clock time
// only, as the systems the file was designed on did.
QString clockTimeFormat(const QLocale &locale)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(u't');
    return timeFormat.trimmed();
}
} // namespace

QString dateTimeText(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), QLocale::LongFormat) +
           locale.toString(when.time(), clockTimeFormat(locale));
}

QStringList stopLines(const QString &interval, const QString &webAddress, const QDateTime &when,
                      const QLocale &locale, const QString &recordPath)
{
    return {QString(),  IntervalStart + interval,
            QString(),  Company + CompanyGap + webAddress + u' ' + dateTimeText(when, locale),
            recordPath, QString(),
            QString()};
}

QStringList characteristicsBlock(const TransmitterCharacteristics &t)
{
    const QString twoTabs = QStringLiteral("\t\t");
    return {QString(), QString(),
            QStringLiteral("型号：") + t.model + twoTabs + QStringLiteral("类型：") +
                t.pressureKind + twoTabs + QStringLiteral("输出：") + t.signal + twoTabs +
                QStringLiteral("单位：") + t.unit,
            QStringLiteral("地址:     ") + t.address + twoTabs + QStringLiteral("波特：") + t.baud +
                QStringLiteral("bps") + twoTabs + QStringLiteral("序号：") + t.ident + twoTabs +
                QStringLiteral("量程：") + t.range};
}

// ---- Writing ----

bool TextFileWriter::open(const QString &path, Mode mode, const QString &encoding)
{
    close();
    m_error.clear();
    m_replaced = false;
    m_encoding = encoding;
    if (!QStringEncoder(encoding.toLatin1().constData()).isValid()) {
        m_error = QStringLiteral("未知的编码 ") + encoding;
        return false;
    }
    m_file.setFileName(path);
    const QIODevice::OpenMode flags = mode == Mode::AppendExisting
                                          ? QIODevice::Append | QIODevice::ExistingOnly
                                          : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_file.open(flags)) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

TextFileWriter::Result TextFileWriter::writeLine(const QString &line)
{
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("文件没有打开");
        return Result::Failed;
    }
    QStringEncoder encoder(m_encoding.toLatin1().constData());
    // The line end goes through the code page too, so a two-byte code page ends lines right.
    const QByteArray bytes = encoder.encode(line + QStringLiteral("\r\n"));
    const bool replaced = encoder.hasError();
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        return Result::Failed;
    }
    // fsync fails with EINVAL on files that cannot be synced (devices, pipes): nothing to keep.
    if (::fsync(m_file.handle()) != 0 && errno != EINVAL) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    if (replaced) m_replaced = true;
    return replaced ? Result::WrittenWithReplacement : Result::Written;
}

void TextFileWriter::close()
{
    if (m_file.isOpen()) m_file.close();
}

void reportFileSizeLimitAsWriteError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool readTextLines(const QString &path, const QString &encoding, QStringList &lines)
{
    QFile file;
    if (!openRegularFile(file, path, nullptr)) return false;
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid()) return false;
    QString text = decoder.decode(file.readAll());
    if (file.error() != QFileDevice::NoError) return false;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    lines = text.split(u'\n');
    // A final line ending closes the last line; it does not start another one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return true;
}

// ---- Reading ----

namespace
{
QDateTime parseInLocale(QStringView text, const QLocale &locale)
{
    const QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    const QString timeFormat = clockTimeFormat(locale);
    // The time follows the date with nothing between them: try the longest time text first,
    // so "202610:09:03" reads as the year 2026 at 10:09:03.
    const qsizetype first = std::max<qsizetype>(1, text.size() - 40);
    for (qsizetype split = first; split < text.size(); ++split) {
        const QTime time = locale.toTime(text.mid(split).toString(), timeFormat);
        if (!time.isValid()) continue;
        const QDate date = locale.toDate(text.left(split).toString(), dateFormat);
        if (date.isValid() && date.year() >= 1900) return QDateTime(date, time);
    }
    return {};
}
} // namespace

QDateTime parseDateTimeText(QStringView text, const QLocale &locale)
{
    const QDateTime read = parseInLocale(text, locale);
    if (read.isValid()) return read;
    // A file carried over from a machine with another locale.
    for (const QLocale &other : {QLocale::system(), QLocale(QLocale::Chinese, QLocale::China),
                                 QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        if (other == locale) continue;
        const QDateTime again = parseInLocale(text, other);
        if (again.isValid()) return again;
    }
    return {};
}

std::optional<int> intervalSecondsOf(QStringView intervalText)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,2})小时(\\d{1,2})分(\\d{1,2})秒$"));
    const QRegularExpressionMatch m = form.match(intervalText.toString());
    if (!m.hasMatch()) return std::nullopt;
    const int seconds = m.capturedView(1).toInt() * 3600 + m.capturedView(2).toInt() * 60 +
                        m.capturedView(3).toInt();
    if (seconds < 1) return std::nullopt;
    return seconds;
}

QString RecordProblem::message() const
{
    QString reason;
    switch (kind) {
    case Kind::SampleShape:
        reason = QStringLiteral("采样行的数据个数或分隔符不对，已跳过");
        break;
    case Kind::SampleTime:
        reason = QStringLiteral("采样行的时间不是“时:分:秒”，已跳过");
        break;
    case Kind::Undecodable:
        reason = QStringLiteral("有不能按所设编码读出的字节，已跳过");
        break;
    case Kind::Unexpected:
        reason = QStringLiteral("不是巡检记录的一行，已跳过");
        break;
    case Kind::StopLine:
        reason = QStringLiteral("结束行读不出间隔或日期");
        break;
    case Kind::UnfinishedBlock:
        reason = QStringLiteral("这次巡检没有结束行，日期不明");
        break;
    }
    return QStringLiteral("第") + QString::number(line) + QStringLiteral("行：") + reason;
}

QDateTime RecordBlock::firstSampleAt() const
{
    if (!firstDate.isValid() || !firstTime.isValid()) return {};
    return QDateTime(firstDate, firstTime);
}

std::optional<double> recordValue(QStringView field)
{
    field = field.trimmed();
    char buffer[64];
    qsizetype n = 0;
    qsizetype i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) {
        negative = field[i] == u'-';
        ++i;
    }
    bool digit = false, point = false;
    for (; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c >= u'0' && c <= u'9') {
            digit = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
        if (n >= qsizetype(sizeof buffer) - 1) return std::nullopt;
        buffer[n++] = char(c.unicode());
    }
    if (!digit) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(buffer, buffer + n, value);
    if (error != std::errc() || end != buffer + n) return std::nullopt;
    return negative ? -value : value;
}

namespace
{
// Walks a byte buffer line by line: CR LF, LF or CR ends a line; a final line ending does not
// start another line.
class LineWalker
{
public:
    explicit LineWalker(QByteArrayView bytes, qsizetype from = 0, int firstLine = 1)
        : m_bytes(bytes), m_pos(from), m_line(firstLine - 1)
    {
    }
    bool next(QByteArrayView &line, qsizetype &start)
    {
        if (m_pos >= m_bytes.size()) return false;
        const char *begin = m_bytes.data() + m_pos;
        const char *end = m_bytes.data() + m_bytes.size();
        // Lines end with CR LF as written; a lone CR or LF ends one too.
        const char *lf = static_cast<const char *>(std::memchr(begin, '\n', end - begin));
        const char *limit = lf ? lf : end;
        const char *cr = static_cast<const char *>(std::memchr(begin, '\r', limit - begin));
        const char *stop = cr ? cr : limit;
        line = QByteArrayView(begin, stop - begin);
        start = m_pos;
        m_pos = stop - m_bytes.data();
        if (stop != end) {
            ++m_pos;
            if (*stop == '\r' && m_pos < m_bytes.size() && m_bytes[m_pos] == '\n') ++m_pos;
        }
        ++m_line;
        return true;
    }
    int lineNumber() const { return m_line; }
    qsizetype position() const { return m_pos; }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos;
    int m_line;
};

bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: sample lines make up nearly all of a file.
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; p < end; ++p)
        if (uchar(*p) >= 0x80) return false;
    return true;
}

// Widens ASCII bytes into a reused buffer: no allocation once the buffer is large enough.
void widen(QByteArrayView bytes, QString &into)
{
    into.resize(bytes.size());
    char16_t *out = reinterpret_cast<char16_t *>(into.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = char16_t(uchar(bytes[i]));
}

char16_t unitAt(QStringView s, qsizetype i)
{
    return s[i].unicode();
}
char16_t unitAt(QByteArrayView s, qsizetype i)
{
    return uchar(s[i]);
}

template <typename View> bool twoDigits(View s, qsizetype at, int limit, int &value)
{
    const char16_t a = unitAt(s, at), b = unitAt(s, at + 1);
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9') return false;
    value = (a - u'0') * 10 + (b - u'0');
    return value < limit;
}

enum class SampleCheck { Ok, Shape, Time };

// A sample line: "hh:mm:ss", then per channel a TAB, the value and a TAB, the TABs between
// two values doubled. Read from the bytes where the line is ASCII, else from the decoded text;
// the fields, where asked for, are views into the line.
template <typename View, typename Fields>
SampleCheck readSample(View line, int channels, int &seconds, Fields *fields)
{
    if (fields) fields->clear();
    if (line.size() < 8 || unitAt(line, 2) != u':' || unitAt(line, 5) != u':')
        return SampleCheck::Time;
    int h = 0, m = 0, s = 0;
    if (!twoDigits(line, 0, 24, h) || !twoDigits(line, 3, 60, m) || !twoDigits(line, 6, 60, s))
        return SampleCheck::Time;
    seconds = h * 3600 + m * 60 + s;
    qsizetype pos = 8;
    if (channels == 0) return pos == line.size() ? SampleCheck::Ok : SampleCheck::Shape;
    for (int c = 0; c < channels; ++c) {
        if (pos >= line.size() || unitAt(line, pos) != u'\t') return SampleCheck::Shape;
        ++pos;
        if (c > 0) {
            if (pos >= line.size() || unitAt(line, pos) != u'\t') return SampleCheck::Shape;
            ++pos;
        }
        qsizetype end = pos;
        while (end < line.size() && unitAt(line, end) != u'\t')
            ++end;
        if (fields) fields->append(line.sliced(pos, end - pos));
        pos = end;
    }
    if (pos + 1 != line.size() || unitAt(line, pos) != u'\t') return SampleCheck::Shape;
    return SampleCheck::Ok;
}

RecordChannel channelOf(const QString &heading)
{
    static const QRegularExpression form(QStringLiteral("^(\\d\\d)\\(([PT])([12])\\)(.*)$"));
    RecordChannel channel;
    channel.heading = heading;
    const QRegularExpressionMatch m = form.match(heading);
    if (m.hasMatch()) {
        channel.address = m.captured(1);
        channel.quantity = m.capturedView(2).front();
        channel.number = m.capturedView(3).toInt();
        channel.unit = m.captured(4);
    }
    return channel;
}

// Midnights between two sample times of one run: a time that does not move on has passed one.
int midnightsBetween(int earlierSeconds, int laterSeconds)
{
    return laterSeconds <= earlierSeconds ? 1 : 0;
}
} // namespace

bool RecordReader::open(const QString &path, const QString &encoding, const QLocale &locale)
{
    m_blocks.clear();
    m_problems.clear();
    m_problemTotal = 0;
    QFile file;
    if (!openRegularFile(file, path, &m_error)) return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        return false;
    }
    return parse(bytes, encoding, locale);
}

namespace
{
// A line that is not all ASCII, decoded on its own; *failed when some byte does not read in the
// code page.
QString decodeLine(QByteArrayView bytes, const QString &encoding, bool *failed)
{
    QStringDecoder decoder(encoding.toLatin1().constData());
    QString text = decoder.decode(bytes);
    *failed = decoder.hasError();
    return text;
}

// The headings of a heading line: after "时间" and the empty field of the doubled TAB, one per
// channel; a heading line without channels ends with its single TAB.
QStringList headingsOfLine(const QString &text)
{
    return text.split(Tab).mid(2);
}

// Whether the code page writes ASCII as ASCII and never uses its bytes inside other characters
// (GBK, GB18030, UTF-8): then lines are found and sample lines read byte by byte. Any other code
// page is read through UTF-8.
bool asciiKind(const QString &encoding)
{
    QStringEncoder encoder(encoding.toLatin1().constData());
    const QString probe = QStringLiteral("\t\r\n0123456789:+-. ");
    return encoder.encode(probe) == probe.toLatin1() && !encoding.startsWith(u"UTF-16") &&
           !encoding.startsWith(u"UTF-32");
}

// The reader's one reading of the record format: lines in file order go in, blocks and problems
// come out, and with a visitor the samples as rows.
class LineScanner
{
public:
    LineScanner(const QString &encoding, const QLocale &locale, QList<RecordBlock> &blocks,
                QList<RecordProblem> &problems, qsizetype &problemTotal, RecordVisitor *visitor)
        : m_encoding(encoding), m_locale(locale), m_blocks(blocks), m_problems(problems),
          m_problemTotal(problemTotal), m_visitor(visitor)
    {
    }

    // One line without its ending: its 1-based number, where it starts and where the line after
    // it starts.
    void line(QByteArrayView bytes, int number, qsizetype start, qsizetype next);
    // The end of the file.
    void finish() { endBlock(); }

private:
    enum class State { Outside, Samples, Stop, AfterCompany };

    // A file of junk has a problem on every line: only the first ones are kept, each with the
    // start of its line, and the rest counted.
    void problem(int line, RecordProblem::Kind kind, const QString &text)
    {
        ++m_problemTotal;
        if (m_problems.size() >= RecordReader::problemsKept) return;
        constexpr qsizetype excerpt = 60;
        m_problems.append(
            {line, kind, text.size() > excerpt ? text.left(excerpt) + QChar(0x2026) : text});
    }
    void takeSample(int seconds, int number, qsizetype next);
    void endBlock();

    const QString &m_encoding;
    const QLocale &m_locale;
    QList<RecordBlock> &m_blocks;
    QList<RecordProblem> &m_problems;
    qsizetype &m_problemTotal;
    RecordVisitor *m_visitor;
    State m_state = State::Outside;
    RecordBlock *m_block = nullptr; // the last of m_blocks while it is read
    int m_crossings = 0;
    int m_lastSeconds = -1;
    QString m_text;
    QList<QStringView> m_fields;
    QList<QByteArray> m_utf8; // the fields of a decoded sample line, for the row
    RecordRow m_row;
};

void LineScanner::takeSample(int seconds, int number, qsizetype next)
{
    if (m_lastSeconds >= 0)
        m_crossings += midnightsBetween(m_lastSeconds, seconds);
    else
        m_block->firstTime = QTime::fromMSecsSinceStartOfDay(seconds * 1000);
    m_lastSeconds = seconds;
    ++m_block->sampleCount;
    m_block->end = next;
    if (!m_visitor) return;
    m_row.line = number;
    m_row.seconds = seconds;
    m_row.day = m_crossings;
    m_visitor->row(m_row);
}

void LineScanner::endBlock()
{
    RecordBlock *block = m_block;
    if (!block) return;
    m_block = nullptr;
    if (m_lastSeconds >= 0) block->lastTime = QTime::fromMSecsSinceStartOfDay(m_lastSeconds * 1000);
    if (block->stoppedAt.isValid()) {
        const int stopSeconds = block->stoppedAt.time().msecsSinceStartOfDay() / 1000;
        int days = m_crossings;
        // A run stopped at the second of its last sample (the total time) has passed no
        // further midnight; a stop whose time of day lies before the last sample has.
        if (m_lastSeconds >= 0 && stopSeconds < m_lastSeconds) ++days;
        block->days = days;
        block->firstDate = block->stoppedAt.date().addDays(-days);
    } else {
        block->days = m_crossings;
    }
    if (!block->closed) problem(block->headingLine, RecordProblem::Kind::UnfinishedBlock, {});
    if (m_visitor) m_visitor->blockFinished(*block);
}

void LineScanner::line(QByteArrayView bytes, int number, qsizetype start, qsizetype next)
{
    if (bytes.isEmpty()) return;
    // Sample lines are the bulk of a file: read them from the bytes when they are ASCII.
    const bool ascii = isAscii(bytes);
    int seconds = 0;
    if (ascii && m_state == State::Samples &&
        readSample(bytes, int(m_block->channels.size()), seconds,
                   m_visitor ? &m_row.fields : nullptr) == SampleCheck::Ok) {
        takeSample(seconds, number, next);
        return;
    }
    bool undecodable = false;
    if (ascii)
        widen(bytes, m_text);
    else
        m_text = decodeLine(bytes, m_encoding, &undecodable);
    const QString &text = m_text;

    if (text.startsWith(HeadingStart)) {
        endBlock();
        m_blocks.append(RecordBlock());
        m_block = &m_blocks.last();
        m_block->headingLine = number;
        for (const QString &heading : headingsOfLine(text))
            m_block->channels.append(channelOf(heading));
        m_block->begin = next;
        m_block->end = next;
        m_block->beginLine = number + 1;
        m_crossings = 0;
        m_lastSeconds = -1;
        m_state = State::Samples;
        if (undecodable) problem(number, RecordProblem::Kind::Undecodable, text);
        if (m_visitor) m_visitor->blockStarted(*m_block);
        return;
    }
    switch (m_state) {
    case State::Outside:
        problem(number, RecordProblem::Kind::Unexpected, text);
        break;
    case State::Samples: {
        if (text.startsWith(IntervalStart)) {
            m_block->end = start;
            m_block->intervalText = text.mid(IntervalStart.size());
            m_block->intervalSeconds = intervalSecondsOf(m_block->intervalText).value_or(0);
            if (m_block->intervalSeconds == 0) problem(number, RecordProblem::Kind::StopLine, text);
            m_state = State::Stop;
            break;
        }
        if (undecodable) {
            problem(number, RecordProblem::Kind::Undecodable, text);
            break;
        }
        const SampleCheck check =
            readSample(QStringView(text), int(m_block->channels.size()), seconds, &m_fields);
        if (check == SampleCheck::Time) {
            problem(number,
                    !text.isEmpty() && text.front().isDigit() ? RecordProblem::Kind::SampleTime
                                                              : RecordProblem::Kind::Unexpected,
                    text);
            break;
        }
        if (check == SampleCheck::Shape) {
            problem(number, RecordProblem::Kind::SampleShape, text);
            break;
        }
        if (m_visitor) {
            m_utf8.resize(m_fields.size());
            m_row.fields.clear();
            for (qsizetype f = 0; f < m_fields.size(); ++f) {
                m_utf8[f] = m_fields[f].toUtf8();
                m_row.fields.append(m_utf8[f]);
            }
        }
        takeSample(seconds, number, next);
        break;
    }
    case State::Stop:
        if (text.startsWith(Company)) {
            m_block->closed = true;
            QStringView rest = QStringView(text).mid(Company.size());
            if (rest.startsWith(CompanyGap)) rest = rest.mid(CompanyGap.size());
            // The web address is a setting and may hold anything; the date and time are
            // the longest tail after a space that reads as them.
            for (qsizetype i = 0; i < rest.size(); ++i) {
                if (rest[i] != u' ') continue;
                const QDateTime when = parseDateTimeText(rest.mid(i + 1), m_locale);
                if (when.isValid()) {
                    m_block->stoppedAt = when;
                    m_block->webAddress = rest.left(i).toString();
                    break;
                }
            }
            if (!m_block->stoppedAt.isValid()) problem(number, RecordProblem::Kind::StopLine, text);
            m_state = State::AfterCompany;
        } else {
            problem(number, RecordProblem::Kind::Unexpected, text);
        }
        break;
    case State::AfterCompany:
        m_block->recordPath = text;
        endBlock();
        m_state = State::Outside;
        break;
    }
}

// Reads the first `limit` bytes of an open file in pieces and hands over its lines as LineWalker
// finds them in a whole buffer: handle(line, number, start, next). A line cut by a piece's end,
// or a CR whose LF may follow in the next piece, waits for the next piece. With `recode`, each
// piece is decoded and read as UTF-8. A line longer than any record line (a file that is no
// record) is handed over as its first bytes only, so the memory stays bounded whatever the file
// holds. False with the reason when the file cannot be read.
template <typename Handle>
bool walkFile(QFile &file, qint64 limit, qsizetype pieceSize, QStringDecoder *recode,
              Handle &&handle, QString &error)
{
    pieceSize = std::max<qsizetype>(pieceSize, 1);
    const qsizetype longestLine = std::max<qsizetype>(pieceSize, 64 * 1024);
    constexpr qsizetype excerptSize = 256;
    QByteArray buffer;
    qsizetype filled = 0;
    qint64 offset = 0; // of the buffer's first byte in what is read
    qint64 left = limit;
    int number = 0;
    bool atEnd = false;
    // A line beyond longestLine: its start (-1: none) and first bytes, while the rest is
    // passed over.
    qint64 overlongStart = -1;
    QByteArray excerpt;
    while (true) {
        const qint64 want = std::min<qint64>(pieceSize, left);
        QByteArray recoded;
        qint64 got = 0;
        if (want > 0 && !recode) {
            if (buffer.size() < filled + want) buffer.resize(filled + want);
            got = file.read(buffer.data() + filled, want);
        } else if (want > 0) {
            const QByteArray raw = file.read(want);
            got = raw.isEmpty() && file.error() != QFileDevice::NoError ? -1 : raw.size();
            recoded = QString(recode->decode(raw)).toUtf8();
            if (buffer.size() < filled + recoded.size()) buffer.resize(filled + recoded.size());
            if (!recoded.isEmpty())
                std::memcpy(buffer.data() + filled, recoded.constData(), recoded.size());
        }
        if (got < 0) {
            error = file.errorString();
            return false;
        }
        left -= got;
        filled += recode ? recoded.size() : got;
        atEnd = got == 0;

        const char *data = buffer.constData();
        const char *end = data + filled;
        const char *pos = data;
        while (pos < end) {
            // Lines end with CR LF as written; a lone CR or LF ends one too.
            const char *lf = static_cast<const char *>(std::memchr(pos, '\n', end - pos));
            const char *stopAt = lf ? lf : end;
            const char *cr = static_cast<const char *>(std::memchr(pos, '\r', stopAt - pos));
            const char *stop = cr ? cr : stopAt;
            const char *following = end;
            if (stop == end) {
                if (!atEnd) break;
            } else if (*stop == '\r' && stop + 1 == end && !atEnd) {
                break;
            } else {
                following = stop + 1;
                if (*stop == '\r' && following < end && *following == '\n') ++following;
            }
            if (overlongStart >= 0) {
                handle(QByteArrayView(excerpt), ++number, overlongStart,
                       offset + (following - data));
                overlongStart = -1;
            } else {
                handle(QByteArrayView(pos, stop - pos), ++number, offset + (pos - data),
                       offset + (following - data));
            }
            pos = following;
        }
        qsizetype used = pos - data;
        if (filled - used > longestLine) {
            if (overlongStart < 0) {
                overlongStart = offset + used;
                excerpt = QByteArray(data + used, excerptSize);
            }
            // A CR at the end may be followed by its LF in the next piece: it stays.
            used = data[filled - 1] == '\r' ? filled - 1 : filled;
        }
        if (used > 0) {
            std::memmove(buffer.data(), buffer.data() + used, filled - used);
            filled -= used;
            offset += used;
        }
        if (atEnd) return true;
    }
}
} // namespace

bool RecordReader::parse(const QByteArray &bytes, const QString &encoding, const QLocale &locale)
{
    m_blocks.clear();
    m_problems.clear();
    m_problemTotal = 0;
    m_error.clear();
    m_locale = locale;
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid() || !QStringEncoder(encoding.toLatin1().constData()).isValid()) {
        m_error = QStringLiteral("未知的编码 ") + encoding;
        return false;
    }
    if (asciiKind(encoding)) {
        m_bytes = bytes;
        m_encoding = encoding;
    } else {
        m_bytes = QString(decoder.decode(bytes)).toUtf8();
        m_encoding = QStringLiteral("UTF-8");
    }
    scan();
    return true;
}

void RecordReader::scan()
{
    LineScanner scanner(m_encoding, m_locale, m_blocks, m_problems, m_problemTotal, nullptr);
    LineWalker walker(m_bytes);
    QByteArrayView bytes;
    qsizetype start = 0;
    while (walker.next(bytes, start))
        scanner.line(bytes, walker.lineNumber(), start, walker.position());
    scanner.finish();
}

bool RecordReader::stream(const QString &path, RecordVisitor &visitor, const QString &encoding,
                          const QLocale &locale, qsizetype pieceSize)
{
    m_blocks.clear();
    m_problems.clear();
    m_problemTotal = 0;
    m_bytes.clear();
    m_error.clear();
    m_locale = locale;
    const QByteArray codec = encoding.toLatin1();
    if (!QStringDecoder(codec.constData()).isValid() ||
        !QStringEncoder(codec.constData()).isValid()) {
        m_error = QStringLiteral("未知的编码 ") + encoding;
        return false;
    }
    const bool bytewise = asciiKind(encoding);
    m_encoding = bytewise ? encoding : QStringLiteral("UTF-8");
    QFile file;
    if (!openRegularFile(file, path, &m_error)) return false;
    const qint64 size = file.size();

    // The headings first: only lines that begin with a byte beyond ASCII can be heading lines.
    QStringList headings;
    {
        std::optional<QStringDecoder> recode;
        if (!bytewise) recode.emplace(codec.constData());
        const auto look = [&](QByteArrayView line, int, qint64, qint64) {
            if (line.isEmpty() || uchar(line.front()) < 0x80) return;
            bool undecodable = false;
            const QString text = decodeLine(line, m_encoding, &undecodable);
            if (!text.startsWith(HeadingStart)) return;
            for (const QString &heading : headingsOfLine(text))
                if (!headings.contains(heading)) headings.append(heading);
        };
        if (!walkFile(file, size, pieceSize, recode ? &*recode : nullptr, look, m_error))
            return false;
    }
    visitor.start(headings);

    if (!file.seek(0)) {
        m_error = file.errorString();
        return false;
    }
    std::optional<QStringDecoder> recode;
    if (!bytewise) recode.emplace(codec.constData());
    LineScanner scanner(m_encoding, m_locale, m_blocks, m_problems, m_problemTotal, &visitor);
    const auto take = [&](QByteArrayView line, int number, qint64 start, qint64 next) {
        scanner.line(line, number, start, next);
    };
    if (!walkFile(file, size, pieceSize, recode ? &*recode : nullptr, take, m_error)) return false;
    scanner.finish();
    // The byte ranges belong to a reader that holds the file's bytes.
    for (RecordBlock &block : m_blocks)
        block.begin = block.end = 0;
    return true;
}

void RecordReader::forEachSample(int index,
                                 const std::function<void(const RecordSample &)> &visit) const
{
    if (index < 0 || index >= m_blocks.size()) return;
    const RecordBlock &block = m_blocks.at(index);
    if (block.end > m_bytes.size()) return;
    const int channels = int(block.channels.size());
    LineWalker walker(QByteArrayView(m_bytes).first(block.end), block.begin, block.beginLine);
    QByteArrayView bytes;
    qsizetype start = 0;
    QString text;
    RecordSample sample;
    int lastSeconds = -1;
    while (walker.next(bytes, start)) {
        if (bytes.isEmpty()) continue;
        if (isAscii(bytes)) {
            widen(bytes, text);
        } else {
            bool undecodable = false;
            text = decodeLine(bytes, m_encoding, &undecodable);
            if (undecodable) continue;
        }
        int seconds = 0;
        if (readSample(QStringView(text), channels, seconds, &sample.fields) != SampleCheck::Ok)
            continue;
        if (lastSeconds >= 0) sample.day += midnightsBetween(lastSeconds, seconds);
        lastSeconds = seconds;
        sample.line = walker.lineNumber();
        sample.time = QTime::fromMSecsSinceStartOfDay(seconds * 1000);
        sample.date = block.firstDate.isValid() ? block.firstDate.addDays(sample.day) : QDate();
        visit(sample);
    }
}
