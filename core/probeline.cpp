#include "probeline.h"

#include <QStringList>

namespace
{

// Parity letters by the list's order: 偶校验, 奇校验, 无, 标记, 空.
QString parityLetter(const QString &typed)
{
    static const struct {
        const char16_t *word;
        const char *english;
        const char *letter;
    } parities[] = {
        {u"偶校验", "even", "E"}, {u"奇校验", "odd", "O"}, {u"无", "none", "N"},
        {u"标记", "mark", "M"},   {u"空", "space", "S"},
    };
    const QString text = typed.trimmed();
    for (const auto &p : parities) {
        if (text == QString::fromUtf16(p.word) ||
            text.compare(QLatin1String(p.english), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String(p.letter), Qt::CaseInsensitive) == 0)
            return QLatin1String(p.letter);
    }
    return {};
}

int handshakeMode(const QString &typed)
{
    const QStringList modes{QStringLiteral("无"), QStringLiteral("XOn/XOff"),
                            QStringLiteral("RTS/CTS")};
    const QString text = typed.trimmed();
    for (int i = 0; i < modes.size(); ++i)
        if (text.compare(modes[i], Qt::CaseInsensitive) == 0) return i;
    return -1;
}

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
    if (!isWholeNumber(baud) || baud.size() > 9 || baud.toInt() <= 0)
        return refuse(QStringLiteral("波特率") + quoted(choice.baud) +
                      QStringLiteral("无效，请选择或输入一个正整数！"));

    const QString letter = parityLetter(choice.parity);
    if (letter.isEmpty())
        return refuse(QStringLiteral("校验位") + quoted(choice.parity) +
                      QStringLiteral("无效，只能是偶校验、奇校验、无、标记、空"
                                     "（或 E、O、N、M、S）！"));

    const QString bits = choice.dataBits.trimmed();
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

    line.handshaking = handshakeMode(choice.handshake);
    if (line.handshaking < 0) {
        line.handshaking = 0;
        return refuse(QStringLiteral("握手协议") + quoted(choice.handshake) +
                      QStringLiteral("无效，只能是无、XOn/XOff或RTS/CTS！"));
    }

    line.settingsText =
        baud + QLatin1Char(',') + letter + QLatin1Char(',') + bits + QLatin1Char(',') + stop;
    return line;
}
