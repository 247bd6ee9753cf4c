/*
 * Holds the last set of each polled transmitter and turns it into registers when a client asks.
 * The poller's callbacks end in store or pollFailed, which change one entry under the mutex; read
 * checks the request, then the entry's age, and cuts its answer out of a block built for that
 * call. The constructor fixes which addresses exist, so news of another address is dropped.
 */
#include "readingcache.h"

#include <bit>
#include <limits>

namespace
{

void putHighFirst(RegisterBlock &block, int at, std::uint32_t value)
{
    block[at] = static_cast<std::uint16_t>(value >> 16);
    block[at + 1] = static_cast<std::uint16_t>(value & 0xFFFF);
}

// A channel the model lacks, or whose reply was empty or not a number, is a quiet NaN.
float channelValue(const ReadingSet &set, Channel channel)
{
    for (const ChannelReading &r : set.readings)
        if (r.channel == channel && r.value) return static_cast<float>(*r.value);
    return std::numeric_limits<float>::quiet_NaN();
}

} // namespace

RegisterBlock registerBlock(const CachedTransmitter &t, std::chrono::nanoseconds now)
{
    RegisterBlock block{};
    static constexpr Channel channels[] = {Channel::P1, Channel::T1, Channel::P2, Channel::T2};
    // Channel i fills registers 2i and 2i + 1, so P2 (i = 2) lands in 4 and 5.
    for (int i = 0; i < 4; ++i) {
        const float value = t.values ? channelValue(*t.values, channels[i])
                                     : std::numeric_limits<float>::quiet_NaN();
        // The float's bits are kept, not its number rounded: 1.0 is 0x3F800000 and goes out as
        // 0x3F80, 0x0000.
        putHighFirst(block, 2 * i, std::bit_cast<std::uint32_t>(value));
    }
    block[8] = static_cast<std::uint16_t>(t.status);
    if (t.values) {
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - t.valuesAt).count() / 100;
        // An age of 2350 ms gives 23. Without the upper bound, 65536 tenths would wrap to 0 and
        // look new; the lower bound covers values stored after `now` was read.
        block[9] = static_cast<std::uint16_t>(std::clamp<long long>(tenths, 0, 65535));
    } else {
        block[9] = 65535;
    }
    putHighFirst(block, 10, t.counters.answered);
    putHighFirst(block, 12, t.counters.failed);
    return block;
}

ReadingCache::ReadingCache(const QList<int> &addresses, std::chrono::nanoseconds stale,
                           const Pacer &clock)
    : m_order(addresses), m_stale(stale), m_clock(clock)
{
    // Indexing creates the entry, with status NeverAnswered; an address listed twice shares one.
    for (const int a : addresses)
        m_transmitters[a];
}

void ReadingCache::sampleArrived(const ReadingSet &set)
{
    store(set, PollStatus::Answered, false);
}

void ReadingCache::partAnswered(const ReadingSet &set, bool checksumError)
{
    store(set, PollStatus::PartlyAnswered, checksumError);
}

bool ReadingCache::sample(const Sample &sample)
{
    // Each store locks by itself, so a reader may find some transmitters updated and others not
    // yet. Checksum errors are passed as false here because answered() counts them.
    for (const TransmitterSample &one : sample.transmitters)
        store(readingSetOf(one, sample.time),
              one.silent.isEmpty() ? PollStatus::Answered : PollStatus::PartlyAnswered, false);
    return true;
}

void ReadingCache::answered(BusAddress address, const QStringList &silent, bool checksumError)
{
    if (silent.isEmpty() || !checksumError) return;
    std::lock_guard lock(m_mutex);
    const auto it = m_transmitters.find(address.number());
    if (it != m_transmitters.end()) ++it->second.counters.checksumErrors;
}

void ReadingCache::pollFailed(BusAddress address, bool checksumError,
                              std::chrono::milliseconds retryIn)
{
    // Both calls take the lock themselves; the mutex is not recursive, so it must not be held
    // here.
    pollFailed(address.number(), checksumError);
    setRetryInterval(address.number(), retryIn);
}

void ReadingCache::store(const ReadingSet &set, PollStatus status, bool checksumError)
{
    const auto now = m_clock.monotonic();
    std::lock_guard lock(m_mutex);
    const auto it = m_transmitters.find(set.address.number());
    if (it == m_transmitters.end()) return;
    CachedTransmitter &t = it->second;
    t.values = set;
    t.valuesAt = now;
    t.status = status;
    ++t.counters.answered;
    if (checksumError) ++t.counters.checksumErrors;
    t.counters.retryInterval = {};
}

void ReadingCache::pollFailed(int address, bool checksumError)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_transmitters.find(address);
    if (it == m_transmitters.end()) return;
    CachedTransmitter &t = it->second;
    // The old values stay, so read still serves them, with status Failed, until they go stale.
    if (t.status != PollStatus::NeverAnswered) t.status = PollStatus::Failed;
    ++t.counters.failed;
    if (checksumError) ++t.counters.checksumErrors;
}

void ReadingCache::setRetryInterval(int address, std::chrono::milliseconds interval)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_transmitters.find(address);
    if (it != m_transmitters.end()) it->second.counters.retryInterval = interval;
}

std::variant<QList<std::uint16_t>, RegisterFault> ReadingCache::read(int unit, int start,
                                                                     int count) const
{
    if (count < 1 || count > 125) return RegisterFault::IllegalDataValue;
    // Start 10 with count 4 ends at 14 and fits; start 11 does not. Counts from 15 to 125 always
    // fail here, not above.
    if (start < 0 || start + count > RegisterCount) return RegisterFault::IllegalDataAddress;
    const auto now = m_clock.monotonic();
    std::lock_guard lock(m_mutex);
    const auto it = m_transmitters.find(unit);
    // Values exactly m_stale old are still served.
    if (it == m_transmitters.end() || !it->second.values || now - it->second.valuesAt > m_stale)
        return RegisterFault::TargetFailed;
    const RegisterBlock block = registerBlock(it->second, now);
    return QList<std::uint16_t>(block.begin() + start, block.begin() + start + count);
}

std::optional<CachedTransmitter> ReadingCache::transmitter(int address) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_transmitters.find(address);
    if (it == m_transmitters.end()) return std::nullopt;
    // A copy, so the caller can use it after the lock is gone.
    return it->second;
}
