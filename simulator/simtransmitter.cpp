/*
 * Plays one transmitter: it answers commands from a state that writes change. answer() serves
 * settings directly and sends reading codes through readingSlot() to readingNow(). There the
 * pressure model of indicated() takes precedence for RP0; other readings are their stored text
 * plus a sine or random-walk offset, which formatLike() turns back into text of the same shape.
 * The walk's position is kept between calls, so earlier reads influence later ones.
 */
#include "simtransmitter.h"

#include "commandset.h"
#include "frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// The configuration is also kept as factory, so LD has something to restore before the first WF.
SimTransmitter::SimTransmitter(const TransmitterConfig &config)
{
    static_cast<TransmitterConfig &>(state) = config;
    state.present = true;
    state.factory = config;
}

QString formatLike(const QString &sample, double value)
{
    const QString trimmed = sample.trimmed();
    const int point = trimmed.indexOf(QLatin1Char('.'));
    const int decimals = point < 0 ? 0 : int(trimmed.size() - point - 1);
    const bool signedSample =
        trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('-'));
    const qsizetype integerDigits = (point < 0 ? trimmed.size() : point) - (signedSample ? 1 : 0);
    QString digits = QString::number(std::fabs(value), 'f', decimals);
    // Keep the sample's leading zeros: "+080.2" stays five digits wide.
    const qsizetype width = integerDigits + (decimals > 0 ? decimals + 1 : 0);
    if (digits.size() < width) digits = digits.rightJustified(width, QLatin1Char('0'));
    // Judged after rounding, so -0.0004 with three decimals comes out as zero without a minus
    // sign.
    const bool negative = value < 0 && digits.toDouble() != 0;
    if (negative) return QLatin1Char('-') + digits;
    return signedSample ? QLatin1Char('+') + digits : digits;
}

// The number also picks the channel's entry in m_walk and its phase in the sine, so renumbering
// changes how readings move.
static int readingIndex(const QByteArray &code)
{
    if (code == "RP0") return 0;
    if (code == "RP1") return 1;
    if (code == "RT0") return 2;
    if (code == "RT1") return 3;
    return -1;
}

QString *SimTransmitter::readingSlot(const QByteArray &code)
{
    switch (readingIndex(code)) {
    case 0:
        return &state.rp0;
    case 1:
        return &state.rp1;
    case 2:
        return &state.rt0;
    case 3:
        return &state.rt1;
    }
    return nullptr;
}

std::optional<double> SimTransmitter::indicated() const
{
    if (!state.applied) return std::nullopt;
    // With 10 applied, a gain of 0.01 and an offset of 0.2 this gives 10 * 1.01 + 0.2 = 10.3.
    return *state.applied * (1 + state.gain) + state.offset;
}

// Uses the indicated pressure, or the stored RP0 text without its motion when no pressure is
// applied. There is no result when a needed text is not a number or when both range ends are
// equal, which would divide by zero.
std::optional<double> SimTransmitter::analogOutput() const
{
    // The signal's ends by the type word's signal digit (as "TY" is decoded).
    static const double ends[][2] = {{0, 0}, {4, 20}, {0, 10}, {0, 20}, {0, 5}, {1, 5}};
    const TypeWord type = decodeTypeWord(state.typeWord);
    static const QStringList names = {QString(),
                                      QStringLiteral("4-20mADC"),
                                      QStringLiteral("0-10mADC"),
                                      QStringLiteral("0-20mADC"),
                                      QStringLiteral("0-5VDC"),
                                      QStringLiteral("1-5VDC")};
    // names and ends share their index, so the two tables must change together. Entry 0, an empty
    // signal, and -1, an unknown one, give no output.
    const qsizetype index = names.indexOf(type.signal);
    if (index <= 0) return std::nullopt;
    bool okValue = false;
    bool okLow = false;
    bool okHigh = false;
    const double value = indicated() ? *indicated() : state.rp0.trimmed().toDouble(&okValue);
    const double low = state.outLow.trimmed().toDouble(&okLow);
    const double high = state.outHigh.trimmed().toDouble(&okHigh);
    if ((!indicated() && !okValue) || !okLow || !okHigh || low == high) return std::nullopt;
    // Not clamped: a value outside the range drives the output past its ends. Halfway through 4 to
    // 20, with zeroTrim 50 and fullTrim -20, the result is 12 + (25 - 10) / 1000 = 12.015.
    const double fraction = (value - low) / (high - low);
    const double signalLow = ends[index][0];
    const double signalHigh = ends[index][1];
    // One trim count moves its end of the output by a thousandth of the signal's unit.
    const double trim = (state.zeroTrim * (1 - fraction) + state.fullTrim * fraction) / 1000.0;
    return signalLow + (signalHigh - signalLow) * fraction + trim;
}

// The motion is added to the stored number on each call and not written back to the text, so the
// base does not drift.
QString SimTransmitter::readingNow(const QByteArray &code, double seconds, std::mt19937 &rng)
{
    QString *slot = readingSlot(code);
    if (!slot) return {};
    if (code == "RP0")
        if (const auto value = indicated()) return formatLike(*slot, *value);
    if (state.motion == Motion::Steady || state.amplitude <= 0) return *slot;
    bool ok = false;
    const double base = slot->trimmed().toDouble(&ok);
    if (!ok) return *slot; // "+@OVER" and the like stay as they are
    const int index = readingIndex(code);
    double offset = 0;
    if (state.motion == Motion::Sine) {
        // A period of 0 would divide by zero, so 20 seconds take its place.
        const double period = state.periodS > 0 ? state.periodS : 20;
        // Each channel a quarter period apart, so two channels do not move in lockstep.
        offset =
            state.amplitude * std::sin(2 * std::numbers::pi * (seconds / period + index / 4.0));
    } else {
        // The walk moves once per read, not with time, by at most a fifth of the amplitude: with
        // 0.5, up to 0.1 a step, held within 0.5 either side of the base.
        std::uniform_real_distribution<double> step(-state.amplitude / 5, state.amplitude / 5);
        m_walk[index] = std::clamp(m_walk[index] + step(rng), -state.amplitude, state.amplitude);
        offset = m_walk[index];
    }
    return formatLike(*slot, base + offset);
}

// Looks from the specific to the general: for RP0 the keys are "RP0", "RP" and the empty string,
// and the first match wins.
FaultSpec SimTransmitter::takeFault(const QByteArray &code)
{
    const QString keys[] = {QString::fromLatin1(code), QString::fromLatin1(code.left(2)),
                            QString()};
    for (const QString &key : keys) {
        auto it = faults.find(key);
        if (it == faults.end()) continue;
        // Copied first, because erase() destroys the entry; the copy holds the count from before
        // this use.
        const FaultSpec fault = *it;
        // A count of 1 serves once more and is removed; a count of 0 or less is not reduced, so
        // that fault stays.
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        return fault;
    }
    return {};
}

static bool isDigitIn(const QByteArray &argument, char low, char high)
{
    return argument.size() == 1 && argument[0] >= low && argument[0] <= high;
}

// An empty argument means a read, any other a write. Settings are tested first, then requests with
// an argument are cut off, then come actions and readings, so a new command that takes an argument
// belongs above that cut-off. A refused write leaves the state unchanged.
std::optional<QByteArray> SimTransmitter::answer(const QByteArray &code, const QByteArray &argument,
                                                 double seconds, std::mt19937 &rng)
{
    TransmitterState &s = state;
    const bool write = !argument.isEmpty();
    auto text = [](const QString &value) { return toWire(value); };
    // Codes that only read: an argument makes the request unknown to the transmitter.
    auto readOnly = [&](const QString &value) -> std::optional<QByteArray> {
        if (write) return std::nullopt;
        return text(value);
    };
    // Value settings: a write stores the text as received and echoes it.
    auto valueSetting = [&](QString &value) -> std::optional<QByteArray> {
        if (write) value = fromWire(argument);
        return text(value);
    };
    // The reply is the parsed number, not the text received: "+005" is answered with "5".
    auto trimSetting = [&](int &trim) -> std::optional<QByteArray> {
        if (write) {
            bool ok = false;
            const int parsed = argument.toInt(&ok);
            if (!ok) return std::nullopt;
            trim = parsed;
        }
        return QByteArray::number(trim);
    };
    auto indexSetting = [&](int &index) -> std::optional<QByteArray> {
        if (write) {
            if (!isDigitIn(argument, '0', '5')) return std::nullopt;
            index = argument[0] - '0';
        }
        return QByteArray::number(index);
    };

    if (code == "AD") {
        if (!write) return text(twoDigits(s.address));
        bool ok = false;
        const int next = argument.toInt(&ok);
        // Two characters are required: "07" is stored as 7, while "7" gets no reply.
        if (argument.size() != 2 || !ok || next < 1 || next > 99) return std::nullopt;
        s.address = next;
        return argument;
    }
    if (code == "BD") {
        if (!write) {
            const int index = baudCode(QString::number(s.baud));
            return index < 0 ? std::nullopt : std::optional(QByteArray::number(index));
        }
        if (!isDigitIn(argument, '0', '4')) return std::nullopt;
        // The digit is a position in baudList(), which must therefore hold at least five rates.
        s.baud = baudList().at(argument[0] - '0').toInt();
        return argument;
    }
    if (code == "TY") return readOnly(s.typeWord);
    if (code == "ID") return readOnly(s.identity);
    if (code == "DH") return readOnly(s.range);
    if (code == "UT") return readOnly(s.unit);
    if (code == "VR") return readOnly(s.version);
    if (code == "DP") return readOnly(QString::number(s.decimals));
    if (code == "OL") return valueSetting(s.outLow);
    if (code == "OH") return valueSetting(s.outHigh);
    if (code == "ZF") return trimSetting(s.zeroTrim);
    if (code == "FF") return trimSetting(s.fullTrim);
    // "L3" addresses limits[2]. LC and LD do not match, as their second character is no digit.
    if (code.size() == 2 && code[0] == 'L' && code[1] >= '1' && code[1] <= '5')
        return valueSetting(s.limits[code[1] - '1']);
    if (code == "LC") return indexSetting(s.pattern);
    if (code == "CV") return valueSetting(s.hysteresis);
    if (code == "DS") return indexSetting(s.subDisplay);
    if (write) return std::nullopt; // the commands below take no argument
    // Shifts the offset so that indicated() becomes 0 at the present pressure: a reading of 10.3
    // with an offset of 0.2 makes the offset -10.1.
    if (code == "SZ") {
        // Zeroing takes the reading at the applied pressure as zero.
        if (const auto value = indicated()) s.offset -= *value;
        bool ok = false;
        s.rp0.trimmed().toDouble(&ok);
        // "+0.512" becomes "+0.000", while a text that is no number, such as "+@OVER", becomes
        // plain "0".
        s.rp0 = ok ? formatLike(s.rp0, 0) : QStringLiteral("0");
        // A walk left at its old position would show up in the next RP0 reading after zeroing.
        m_walk[0] = 0;
        return QByteArrayLiteral("OK");
    }
    if (code == "WU") return QByteArrayLiteral("OK");
    if (code == "WF") {
        s.factory = s;
        return QByteArrayLiteral("OK");
    }
    if (code == "LD") {
        // Only the configuration part is put back: address and baud rate return with it, while the
        // walk positions stay.
        const TransmitterConfig factory = s.factory;
        static_cast<TransmitterConfig &>(s) = factory;
        return QByteArrayLiteral("OK");
    }
    if (QString *slot = readingSlot(code)) {
        if (slot->isEmpty()) return std::nullopt; // a channel this model does not have
        return text(readingNow(code, seconds, rng));
    }
    return std::nullopt;
}
