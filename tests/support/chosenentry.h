#pragma once

#include "chansel.h"

#include <QString>

// An entry of the patrol's choice as the channel dialog makes it from a table row: the
// transmitter at `address`, found at `baud` ("9600"), of `model`.
inline ChanSelEntry chosenEntry(const QString &address, const QString &baud,
                                const QString &model = {})
{
    FoundTransmitter t{.address = *BusAddress::fromText(address), .rate = *baudFromText(baud)};
    t.model = model;
    t.family = familyOf(model);
    return ChanSelEntry{t};
}
