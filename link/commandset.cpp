/*
 * Translates between the transmitters' short codes and the texts the programs show, and builds the
 * request text for a device. A type word is decoded into a model name, familyOf() sorts that name,
 * and readingChannels() uses the family and the channel count to choose the readings, which
 * readingCommands() turns into request codes. Several tables are indexed directly by a code digit
 * or an enumeration value, so the order of their entries carries meaning.
 */
#include "commandset.h"

#include "numberformat.h"

TypeWord decodeTypeWord(const QString &data)
{
    // Only the last eight characters count. "01Q21_0110" leaves "Q21_0110": model KVQ21, then 0
    // for 表压, 1 for 4-20mADC and 1 for two channels; the eighth character is not read. An unknown
    // model code is kept as the model name.
    const QString word = data.right(8);
    TypeWord result;

    const QString code = word.left(4);
    if (code == QLatin1String("Q21_"))
        result.model = QStringLiteral("KVQ21");
    else if (code == QLatin1String("Q35E"))
        result.model = QStringLiteral("KVQ35E");
    else if (code == QLatin1String("Q35S"))
        result.model = QStringLiteral("KVQ35SL");
    else if (code == QLatin1String("T500"))
        result.model = QStringLiteral("KVT500");
    else if (code == QLatin1String("T550"))
        result.model = QStringLiteral("KVT550");
    else if (code == QLatin1String("T580"))
        result.model = QStringLiteral("KVT580");
    else
        result.model = code;

    static const QStringList kinds = {QStringLiteral("表压"), QStringLiteral("密封表压"),
                                      QStringLiteral("绝压"), QStringLiteral("差压")};
    const QString kind = word.mid(4, 1);
    const int kindIndex = kind.size() == 1 ? kind.at(0).unicode() - '0' : -1;
    result.pressureKind =
        (kindIndex >= 0 && kindIndex < kinds.size()) ? kinds.at(kindIndex) : QStringLiteral("???");

    static const QStringList signals_ = {QString(),
                                         QStringLiteral("4-20mADC"),
                                         QStringLiteral("0-10mADC"),
                                         QStringLiteral("0-20mADC"),
                                         QStringLiteral("0-5VDC"),
                                         QStringLiteral("1-5VDC")};
    const QString signal = word.mid(5, 1);
    const int signalIndex = signal.size() == 1 ? signal.at(0).unicode() - '0' : -1;
    result.signal = (signalIndex >= 0 && signalIndex < signals_.size()) ? signals_.at(signalIndex)
                                                                        : QStringLiteral("???");

    // Anything but "1" here, a missing character included, counts as one channel.
    result.channels = word.mid(6, 1) == QLatin1String("1") ? 2 : 1;
    return result;
}

ModelFamily familyOf(const QString &model)
{
    // Compared with the names decodeTypeWord() produces, not with the four-character codes; a new
    // model has to be added in both functions or it is treated as Other.
    if (model == QLatin1String("KVQ21") || model == QLatin1String("KVQ35E") ||
        model == QLatin1String("KVQ35SL"))
        return ModelFamily::Pressure;
    if (model == QLatin1String("KVT500") || model == QLatin1String("KVT550") ||
        model == QLatin1String("KVT580"))
        return ModelFamily::Temperature;
    return ModelFamily::Other;
}

bool isTwoChannels(const QString &channelsText)
{
    const std::optional<double> n = parseDecimal(channelsText);
    return n && *n == 2.0;
}

namespace
{
// Each channel with its request code and the name the record heading gives it, in the
// enumeration's order.
struct ChannelWords {
    Channel channel;
    const char *code;
    const char *name;
};
constexpr ChannelWords channelWords[] = {{Channel::P1, "RP0", "P1"},
                                         {Channel::T1, "RT0", "T1"},
                                         {Channel::P2, "RP1", "P2"},
                                         {Channel::T2, "RT1", "T2"}};

const ChannelWords &wordsOf(Channel channel)
{
    // Indexes by the enumeration value without searching, so rows out of order would yield the
    // request code of another channel.
    return channelWords[static_cast<int>(channel)];
}
} // namespace

QString requestCode(Channel channel)
{
    return QString::fromLatin1(wordsOf(channel).code);
}

std::optional<Channel> channelOfCode(const QString &code)
{
    for (const ChannelWords &w : channelWords)
        if (code == QLatin1String(w.code)) return w.channel;
    return std::nullopt;
}

QString channelName(Channel channel)
{
    return QString::fromLatin1(wordsOf(channel).name);
}

bool isTemperature(Channel channel)
{
    return channel == Channel::T1 || channel == Channel::T2;
}

QString channelUnit(Channel channel, const QString &pressureUnit)
{
    return isTemperature(channel) ? QStringLiteral("℃") : pressureUnit;
}

QString channelHeading(Channel channel, const QString &address, const QString &pressureUnit)
{
    return address + u'(' + channelName(channel) + u')' + channelUnit(channel, pressureUnit);
}

QList<Channel> readingChannels(const QString &model, const QString &channelsText)
{
    const bool two = isTwoChannels(channelsText);
    switch (familyOf(model)) {
    case ModelFamily::Pressure:
        return two ? QList<Channel>{Channel::P1, Channel::P2} : QList<Channel>{Channel::P1};
    case ModelFamily::Temperature:
        // The first pair comes before the second: a two-channel KVT500 is asked RP0, RT0, RP1,
        // RT1.
        return two ? QList<Channel>{Channel::P1, Channel::T1, Channel::P2, Channel::T2}
                   : QList<Channel>{Channel::P1, Channel::T1};
    // For an unlisted model the channel count is ignored and P1 alone is read.
    case ModelFamily::Other:
        break;
    }
    return {Channel::P1};
}

QStringList readingCommands(const QString &model, const QString &channelsText)
{
    QStringList codes;
    for (const Channel c : readingChannels(model, channelsText))
        codes << requestCode(c);
    return codes;
}

QString unitText(const QString &code)
{
    static const QStringList units = {QStringLiteral("kPa"),  QStringLiteral("MPa"),
                                      QStringLiteral("mH2O"), QStringLiteral("bar"),
                                      QStringLiteral("Psi"),  QStringLiteral("mbar")};
    if (code.size() == 1 && code.at(0) >= QLatin1Char('0') && code.at(0) <= QLatin1Char('5'))
        return units.at(code.at(0).unicode() - '0');
    return QStringLiteral("???");
}

const QStringList &baudList()
{
    static const QStringList list = {QStringLiteral("1200"), QStringLiteral("2400"),
                                     QStringLiteral("4800"), QStringLiteral("9600"),
                                     QStringLiteral("19200")};
    return list;
}

int baudCode(const QString &baud)
{
    // The code is the position in the list: "9600" gives 3. A rate that is not listed gives -1,
    // which is no code to send.
    return baudList().indexOf(baud);
}

QStringList limitPatternItems()
{
    const QString upper = QStringLiteral("上限");
    const QString lower = QStringLiteral("下限");
    const QString gap = QStringLiteral("\u3000\u3000");
    QStringList items;
    for (int k = 0; k <= 5; ++k) {
        QStringList words;
        // An item's index is the number of limits, counted from the first, that are upper: at k =
        // 2 limits 1 and 2 read 上限 and limits 3 to 5 read 下限.
        for (int limit = 1; limit <= 5; ++limit)
            words << (limit <= k ? upper : lower);
        items << words.join(gap);
    }
    return items;
}

QStringList subDisplayItems()
{
    return {QStringLiteral("显示U-U状态指示"), QStringLiteral("显示第一限位值"),
            QStringLiteral("显示第二限位值"),  QStringLiteral("显示第三限位值"),
            QStringLiteral("显示第四限位值"),  QStringLiteral("显示第五限位值")};
}

QString numberLayoutFor(int decimals)
{
    // Each layout has four digits, so more decimals leave fewer before the point. Values outside 1
    // to 3 give a layout without a point.
    switch (decimals) {
    case 1:
        return QStringLiteral("000.0");
    case 2:
        return QStringLiteral("00.00");
    case 3:
        return QStringLiteral("0.000");
    default:
        return QStringLiteral("0000");
    }
}

QString request(const QString &address, const QString &code, const QString &argument)
{
    // Address "01" with code "RP0" and an empty argument gives "$01RP0"; no terminator or checksum
    // is added here.
    return QLatin1Char('$') + address + code + argument;
}

QString twoDigits(int number)
{
    // Two is a minimum width: 7 becomes "07", but 123 stays "123".
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

bool answersAddress(const QString &replyData, const QString &probedAddress)
{
    // Without the length test a one-character reply "1" would match a probed address "1".
    return replyData.size() >= 2 && replyData.left(2) == probedAddress;
}

bool isBadTypeWord(const QString &data)
{
    // decodeTypeWord() makes no such check and would take "OVER" for a model name.
    return data.isEmpty() || data.contains(QLatin1String("OVER"), Qt::CaseInsensitive);
}
