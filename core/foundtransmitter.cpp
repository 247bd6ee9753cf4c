#include "foundtransmitter.h"

#include "numberformat.h"

QList<Channel> FoundTransmitter::readingChannels() const
{
    return ::readingChannels(model, channelsText());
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
    if (ok) t.decimals = decimals;
    t.fullScale = table.cell(Range, row);
    t.identity = table.cell(Ident, row);
    return t;
}

QList<FoundTransmitter> foundTransmitters(const TransTable &table)
{
    QList<FoundTransmitter> found;
    for (int a = BusAddress::First; a <= BusAddress::Last; ++a)
        if (const auto t = foundTransmitterOf(table, a)) found << *t;
    return found;
}

FoundTransmitter describedTransmitter(BusAddress address, BaudRate rate, const QString &model,
                                      const QString &channelsText, const QString &unit)
{
    FoundTransmitter t{address, rate, {}, ModelFamily::Other, 1, {}, {}, {}, {}};
    t.model = model;
    t.family = familyOf(model);
    t.channels = isTwoChannels(channelsText) ? 2 : 1;
    t.unit = unit;
    return t;
}

ChannelReading channelReading(Channel channel, const QString &data, const QString &pressureUnit)
{
    const bool temperature = isTemperature(channel);
    return ChannelReading{channel, data, parseDecimal(data),
                          temperature ? temperatureText(data) : data,
                          channelUnit(channel, pressureUnit)};
}

TransmitterSample emptySample(const FoundTransmitter &transmitter, bool portFailed)
{
    TransmitterSample sample{transmitter, {}, portFailed};
    for (const Channel c : transmitter.readingChannels())
        sample.readings << channelReading(c, QString(), transmitter.unit);
    return sample;
}

QString SamplePlan::headingLine() const
{
    QList<RecordTransmitter> heads;
    for (const FoundTransmitter &t : transmitters)
        heads << t.recordHeading();
    return ::headingLine(heads);
}

QString sampleLine(const Sample &sample)
{
    QString line = sampleTimeText(sample.time);
    for (const TransmitterSample &one : sample.transmitters) {
        QStringList values;
        for (const ChannelReading &r : one.readings)
            values << r.recorded;
        line += sampleFields(values);
    }
    return line;
}

SampleSink::~SampleSink() = default;
