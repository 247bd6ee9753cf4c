/*
 * Turns the channel choice and table rows into what a patrol samples and records, and holds two
 * stateless rules for its controls.
 */
#include "recordlines.h"

#include "transtable.h"

QList<FoundTransmitter> chosenTransmitters(const ChannelChoice &choice, const TransTable &table)
{
    QList<FoundTransmitter> transmitters;
    for (int i = 1; i <= ChannelChoice::Size; ++i) {
        const ChanSelEntry &entry = choice.entry(i);
        if (!entry.chosen()) continue;
        // Only the address and rate come from the entry; the rest is read from the table at this
        // call.
        FoundTransmitter t = rowTransmitter(table, entry.transmitter->address);
        t.rate = entry.transmitter->rate;
        transmitters.append(t);
    }
    return transmitters;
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
    // Backspace (8) and Enter (13) pass; codes 30 and 31 do not.
    return key.unicode() < 30 || (key >= u'0' && key <= u'9');
}

QPoint channelBoxPlace(int i)
{
    // i = 10 gives column 1, row 1: left 1260, top 675.
    const int column = (i - 1) % 8;
    const int row = (i - 1) / 8;
    return {630 * (column + 1), 360 + 315 * row};
}
