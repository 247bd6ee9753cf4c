#pragma once

#include "chansel.h"
#include "commandset.h"
#include "foundtransmitter.h"
#include "patrolschedule.h"
#include "recordfile.h"

#include <QPoint>
#include <QString>
#include <QStringList>

class TransTable;

// The record and tz.txt lines for the window's own tables, and the patrol panel's small rules.

// The transmitters a patrol of the channel choice samples, in entry order: each at its entry's
// rate, model, channels and unit from its row of the table.
QList<FoundTransmitter> chosenTransmitters(const ChannelChoice &choice, const TransTable &table);

// The four-line block of "tz.txt" for one row of the transmitter table.
QStringList characteristicsBlock(const TransTable &table, int row);

// The key filter of the total-time box: control keys pass, and from code 30 up only digits.
bool totalTimeKeyPasses(QChar key);

// Place (left, top in twips, inside the frame) of channel box i = 1 … 32: rows of eight.
QPoint channelBoxPlace(int i);
