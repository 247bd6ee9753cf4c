#pragma once

// Two transmitters of the simulated bus that the command-line tests share: a two-channel
// pressure model at its defaults, and a two-channel temperature model with one decimal.

#include "bussimulator.h"

inline TransmitterConfig pressureTransmitter(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = QStringLiteral("Q21_0110");
    t.identity = QStringLiteral("VQ21-%1").arg(address);
    t.rp0 = QStringLiteral("+0.812");
    t.rp1 = QStringLiteral("+0.500");
    return t;
}

inline TransmitterConfig temperatureTransmitter(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = QStringLiteral("T5000111");
    t.identity = QStringLiteral("T-%1").arg(address);
    t.range = QStringLiteral("250.0");
    t.unit = QStringLiteral("0");
    t.decimals = 1;
    t.outLow = QStringLiteral("+000.0");
    t.outHigh = QStringLiteral("+250.0");
    t.rp0 = QStringLiteral("+120.5");
    t.rt0 = QStringLiteral("23.46");
    t.rp1 = QStringLiteral("+080.2");
    t.rt1 = QStringLiteral("-4");
    return t;
}
