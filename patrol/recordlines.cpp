#include "recordlines.h"

#include "transtable.h"

QList<RecordTransmitter> recordTransmitters(const ChannelChoice &choice, const TransTable &table)
{
    QList<RecordTransmitter> transmitters;
    for (int i = 1; i <= ChannelChoice::Size; ++i) {
        const ChanSelEntry &e = choice.entry(i);
        if (e.chosen())
            transmitters.append(rowTransmitter(table, e.transmitter->address).recordHeading());
    }
    return transmitters;
}

QString headingLine(const ChannelChoice &choice, const TransTable &table)
{
    return headingLine(recordTransmitters(choice, table));
}

QStringList characteristicsBlock(const TransTable &table, int row)
{
    auto cell = [&](int column) { return table.cell(column, row); };
    return characteristicsBlock(TransmitterCharacteristics{cell(Addr), cell(Ident), cell(Baud),
                                                           cell(Range), cell(Unit), cell(Model),
                                                           cell(PressureKind), cell(Signal)});
}

bool totalTimeKeyPasses(QChar key)
{
    return key.unicode() < 30 || (key >= u'0' && key <= u'9');
}

QPoint channelBoxPlace(int i)
{
    const int column = (i - 1) % 8;
    const int row = (i - 1) / 8;
    return {630 * (column + 1), 360 + 315 * row};
}
