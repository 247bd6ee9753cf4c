#pragma once

#include "buspoller.h"
#include "livereading.h"
#include "pacer.h"

#include <QList>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

// What a gateway client may be told instead of registers (Modbus exception codes).
enum class RegisterFault : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    TargetFailed = 0x0B, // the transmitter is not polled, never answered, or went stale
};

// The register block of one transmitter: P1, T1, P2, T2 as float32 (high word first), status,
// age in tenths of a second, polls answered and polls failed as uint32 (high word first).
inline constexpr int RegisterCount = 14;
using RegisterBlock = std::array<std::uint16_t, RegisterCount>;

// The status register: 3 when the latest poll got an answer on some channels only (the others
// read as NaN).
enum class PollStatus : std::uint16_t {
    Answered = 0,
    Failed = 1,
    NeverAnswered = 2,
    PartlyAnswered = 3,
};

// Counters of one transmitter, as the registers, the stats lines and the broker show them.
struct PollCounters {
    std::uint32_t answered = 0;
    std::uint32_t failed = 0;
    std::uint32_t checksumErrors = 0;
    std::chrono::milliseconds retryInterval{0}; // 0 while it answers
};

// One transmitter as the cache holds it.
struct CachedTransmitter {
    PollStatus status = PollStatus::NeverAnswered;
    std::optional<ReadingSet> values;    // the last set with at least one request answered
    std::chrono::nanoseconds valuesAt{}; // monotonic time the values arrived
    PollCounters counters;
};

// Builds the register block; `now` and the values' time give the age.
RegisterBlock registerBlock(const CachedTransmitter &t, std::chrono::nanoseconds now);

// The latest readings of the polled transmitters, fed by the poller (a sink of its samples, a
// listener of its events) and read by the gateway's client threads: every member locks.
class ReadingCache : public SampleSink, public PollEvents
{
public:
    ReadingCache(const QList<int> &addresses, std::chrono::nanoseconds stale, const Pacer &clock);

    // Each transmitter's set, answered in part when it has silent channels.
    bool sample(const Sample &sample) override;
    // The counters: a checksum error of a silent channel, a poll failed and its retry interval.
    void answered(BusAddress address, const QStringList &silent, bool checksumError) override;
    void pollFailed(BusAddress address, bool checksumError,
                    std::chrono::milliseconds retryIn) override;
    void portLost(const PortStatus &) override {}
    void portBack() override {}

    void sampleArrived(const ReadingSet &set);
    // A poll that answered on some channels: the set's other readings are empty.
    void partAnswered(const ReadingSet &set, bool checksumError);
    void pollFailed(int address, bool checksumError);
    void setRetryInterval(int address, std::chrono::milliseconds interval);

    // Registers [start, start + count) of the transmitter at `unit`, or why not.
    std::variant<QList<std::uint16_t>, RegisterFault> read(int unit, int start, int count) const;

    std::optional<CachedTransmitter> transmitter(int address) const;
    QList<int> addresses() const { return m_order; }

private:
    void store(const ReadingSet &set, PollStatus status, bool checksumError);

    QList<int> m_order;
    std::chrono::nanoseconds m_stale;
    const Pacer &m_clock;
    mutable std::mutex m_mutex;
    std::map<int, CachedTransmitter> m_transmitters;
};
