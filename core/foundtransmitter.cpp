/*
 * Turns transmitters and their replies into the record's texts: a plan gives the heading line, a
 * sample gives one line of values. channelReading makes a reading from a reply's data, and
 * emptySample calls it with empty data, so a failed port still yields one reading per channel.
 * sampleLine then joins the recorded texts, transmitter by transmitter.
 */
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

FoundTransmitter describedTransmitter(BusAddress address, BaudRate rate, const QString &model,
                                      const QString &channelsText, const QString &unit)
{
    FoundTransmitter t{.address = address, .rate = rate};
    t.model = model;
    t.family = familyOf(model);
    // A text that isTwoChannels does not accept counts as one channel.
    t.channels = isTwoChannels(channelsText) ? 2 : 1;
    t.unit = unit;
    return t;
}

ChannelReading channelReading(Channel channel, const QString &data, const QString &pressureUnit)
{
    const bool temperature = isTemperature(channel);
    // The value is parsed from the data as received, not from the text shortened for the record,
    // so a temperature keeps its further decimals here.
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
