/*
 * Turns a row of the transmitter table into a FoundTransmitter, and its replies into the readings,
 * headings and lines of a record. Reading codes and headings are derived from the same model and
 * channel text, and are paired by position. The heading line and the sample lines are built
 * separately, so their columns agree only while both hold the transmitters and readings in the
 * same order.
 */
#include "foundtransmitter.h"

QStringList FoundTransmitter::readingCodes() const
{
    return readingCommands(model, channelsText());
}

QStringList FoundTransmitter::headings() const
{
    return readingHeadings(address.text(), model, channelsText(), unit);
}

RecordTransmitter FoundTransmitter::recordHeading() const
{
    return RecordTransmitter{address.text(), model, channelsText(), unit};
}

std::optional<FoundTransmitter> foundTransmitterOf(const TransTable &table, int row)
{
    if (!table.occupied(row)) return std::nullopt;
    // The row number is the bus address. A row whose number is no valid address, or whose rate
    // text is not recognised, gives nullopt just like an empty row.
    const auto address = BusAddress::fromNumber(row);
    const auto rate = baudFromText(table.cell(Baud, row));
    if (!address || !rate) return std::nullopt;
    FoundTransmitter t{*address, *rate};
    t.model = table.cell(Model, row);
    t.family = familyOf(t.model);
    t.channels = isTwoChannels(table.cell(Channels, row)) ? 2 : 1;
    t.unit = table.cell(Unit, row);
    bool ok = false;
    const int decimals = table.cell(Decimals, row).toInt(&ok);
    // toInt returns 0 on failure, so the result is taken over only when ok; unknown decimals must
    // not pass for zero decimals.
    if (ok) t.decimals = decimals;
    t.fullScale = table.cell(Range, row);
    t.identity = table.cell(Ident, row);
    return t;
}

FoundTransmitter describedTransmitter(BusAddress address, BaudRate rate, const QString &model,
                                      const QString &channelsText, const QString &unit)
{
    // Decimals, full scale and identity are left empty, since the arguments say nothing about
    // them.
    FoundTransmitter t{address, rate, {}, ModelFamily::Other, 1, {}, {}, {}, {}};
    t.model = model;
    t.family = familyOf(model);
    t.channels = isTwoChannels(channelsText) ? 2 : 1;
    t.unit = unit;
    return t;
}

// The code decides the channel name: the prefix "RT" gives T, anything else P, and a final 0 gives
// 1, anything else 2. So "RT0" becomes T1 and "RT1" becomes T2. Temperatures carry ℃ in place of
// the transmitter's own unit.
PatrolReading patrolReading(const FoundTransmitter &t, const QString &code, const QString &heading,
                            const QString &data)
{
    const bool temperature = code.startsWith(QLatin1String("RT"));
    const QString channel =
        (temperature ? QStringLiteral("T") : QStringLiteral("P")) +
        (code.endsWith(QLatin1Char('0')) ? QStringLiteral("1") : QStringLiteral("2"));
    return PatrolReading{channel, heading, data, temperature ? temperatureText(data) : data,
                         temperature ? QStringLiteral("℃") : t.unit};
}

TransmitterSample emptySample(const FoundTransmitter &transmitter, bool portFailed)
{
    TransmitterSample sample{transmitter, {}, portFailed};
    const QStringList codes = transmitter.readingCodes();
    const QStringList headings = transmitter.headings();
    // One reading with empty data is made per code, so a transmitter without replies still fills
    // its columns. value(i) gives an empty heading where that list is shorter, while headings[i]
    // would be out of range.
    for (int i = 0; i < codes.size(); ++i)
        sample.readings << patrolReading(transmitter, codes[i], headings.value(i), QString());
    return sample;
}

QString SamplePlan::headingLine() const
{
    QList<RecordTransmitter> heads;
    for (const FoundTransmitter &t : transmitters)
        heads << t.recordHeading();
    // The :: is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    return ::headingLine(heads);
}

QString sampleLine(const Sample &sample)
{
    QString line = sampleTimeText(sample.time);
    // Fields are appended transmitter by transmitter after the time, so leaving one out would
    // shift the later columns to the left.
    for (const TransmitterSample &one : sample.transmitters) {
        QStringList values;
        for (const PatrolReading &r : one.readings)
            values << r.recorded;
        line += sampleFields(values);
    }
    return line;
}

SampleSink::~SampleSink() = default;
