#pragma once

#include "readingcache.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

// The Modbus TCP side of the gateway: read-only registers from the reading cache, the unit
// identifier being the bus address. Function 04 reads input registers, 03 the same values as
// holding registers; every other function is answered with exception 0x01. All clients are
// served from one poll loop: a slot costs a buffer, not a thread, and no client that stalls or
// sends garbage holds up another.
class ModbusGateway
{
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        QString port = QStringLiteral("502");
        // A client that sends nothing for this long after its last request is dropped.
        std::chrono::milliseconds idleTimeout{60'000};
        // A connection must send its first request within this time.
        std::chrono::milliseconds firstRequestTimeout{10'000};
        // A request must arrive whole within this time of its first byte (slow senders).
        std::chrono::milliseconds frameTimeout{500};
        int maxClients = 32;
    };

    // What happened to connections since the last take: for the minute's counters.
    struct ClientCounts {
        std::uint64_t refused = 0; // every slot busy mid-request: the new connection closed
        std::uint64_t evicted = 0; // the longest-idle client closed for a new connection
    };

    ModbusGateway(const ReadingCache &cache, Options options);
    ~ModbusGateway();
    ModbusGateway(const ModbusGateway &) = delete;
    ModbusGateway &operator=(const ModbusGateway &) = delete;

    // Listens and starts serving; the error text when the address cannot be bound.
    std::optional<QString> start();
    // Closes the listener and every client, and waits for the loop to end.
    void stop();

    // The port actually bound (the one asked for, or the system's choice for "0").
    int boundPort() const { return m_boundPort; }
    const Options &options() const { return m_options; }
    // The counts since the last call, set back to zero.
    ClientCounts takeCounts();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Client {
        int fd = -1;
        TimePoint lastRequest; // the connect until the first request
        bool requested = false;
        std::vector<std::uint8_t> pending; // a request begun and not yet whole
        TimePoint frameStarted;
    };
    void loop();
    void admit(int fd, TimePoint now);
    // Closes the client idle longest, never one in mid-request; false when every client is.
    bool evictLongestIdle();
    // False when the client is to be dropped.
    bool readFrom(Client &client, TimePoint now);
    bool answer(Client &client, const std::uint8_t *frame, int length);
    std::optional<TimePoint> deadline(const Client &client) const;

    const ReadingCache &m_cache;
    Options m_options;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_boundPort = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_refused{0};
    std::atomic<std::uint64_t> m_evicted{0};
    std::thread m_thread;
    std::vector<Client> m_clients; // the loop's thread only
    // No descriptor left and no client to close for one: the listener rests until then.
    std::optional<TimePoint> m_listenerRests;
};
