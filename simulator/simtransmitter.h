#pragma once

#include "bussimulator.h"

#include <QByteArray>
#include <QHash>

#include <optional>
#include <random>

// One simulated transmitter: its state, the faults injected into it and what makes its
// readings move. Not thread-safe; the bus guards it.
class SimTransmitter
{
public:
    explicit SimTransmitter(const TransmitterConfig &config);

    TransmitterState state;
    QHash<QString, FaultSpec> faults; // by command; "" = every command

    // Carries out one command ("TY", "RP0", …) with its argument and returns the reply data,
    // or nullopt when the transmitter does not answer (unknown command, bad argument, a
    // channel it does not have). Writes change the state at once, address and baud included:
    // the bus takes the reply's address before calling.
    std::optional<QByteArray> answer(const QByteArray &code, const QByteArray &argument,
                                     double seconds, std::mt19937 &rng);

    // The fault for a command, counted down; Fault::None when none applies.
    FaultSpec takeFault(const QByteArray &code);

    // The reading text of "RP0" … "RT1" at a moment, moved as configured; nullptr for
    // another code.
    QString *readingSlot(const QByteArray &code);
    QString readingNow(const QByteArray &code, double seconds, std::mt19937 &rng);
    // "RP0" as the error model gives it at the applied pressure (nullopt when none is set).
    std::optional<double> indicated() const;
    std::optional<double> analogOutput() const;

private:
    double m_walk[4] = {0, 0, 0, 0};
};

// Writes value with the decimals and sign convention of a sample text ("+0.000" → "+1.234").
QString formatLike(const QString &sample, double value);
