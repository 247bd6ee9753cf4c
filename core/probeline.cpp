/*
 * Turns the texts typed or chosen for a serial port into LineSettings, or into a refusal at the
 * first text it cannot use. probeLine checks baud, parity, data bits, stop bits and handshake in
 * that order, and the helpers above it answer nullopt or false for a text they do not accept. The
 * settings are written only after the last check, so a refused result still carries the
 * LineSettings defaults. Data bits have to be settled before stop bits, because 1.5 depends on
 * them.
 */
#include "probeline.h"

#include <QStringList>

#include <optional>

namespace
{

// Parities by the list's order: 偶校验, 奇校验, 无, 标记, 空.
std::optional<LineSettings::Parity> probeParity(const QString &typed)
{
    // The Chinese word must match exactly, while the English name and the letter match in any
    // case: " e " is trimmed and gives Even.
    static const struct {
        const char16_t *word;
        const char *english;
        const char *letter;
        LineSettings::Parity parity;
    } parities[] = {
        {u"偶校验", "even", "E", LineSettings::Parity::Even},
        {u"奇校验", "odd", "O", LineSettings::Parity::Odd},
        {u"无", "none", "N", LineSettings::Parity::None},
        {u"标记", "mark", "M", LineSettings::Parity::Mark},
        {u"空", "space", "S", LineSettings::Parity::Space},
    };
    const QString text = typed.trimmed();
    for (const auto &p : parities) {
        if (text == QString::fromUtf16(p.word) ||
            text.compare(QLatin1String(p.english), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String(p.letter), Qt::CaseInsensitive) == 0)
            return p.parity;
    }
    return std::nullopt;
}

std::optional<LineSettings::Handshake> probeHandshake(const QString &typed)
{
    static const struct {
        const char *word;
        LineSettings::Handshake handshake;
    } modes[] = {
        {"无", LineSettings::Handshake::None},
        {"XOn/XOff", LineSettings::Handshake::XOnXOff},
        {"RTS/CTS", LineSettings::Handshake::RtsCts},
    };
    // Empty text matches no row, so it ends in nullopt and a refusal, not in None.
    const QString text = typed.trimmed();
    for (const auto &m : modes)
        if (text.compare(QString::fromUtf8(m.word), Qt::CaseInsensitive) == 0) return m.handshake;
    return std::nullopt;
}

// Accepts ASCII digits only; toInt alone would also take a sign, as in "+9600".
bool isWholeNumber(const QString &text)
{
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

QString quoted(const QString &text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

ProbeLine probeLine(const ProbeLineChoice &choice)
{
    ProbeLine line;
    auto refuse = [&line](const QString &text) {
        line.refusal = text;
        return line;
    };

    const QString baud = choice.baud.trimmed();
    // Nine digits at most keep the value below one billion, so toInt cannot overflow; "000" passes
    // the digit test and is refused as zero.
    if (!isWholeNumber(baud) || baud.size() > 9 || baud.toInt() <= 0)
        return refuse(QStringLiteral("波特率") + quoted(choice.baud) +
                      QStringLiteral("无效，请选择或输入一个正整数！"));

    const std::optional<LineSettings::Parity> parity = probeParity(choice.parity);
    if (!parity)
        return refuse(QStringLiteral("校验位") + quoted(choice.parity) +
                      QStringLiteral("无效，只能是偶校验、奇校验、无、标记、空"
                                     "（或 E、O、N、M、S）！"));

    const QString bits = choice.dataBits.trimmed();
    // The length test is needed because the comparisons are by text: "75" sorts between "5" and
    // "8" and would pass them.
    if (bits.size() != 1 || bits < QLatin1String("5") || bits > QLatin1String("8"))
        return refuse(QStringLiteral("端口不支持数据位") + quoted(choice.dataBits) +
                      QStringLiteral("，数据位只能是5、6、7或8！"));

    const QString stop = choice.stopBits.trimmed();
    if (stop != QLatin1String("1") && stop != QLatin1String("1.5") && stop != QLatin1String("2"))
        return refuse(QStringLiteral("停止位") + quoted(choice.stopBits) +
                      QStringLiteral("无效，只能是1、1.5或2！"));
    // A UART sends one and a half stop bits only with 5 data bits (its "two" there); with
    // more data bits the port would quietly send one.
    if (stop == QLatin1String("1.5") && bits != QLatin1String("5"))
        return refuse(QStringLiteral("1.5位停止位只能用于5位数据位，请选择1或2位停止位！"));

    const std::optional<LineSettings::Handshake> handshake = probeHandshake(choice.handshake);
    if (!handshake)
        return refuse(QStringLiteral("握手协议") + quoted(choice.handshake) +
                      QStringLiteral("无效，只能是无、XOn/XOff或RTS/CTS！"));

    line.line.baud = baud.toInt();
    line.line.parity = *parity;
    line.line.dataBits = bits.toInt();
    // Only three texts get this far, so the last branch is 1.5.
    line.line.stopBits = stop == QLatin1String("1")   ? LineSettings::StopBits::One
                         : stop == QLatin1String("2") ? LineSettings::StopBits::Two
                                                      : LineSettings::StopBits::OneAndHalf;
    line.line.handshake = *handshake;
    return line;
}
