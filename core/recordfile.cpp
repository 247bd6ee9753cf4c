#include "recordfile.h"

#include "commandset.h"
#include "numberformat.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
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
    for (const QString &command : readingCommands(model, channelsText)) {
        const QString channel =
            command.right(1) == u'0' ? QStringLiteral("1") : QStringLiteral("2");
        if (command.startsWith(QLatin1String("RP")))
            headings << address + QStringLiteral("(P") + channel + u')' + unit;
        else
            headings << address + QStringLiteral("(T") + channel + QStringLiteral(")℃");
    }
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

bool readTextLines(const QString &path, const QString &encoding, QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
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
// two values doubled. Read from the bytes while the file is scanned, and from the decoded text
// when the fields are handed over (then filled as views into the line).
template <typename View>
SampleCheck readSample(View line, int channels, int &seconds, QList<QStringView> *fields)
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
        if constexpr (std::is_same_v<View, QStringView>) {
            if (fields) fields->append(line.mid(pos, end - pos));
        }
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_error = file.errorString();
        return false;
    }
    return parse(bytes, encoding, locale);
}

bool RecordReader::parse(const QByteArray &bytes, const QString &encoding, const QLocale &locale)
{
    m_blocks.clear();
    m_problems.clear();
    m_error.clear();
    m_locale = locale;
    QStringEncoder encoder(encoding.toLatin1().constData());
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!encoder.isValid() || !decoder.isValid()) {
        m_error = QStringLiteral("未知的编码 ") + encoding;
        return false;
    }
    // Lines are found and sample lines read byte by byte, which holds for code pages that
    // write ASCII as ASCII and never use its bytes inside other characters (GBK, GB18030,
    // UTF-8). Any other code page is read through UTF-8.
    const QString probe = QStringLiteral("\t\r\n0123456789:+-. ");
    const QByteArray probeBytes = encoder.encode(probe);
    const bool asciiKind = probeBytes == probe.toLatin1() && !encoding.startsWith(u"UTF-16") &&
                           !encoding.startsWith(u"UTF-32");
    if (asciiKind) {
        m_bytes = bytes;
        m_encoding = encoding;
    } else {
        m_bytes = QString(decoder.decode(bytes)).toUtf8();
        m_encoding = QStringLiteral("UTF-8");
    }
    scan();
    return true;
}

QString RecordReader::decodeLine(QByteArrayView bytes, bool *failed) const
{
    if (failed) *failed = false;
    if (isAscii(bytes)) return QString::fromLatin1(bytes);
    QStringDecoder decoder(m_encoding.toLatin1().constData());
    QString text = decoder.decode(bytes);
    if (failed) *failed = decoder.hasError();
    return text;
}

void RecordReader::scan()
{
    enum class State { Outside, Samples, Stop, AfterCompany };
    State state = State::Outside;
    RecordBlock *block = nullptr;
    int crossings = 0;
    int lastSeconds = -1;
    QString text;
    QList<QStringView> fields;

    auto problem = [&](int line, RecordProblem::Kind kind, const QString &lineText) {
        m_problems.append({line, kind, lineText});
    };
    auto finish = [&] {
        if (!block) return;
        if (lastSeconds >= 0) block->lastTime = QTime::fromMSecsSinceStartOfDay(lastSeconds * 1000);
        if (block->stoppedAt.isValid()) {
            const int stopSeconds = block->stoppedAt.time().msecsSinceStartOfDay() / 1000;
            int days = crossings;
            // A run stopped at the second of its last sample (the total time) has passed no
            // further midnight; a stop whose time of day lies before the last sample has.
            if (lastSeconds >= 0 && stopSeconds < lastSeconds) ++days;
            block->days = days;
            block->firstDate = block->stoppedAt.date().addDays(-days);
        } else {
            block->days = crossings;
        }
        if (!block->closed) problem(block->headingLine, RecordProblem::Kind::UnfinishedBlock, {});
        block = nullptr;
    };

    LineWalker walker(m_bytes);
    auto takeSample = [&](int seconds) {
        if (lastSeconds >= 0)
            crossings += midnightsBetween(lastSeconds, seconds);
        else
            block->firstTime = QTime::fromMSecsSinceStartOfDay(seconds * 1000);
        lastSeconds = seconds;
        ++block->sampleCount;
        block->end = walker.position();
    };
    QByteArrayView bytes;
    qsizetype start = 0;
    while (walker.next(bytes, start)) {
        const int number = walker.lineNumber();
        if (bytes.isEmpty()) continue;
        // Sample lines are the bulk of a file: read them from the bytes when they are ASCII.
        const bool ascii = isAscii(bytes);
        int seconds = 0;
        if (ascii && state == State::Samples &&
            readSample(bytes, int(block->channels.size()), seconds, nullptr) == SampleCheck::Ok) {
            takeSample(seconds);
            continue;
        }
        bool undecodable = false;
        if (ascii)
            widen(bytes, text);
        else
            text = decodeLine(bytes, &undecodable);

        if (text.startsWith(HeadingStart)) {
            finish();
            m_blocks.append(RecordBlock());
            block = &m_blocks.last();
            block->headingLine = number;
            const QStringList parts = text.split(Tab);
            // "时间", the empty field of the doubled TAB, then one heading per channel; a
            // heading line without channels ends with its single TAB.
            for (qsizetype i = 2; i < parts.size(); ++i)
                block->channels.append(channelOf(parts[i]));
            block->begin = walker.position();
            block->end = block->begin;
            block->beginLine = number + 1;
            crossings = 0;
            lastSeconds = -1;
            state = State::Samples;
            if (undecodable) problem(number, RecordProblem::Kind::Undecodable, text);
            continue;
        }
        switch (state) {
        case State::Outside:
            problem(number, RecordProblem::Kind::Unexpected, text);
            break;
        case State::Samples: {
            if (text.startsWith(IntervalStart)) {
                block->end = start;
                block->intervalText = text.mid(IntervalStart.size());
                block->intervalSeconds = intervalSecondsOf(block->intervalText).value_or(0);
                if (block->intervalSeconds == 0)
                    problem(number, RecordProblem::Kind::StopLine, text);
                state = State::Stop;
                break;
            }
            if (undecodable) {
                problem(number, RecordProblem::Kind::Undecodable, text);
                break;
            }
            const SampleCheck check =
                readSample(QStringView(text), int(block->channels.size()), seconds, &fields);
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
            takeSample(seconds);
            break;
        }
        case State::Stop:
            if (text.startsWith(Company)) {
                block->closed = true;
                QStringView rest = QStringView(text).mid(Company.size());
                if (rest.startsWith(CompanyGap)) rest = rest.mid(CompanyGap.size());
                // The web address is a setting and may hold anything; the date and time are
                // the longest tail after a space that reads as them.
                for (qsizetype i = 0; i < rest.size(); ++i) {
                    if (rest[i] != u' ') continue;
                    const QDateTime when = parseDateTimeText(rest.mid(i + 1), m_locale);
                    if (when.isValid()) {
                        block->stoppedAt = when;
                        block->webAddress = rest.left(i).toString();
                        break;
                    }
                }
                if (!block->stoppedAt.isValid())
                    problem(number, RecordProblem::Kind::StopLine, text);
                state = State::AfterCompany;
            } else {
                problem(number, RecordProblem::Kind::Unexpected, text);
            }
            break;
        case State::AfterCompany:
            block->recordPath = text;
            finish();
            state = State::Outside;
            break;
        }
    }
    finish();
}

void RecordReader::forEachSample(int index,
                                 const std::function<void(const RecordSample &)> &visit) const
{
    if (index < 0 || index >= m_blocks.size()) return;
    const RecordBlock &block = m_blocks.at(index);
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
            text = decodeLine(bytes, &undecodable);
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
