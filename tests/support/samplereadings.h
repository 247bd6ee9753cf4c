#pragma once

#include "foundtransmitter.h"

#include <QList>
#include <QString>

#include <initializer_list>

// One reading as a test writes it: address, channel name, data, unit.
struct TestReading {
    int address = 0;
    QString channel; // "P1", "T1", "P2", "T2"
    QString text;
    QString unit;
};

// The readings as a sample's transmitters, one per run of readings of one address.
inline QList<TransmitterSample> transmitterSamples(const QList<TestReading> &readings)
{
    QList<TransmitterSample> out;
    for (const TestReading &r : readings) {
        if (out.isEmpty() || out.last().transmitter.address.number() != r.address)
            out << TransmitterSample{describedTransmitter(*BusAddress::fromNumber(r.address),
                                                          BaudRate::B9600, {}, {}, r.unit),
                                     {},
                                     false,
                                     {}};
        for (const Channel c : {Channel::P1, Channel::T1, Channel::P2, Channel::T2})
            if (channelName(c) == r.channel)
                out.last().readings << ChannelReading{c, r.text, {}, r.text, r.unit};
    }
    return out;
}

// The readings of one transmitter, for the payload of one device.
inline QList<ChannelReading> channelReadings(const QList<TestReading> &readings)
{
    QList<ChannelReading> out;
    for (const TransmitterSample &one : transmitterSamples(readings))
        out << one.readings;
    return out;
}
