#pragma once

#include "commandset.h"
#include "recordfile.h"
#include "values.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One transmitter as the search (or the command line's probe, or the poller) found it: what
// every reader of the bus and every sink of its samples needs to know. The window's table of
// found transmitters is a view filled from these.
struct FoundTransmitter {
    BusAddress address;
    BaudRate rate;
    QString model{}; // the type word's model, as the table shows it
    ModelFamily family = ModelFamily::Other;
    int channels = 1;              // 1 or 2
    QString unit{};                // the pressure unit's text ("MPa", "kPa", … or "???")
    std::optional<int> decimals{}; // nullopt when the transmitter never told
    QString fullScale{};           // the range as the table shows it
    QString identity{};            // the "ID" answer
    QString pressureKind{};        // "表压" … or "???", from the type word
    QString signal{};              // "4-20mADC" …, from the type word
    QString version{};             // the "VR" answer
    QString decimalsText{};        // the "DP" answer when it gives the places, else empty
    QString numberLayout{};        // "000.0" …: the layout of values with these places

    QString channelsText() const { return QString::number(channels); }
    // The channels in the order they are asked: P1, T1, P2, T2.
    QList<Channel> readingChannels() const;
    // The record heading of each reading, in the same order: "05(P1)MPa", "05(T1)℃", …
    QStringList headings() const;
    RecordTransmitter recordHeading() const;
};

// A transmitter described by the texts a table row or a caller holds (model, "2" for two
// channels, the pressure unit's text).
FoundTransmitter describedTransmitter(BusAddress address, BaudRate rate, const QString &model,
                                      const QString &channelsText, const QString &unit);

// One channel's reading: the data as it arrived, its value, and the text the record file holds
// (temperatures with one decimal); all empty when the request failed.
struct ChannelReading {
    Channel channel = Channel::P1;
    QString received;            // the reply's data
    std::optional<double> value; // the data as a number, when it is one
    QString recorded;            // as the record file writes it
    QString unit;                // the pressure unit, or "℃"

    QString name() const { return channelName(channel); } // "P1", "T1", "P2", "T2"
};

// The reading of a channel from the reply's data.
ChannelReading channelReading(Channel channel, const QString &data, const QString &pressureUnit);

// The readings of one transmitter in one sample, in request order.
struct TransmitterSample {
    FoundTransmitter transmitter;
    QList<ChannelReading> readings;
    bool portFailed = false; // the port could not be opened for it: every reading is empty
    QList<Channel> silent{}; // the channels whose request was given up (their readings empty)
};

// A transmitter's sample with every reading empty (a port that cannot be opened gives it).
TransmitterSample emptySample(const FoundTransmitter &transmitter, bool portFailed = false);

// One sample of a patrol: every transmitter of the plan, in plan order.
struct Sample {
    QDateTime time;
    QList<TransmitterSample> transmitters;
};

// What a patrol samples and how often.
struct SamplePlan {
    QList<FoundTransmitter> transmitters;
    int intervalSeconds = 1;
    QString intervalText{}; // "0小时1分30秒", as the record's stop lines name it

    // "时间", a TAB, and each transmitter's headings, each after a TAB.
    QString headingLine() const;
};

// The record file's sample line of a sample.
QString sampleLine(const Sample &sample);

// The one shape of everything that takes samples (core/samplefeed.h hands them out): the record
// file, CSV, a broker, a Sparkplug node, the gateway's reading cache, the live trend. Each call
// returns false when the sink has failed (its report already made). begin names the plan's
// transmitters before their samples; a sink with no use for the plan or the stop keeps the
// defaults.
class SampleSink
{
public:
    virtual ~SampleSink();
    // Opens what the sink writes to, before anything is sent on the bus.
    virtual bool prepare() { return true; }
    virtual bool begin(const SamplePlan &plan, const QDateTime &start)
    {
        Q_UNUSED(plan);
        Q_UNUSED(start);
        return true;
    }
    virtual bool sample(const Sample &sample) = 0;
    virtual bool end(const QDateTime &stop)
    {
        Q_UNUSED(stop);
        return true;
    }
};
