/*
 * Converts between the settings text and a LineSettings value, refusing text that does not
 * describe a usable line. The rate goes through lineRateField() for both fromText() and
 * transmitterAt(), so the two accept the same rates. One parity table serves reading and writing,
 * which keeps the letters consistent in both directions. fromText() checks the fields one by one
 * and leaves their combination to isValid().
 */
#include "linesettings.h"

#include <QStringList>

#include <algorithm>

namespace
{

// Spaces around the number are tolerated; empty text, trailing characters, zero, negative and
// overflowing values give nullopt.
std::optional<qint32> lineRateField(const QString &field)
{
    bool ok = false;
    const qint32 baud = field.trimmed().toInt(&ok);
    if (!ok || baud <= 0) return std::nullopt;
    return baud;
}

struct ParityLetter {
    LineSettings::Parity parity;
    char letter;
};
constexpr ParityLetter ParityLetters[] = {
    {LineSettings::Parity::None, 'n'},  {LineSettings::Parity::Even, 'e'},
    {LineSettings::Parity::Odd, 'o'},   {LineSettings::Parity::Mark, 'm'},
    {LineSettings::Parity::Space, 's'},
};

} // namespace

LineSettings LineSettings::transmitter(qint32 baud)
{
    // The other fields keep the defaults of the struct, so changing those defaults changes the
    // transmitters' line. The rate is not checked here.
    LineSettings line;
    line.baud = baud;
    return line;
}

std::optional<LineSettings> LineSettings::transmitterAt(const QString &baudText)
{
    // A comma would make the settings text one field longer.
    if (baudText.contains(QLatin1Char(','))) return std::nullopt;
    const std::optional<qint32> baud = lineRateField(baudText);
    if (!baud) return std::nullopt;
    return transmitter(*baud);
}

std::optional<LineSettings> LineSettings::fromText(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4) return std::nullopt;
    LineSettings line;
    const std::optional<qint32> baud = lineRateField(fields[0]);
    if (!baud) return std::nullopt;
    line.baud = *baud;

    const QString parity = fields[1].trimmed().toLower();
    // The whole field has to equal one letter: "E" matches after lowering, "even" and an empty
    // field do not.
    const auto letter =
        std::find_if(std::begin(ParityLetters), std::end(ParityLetters),
                     [&parity](const ParityLetter &p) { return parity == QLatin1Char(p.letter); });
    if (letter == std::end(ParityLetters)) return std::nullopt;
    line.parity = letter->parity;

    bool ok = false;
    line.dataBits = fields[2].trimmed().toInt(&ok);
    if (!ok || line.dataBits < 5 || line.dataBits > 8) return std::nullopt;

    const QString stop = fields[3].trimmed();
    if (stop == QLatin1String("1"))
        line.stopBits = StopBits::One;
    else if (stop == QLatin1String("1.5"))
        line.stopBits = StopBits::OneAndHalf;
    else if (stop == QLatin1String("2"))
        line.stopBits = StopBits::Two;
    else
        return std::nullopt;
    // The fields of "9600,n,8,1.5" pass one by one; their combination fails here.
    if (!line.isValid()) return std::nullopt; // 1.5 with more than 5 data bits
    return line;
}

QChar LineSettings::parityLetter() const
{
    // A parity added to the enum needs a table row too, or it is written as 'n'.
    for (const ParityLetter &p : ParityLetters)
        if (p.parity == parity) return QLatin1Char(p.letter);
    return QLatin1Char('n');
}

QString LineSettings::stopBitsText() const
{
    switch (stopBits) {
    case StopBits::OneAndHalf:
        return QStringLiteral("1.5");
    case StopBits::Two:
        return QStringLiteral("2");
    case StopBits::One:
        break;
    }
    return QStringLiteral("1");
}

QString LineSettings::text() const
{
    // The handshake is left out, so a line with RtsCts comes back from fromText() with None.
    return QString::number(baud) + QLatin1Char(',') + parityLetter() + QLatin1Char(',') +
           QString::number(dataBits) + QLatin1Char(',') + stopBitsText();
}

bool LineSettings::isValid() const
{
    // With more data bits a UART has no one and a half stop bits.
    return baud > 0 && dataBits >= 5 && dataBits <= 8 &&
           (stopBits != StopBits::OneAndHalf || dataBits == 5);
}
