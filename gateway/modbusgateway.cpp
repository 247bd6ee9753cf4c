/*
 * Serves cached readings to Modbus TCP clients, read-only. start() opens the listening socket and
 * runs an accept thread, which gives each connection its own thread in serve(). There, each
 * request is checked, looked up in the cache and answered with registers or an exception.
 * m_clientsMutex guards the client list and the closing of descriptors; a thread marks its client
 * done as its last step, and the accept thread then joins and removes it. stop() ends the accept
 * thread first, then the clients.
 */
#include "modbusgateway.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace
{

struct ContextFree {
    void operator()(modbus_t *ctx) const { modbus_free(ctx); }
};
struct MappingFree {
    void operator()(modbus_mapping_t *m) const { modbus_mapping_free(m); }
};

// Asks the socket for its port, so the actual number is known even when the system chose it.
// Returns 0 when it cannot be told.
int portOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    return 0;
}

} // namespace

ModbusGateway::ModbusGateway(const ReadingCache &cache, Options options)
    : m_cache(cache), m_options(std::move(options))
{
}

ModbusGateway::~ModbusGateway()
{
    stop();
}

std::optional<QString> ModbusGateway::start()
{
    const QByteArray host = m_options.host.toUtf8();
    const QByteArray port = m_options.port.toUtf8();
    std::unique_ptr<modbus_t, ContextFree> ctx(
        modbus_new_tcp_pi(host.constData(), port.constData()));
    if (!ctx)
        return QStringLiteral("%1:%2: %3")
            .arg(m_options.host, m_options.port, QString::fromLocal8Bit(modbus_strerror(errno)));
    // The context is freed when start() returns, but modbus_free does not close sockets, so the
    // descriptor stays open until stop() closes it.
    m_listenFd = modbus_tcp_pi_listen(ctx.get(), 16);
    if (m_listenFd < 0)
        return QStringLiteral("cannot listen on %1:%2: %3")
            .arg(m_options.host, m_options.port, QString::fromLocal8Bit(modbus_strerror(errno)));
    m_boundPort = portOf(m_listenFd);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return std::nullopt;
}

void ModbusGateway::stop()
{
    // Makes a second call, or one without a successful start(), do nothing; the destructor relies
    // on this.
    if (!m_acceptThread.joinable()) return;
    m_stopping = true;
    const std::uint64_t one = 1;
    // Makes m_wakeFd readable, so poll() returns at once instead of after up to a second.
    const ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    (void)ignored;
    m_acceptThread.join();
    {
        std::lock_guard lock(m_clientsMutex);
        for (Client &c : m_clients)
            shutdown(c.fd, SHUT_RDWR); // wakes its thread out of the wait for a request
    }
    // Joined without the mutex, because serve() takes it on its way out and would otherwise
    // deadlock. The list cannot change here: the accept thread, the only one that adds or removes
    // clients, has already ended.
    for (Client &c : m_clients)
        if (c.thread.joinable()) c.thread.join();
    m_clients.clear();
    close(m_listenFd);
    close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
}

void ModbusGateway::reapFinished()
{
    std::lock_guard lock(m_clientsMutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done) {
            // Joining under the mutex is possible only because a thread sets `done` after its last
            // use of that mutex.
            it->thread.join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

void ModbusGateway::acceptLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // The one-second limit lets finished clients be reaped even when nobody connects.
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        reapFinished();
        if (m_stopping) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_clientsMutex);
        // A connection over the limit is accepted and closed at once, rather than left waiting in
        // the backlog. Finished clients count until they are reaped.
        if (static_cast<int>(m_clients.size()) >= m_options.maxClients) {
            close(fd);
            continue;
        }
        Client &client = m_clients.emplace_back();
        client.fd = fd;
        // The thread keeps a reference to its list element, so that element must stay in place
        // until the thread is joined.
        client.thread = std::thread([this, &client] { serve(client); });
    }
}

void ModbusGateway::serve(Client &client)
{
    std::unique_ptr<modbus_t, ContextFree> ctx(modbus_new_tcp_pi(nullptr, "502"));
    // Each connection has its own register tables, so filling them needs no lock. There are no
    // coils or discrete inputs.
    std::unique_ptr<modbus_mapping_t, MappingFree> mapping(
        modbus_mapping_new(0, 0, RegisterCount, RegisterCount));
    if (ctx && mapping) {
        modbus_set_socket(ctx.get(), client.fd);
        modbus_set_indication_timeout(ctx.get(),
                                      static_cast<std::uint32_t>(m_options.idleTimeout.count()), 0);
        const int header = modbus_get_header_length(ctx.get());
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_stopping) {
            const int length = modbus_receive(ctx.get(), query);
            // Zero means there is nothing to answer, which is not an error; failures come back as
            // -1 and end the connection below.
            if (length == 0) continue;
            // Time-out, closed connection, or a frame that is not Modbus TCP: the protocol
            // identifier must be 0 and the header's length must match what arrived.
            if (length < header + 5 || query[2] != 0 || query[3] != 0 ||
                ((query[4] << 8) | query[5]) != length - 6)
                break;
            // The unit identifier is the last header byte and the function code follows it.
            // Addresses and counts are big-endian: bytes 0x00 0x10 give 16.
            const int unit = query[header - 1];
            const int function = query[header];
            int rc = 0;
            if (function != MODBUS_FC_READ_HOLDING_REGISTERS &&
                function != MODBUS_FC_READ_INPUT_REGISTERS) {
                rc = modbus_reply_exception(ctx.get(), query, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
            } else {
                const int start = (query[header + 1] << 8) | query[header + 2];
                const int count = (query[header + 3] << 8) | query[header + 4];
                const auto registers = m_cache.read(unit, start, count);
                if (const auto *fault = std::get_if<RegisterFault>(&registers)) {
                    rc = modbus_reply_exception(ctx.get(), query, static_cast<unsigned>(*fault));
                } else {
                    const auto &values = std::get<QList<std::uint16_t>>(registers);
                    for (int i = 0; i < values.size(); ++i) {
                        // Filled at the requested addresses in both tables, so both read functions
                        // return the same values and modbus_reply finds them where the query
                        // points.
                        mapping->tab_registers[start + i] = values[i];
                        mapping->tab_input_registers[start + i] = values[i];
                    }
                    rc = modbus_reply(ctx.get(), query, length, mapping.get());
                }
            }
            if (rc < 0) break;
        }
    }
    {
        // Closing and resetting the descriptor under the mutex keeps stop() from shutting down a
        // number the system has already given to another socket.
        std::lock_guard lock(m_clientsMutex);
        shutdown(client.fd, SHUT_RDWR);
        close(client.fd);
        client.fd = -1;
    }
    client.done = true;
}
