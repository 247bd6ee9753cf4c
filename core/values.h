#pragma once

#include "entrycheck.h"
#include "linesettings.h"

#include <QString>
#include <QStringView>

#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

// Checked values: every write of the core takes these types, never text. Each is made only
// through its check; a value that fails carries the refusal whose message the windows show
// under "非法输入".

template <class T> class Checked
{
public:
    Checked(T value) : m_state(std::move(value)) {}
    Checked(EntryRefusal refusal) : m_state(refusal) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    const T &operator*() const { return std::get<T>(m_state); }
    const T *operator->() const { return &std::get<T>(m_state); }
    EntryRefusal refusal() const
    {
        return ok() ? EntryRefusal::None : std::get<EntryRefusal>(m_state);
    }

private:
    std::variant<T, EntryRefusal> m_state;
};

// A bus address, 01 … 99.
class BusAddress
{
public:
    static constexpr int First = 1;
    static constexpr int Last = 99;
    static std::optional<BusAddress> fromNumber(int number);
    // Exactly two ASCII digits, "01" … "99".
    static std::optional<BusAddress> fromText(QStringView text);

    int number() const { return m_number; }
    QString text() const; // two digits
    friend bool operator==(BusAddress, BusAddress) = default;

private:
    explicit BusAddress(int number) : m_number(number) {}
    int m_number;
};

// The five line speeds; the enumerator's value is the transmitter's "BD" code.
enum class BaudRate : int { B1200 = 0, B2400, B4800, B9600, B19200 };
constexpr std::array<BaudRate, 5> AllBaudRates{BaudRate::B1200, BaudRate::B2400, BaudRate::B4800,
                                               BaudRate::B9600, BaudRate::B19200};

std::optional<BaudRate> baudFromCode(int code);         // 0 … 4
std::optional<BaudRate> baudFromText(QStringView text); // "1200" … "19200"
inline int baudCodeOf(BaudRate rate)
{
    return static_cast<int>(rate);
}
int bitsPerSecond(BaudRate rate);
QString baudText(BaudRate rate);          // "9600"
LineSettings lineSettings(BaudRate rate); // the transmitters' line at that rate

// Reply time-outs: the search probes 2400 baud with 140 ms, a selected transmitter gets 150.
enum class TimeoutUse { Search, Selected };
std::chrono::milliseconds replyTimeout(BaudRate rate, TimeoutUse use);

// A decimal argument as the transmitter takes it: sign, digits and point, checked against the
// transmitter's decimal places, the four-digit bounds and the full scale, and kept as given.
// Negative decimal places stand for places not known: every value is refused.
class DecimalArg
{
public:
    static Checked<DecimalArg> make(const QString &text, int decimals,
                                    std::optional<double> fullScale);
    QString wire() const { return m_text; }
    float value() const;

private:
    explicit DecimalArg(QString text) : m_text(std::move(text)) {}
    QString m_text;
};

// The common hysteresis: a decimal argument, zero or positive, at most a tenth of the full
// scale.
class Hysteresis
{
public:
    static Checked<Hysteresis> make(const QString &text, int decimals,
                                    std::optional<double> fullScale);
    const DecimalArg &value() const { return m_value; }

private:
    explicit Hysteresis(DecimalArg value) : m_value(std::move(value)) {}
    DecimalArg m_value;
};

// The five alarm limits, first to fifth, none smaller than the next.
class LimitSet
{
public:
    static Checked<LimitSet> make(const std::array<QString, 5> &texts, int decimals,
                                  std::optional<double> fullScale);
    const DecimalArg &limit(int index) const { return m_limits.at(index); } // 0 … 4

private:
    explicit LimitSet(std::array<DecimalArg, 5> limits) : m_limits(std::move(limits)) {}
    std::array<DecimalArg, 5> m_limits;
};

// The analog output range: low end ("OL") not above the high end ("OH").
class RangeEnds
{
public:
    static Checked<RangeEnds> make(const QString &low, const QString &high, int decimals,
                                   std::optional<double> fullScale);
    const DecimalArg &low() const { return m_low; }
    const DecimalArg &high() const { return m_high; }

private:
    RangeEnds(DecimalArg low, DecimalArg high) : m_low(std::move(low)), m_high(std::move(high)) {}
    DecimalArg m_low, m_high;
};

// A trim setting in counts, as "ZF"/"FF" take it: "+0006", "-0012".
class TrimCounts
{
public:
    static std::optional<TrimCounts> of(float counts); // any finite value
    QString wire() const;
    float value() const { return m_counts; }

private:
    explicit TrimCounts(float counts) : m_counts(counts) {}
    float m_counts;
};

// A position of one of the six-item lists: the limit pattern ("LC": how many limits are upper
// limits) and the sub-display choice ("DS").
class ListChoice
{
public:
    static constexpr int Count = 6;
    static std::optional<ListChoice> fromIndex(int index); // 0 … 5
    int index() const { return m_index; }
    QString wire() const { return QString::number(m_index); }

private:
    explicit ListChoice(int index) : m_index(index) {}
    int m_index;
};
using LimitPattern = ListChoice;
using SubDisplay = ListChoice;

// The list position a reply names ("3" → 3) when it is a whole number inside 0 … count-1.
// The range is tested before any conversion, so extreme replies cannot overflow.
std::optional<int> listPosition(const QString &reply, int count);

// Decimal places from a "DP" reply: a whole number 0 … 99, tested before any conversion.
std::optional<int> decimalPlaces(const QString &reply);
