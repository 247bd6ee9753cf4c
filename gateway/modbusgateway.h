#pragma once

#include "readingcache.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

// The Modbus TCP side of the gateway: read-only registers from the reading cache, the unit
// identifier being the bus address. Function 04 reads input registers, 03 the same values as
// holding registers; any other function is refused. Every client has a thread of its own, so
// one that stalls or sends garbage holds up nobody else.
class ModbusGateway
{
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        QString port = QStringLiteral("502");
        // A client that sends nothing for this long is dropped.
        std::chrono::seconds idleTimeout{60};
        int maxClients = 32;
    };

    ModbusGateway(const ReadingCache &cache, Options options);
    ~ModbusGateway();
    ModbusGateway(const ModbusGateway &) = delete;
    ModbusGateway &operator=(const ModbusGateway &) = delete;

    // Listens and starts serving; the error text when the address cannot be bound.
    std::optional<QString> start();
    // Closes the listener and every client, and waits for their threads.
    void stop();

    // The port actually bound (the one asked for, or the system's choice for "0").
    int boundPort() const { return m_boundPort; }
    const Options &options() const { return m_options; }

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void acceptLoop();
    void serve(Client &client);
    void reapFinished();

    const ReadingCache &m_cache;
    Options m_options;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_boundPort = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_clientsMutex;
    std::list<Client> m_clients;
};
