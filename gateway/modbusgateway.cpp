/*
 * Answers Modbus TCP register reads from the reading cache, for several clients on one background
 * thread. start() opens the listening socket and runs loop(), which polls the listener, a wake-up
 * descriptor and the clients. Bytes go from readFrom(), which cuts the stream into frames, to
 * answer(), which sends one reply per frame; false from either closes the connection. The client
 * list belongs to the loop's thread while it runs, so stop() joins that thread before touching the
 * list.
 */
#include "modbusgateway.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace std::chrono;

namespace
{

struct GatewayContextFree {
    void operator()(modbus_t *ctx) const { modbus_free(ctx); }
};

// The MBAP header: transaction (2), protocol 0 (2), length of what follows (2), unit (1).
constexpr int MbapHeader = 7;
// The length field counts the unit and the PDU: at least a function code, at most 253 bytes.
constexpr int MinFollowing = 2;
constexpr int MaxFollowing = 254;
constexpr std::uint8_t FcReadHolding = 0x03;
constexpr std::uint8_t FcReadInput = 0x04;
constexpr std::uint8_t IllegalFunction = 0x01;

// Asks the socket itself, so the real number is found even when port "0" let the system choose. 0
// means it could not be told.
int gatewayPortOf(int fd)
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

// Modbus sends the high byte first: 0x01 0x02 gives 258. Two readable bytes are needed at `at`.
int word(const std::uint8_t *at)
{
    return (at[0] << 8) | at[1];
}

void closeClient(int fd)
{
    shutdown(fd, SHUT_RDWR);
    close(fd);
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

// Returns the reason on failure and nullopt when the gateway runs. After a failure no thread
// exists, so stop() does nothing.
std::optional<QString> ModbusGateway::start()
{
    const QByteArray host = m_options.host.toUtf8();
    const QByteArray port = m_options.port.toUtf8();
    // libmodbus reports a name it cannot resolve as a refused connection: ask first, so the
    // message says what is wrong.
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0)
        return QStringLiteral("cannot listen on %1:%2: the name %1 does not resolve (%3)")
            .arg(m_options.host, m_options.port, QString::fromLocal8Bit(gai_strerror(rc)));
    // Only the success of the lookup matters here; libmodbus resolves the name again when it
    // listens.
    freeaddrinfo(found);
    std::unique_ptr<modbus_t, GatewayContextFree> ctx(
        modbus_new_tcp_pi(host.constData(), port.constData()));
    if (!ctx)
        return QStringLiteral("%1:%2: %3")
            .arg(m_options.host, m_options.port, QString::fromLocal8Bit(modbus_strerror(errno)));
    m_listenFd = modbus_tcp_pi_listen(ctx.get(), 16);
    if (m_listenFd < 0)
        return QStringLiteral("cannot listen on %1:%2: %3")
            .arg(m_options.host, m_options.port, QString::fromLocal8Bit(modbus_strerror(errno)));
    m_boundPort = gatewayPortOf(m_listenFd);
    // Made before the thread starts, because loop() polls it from its first round.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { loop(); });
    return std::nullopt;
}

void ModbusGateway::stop()
{
    // Covers a second call, and the destructor after a start that failed or never came.
    if (!m_thread.joinable()) return;
    // Set before the wake-up, so the loop finds it true when poll returns. An eventfd takes writes
    // of eight bytes, hence the 64-bit value.
    m_stopping = true;
    const std::uint64_t one = 1;
    const ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    (void)ignored;
    m_thread.join();
    for (const Client &c : m_clients)
        closeClient(c.fd);
    m_clients.clear();
    close(m_listenFd);
    close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
}

ModbusGateway::ClientCounts ModbusGateway::takeCounts()
{
    // Each exchange reads and zeroes its counter in one step, so an event counted meanwhile
    // appears in the next call instead of being lost.
    return {m_refused.exchange(0), m_evicted.exchange(0)};
}

// An unfinished frame comes first, and its time runs from frameStarted, so sending byte by byte
// does not prolong it. A client that has not yet made a request gets the shorter of the two waits.
// Every path returns a value, which loop() relies on.
std::optional<ModbusGateway::TimePoint> ModbusGateway::deadline(const Client &client) const
{
    if (!client.pending.empty()) return client.frameStarted + m_options.frameTimeout;
    if (!client.requested)
        return client.lastRequest + std::min(m_options.firstRequestTimeout, m_options.idleTimeout);
    return client.lastRequest + m_options.idleTimeout;
}

// Returns false when no client is between requests, also when there are none at all. A client that
// never sent a request is ranked by the time it was admitted. Erasing shifts the list, so callers
// must not hold iterators or references into it.
bool ModbusGateway::evictLongestIdle()
{
    auto victim = m_clients.end();
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it)
        if (it->pending.empty() &&
            (victim == m_clients.end() || it->lastRequest < victim->lastRequest))
            victim = it;
    if (victim == m_clients.end()) return false;
    closeClient(victim->fd);
    m_clients.erase(victim);
    ++m_evicted;
    return true;
}

void ModbusGateway::admit(int fd, TimePoint now)
{
    // Every slot taken: the client idle longest makes room, never one in mid-request.
    if (static_cast<int>(m_clients.size()) >= m_options.maxClients && !evictLongestIdle()) {
        closeClient(fd);
        ++m_refused;
        return;
    }
    Client client;
    client.fd = fd;
    // Starts the wait for the first request, as deadline() measures from here.
    client.lastRequest = now;
    m_clients.push_back(std::move(client));
}

void ModbusGateway::loop()
{
    std::vector<pollfd> fds;
    while (!m_stopping) {
        const TimePoint now = steady_clock::now();
        // Drop the clients past their time, and find the nearest deadline of the others.
        TimePoint nearest = now + seconds(1);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            const TimePoint due = *deadline(*it);
            if (due <= now) {
                closeClient(it->fd);
                it = m_clients.erase(it);
                continue;
            }
            nearest = std::min(nearest, due);
            ++it;
        }
        if (m_listenerRests && *m_listenerRests <= now) m_listenerRests.reset();
        if (m_listenerRests) nearest = std::min(nearest, *m_listenerRests);
        fds.clear();
        // The order is fixed: listener at 0, wake-up at 1, clients from 2. A resting listener asks
        // for no events, since a waiting connection would otherwise make poll return at once each
        // time.
        fds.push_back({m_listenFd, static_cast<short>(m_listenerRests ? 0 : POLLIN), 0});
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const Client &c : m_clients)
            fds.push_back({c.fd, POLLIN, 0});
        // The cast drops fractions, so one is added: 250.6 ms left becomes 251. Without it the
        // last fraction would give a wait of 0 and the loop would spin until the deadline.
        const auto wait = duration_cast<milliseconds>(nearest - now).count() + 1;
        // An interrupted poll leaves revents at the zeros set above, so the round goes on with
        // nothing to do.
        if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) break;
        if (m_stopping) break;
        const TimePoint after = steady_clock::now();
        // Clients first: the listener may evict one, which shifts the list.
        std::vector<int> gone;
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                // Looked up by descriptor. Clients to be dropped are only noted in `gone`, so the
                // list does not change during this pass.
                auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                       [fd = fds[i].fd](const Client &c) { return c.fd == fd; });
                if (it != m_clients.end() && !readFrom(*it, after)) gone.push_back(it->fd);
            }
        for (const int fd : gone) {
            closeClient(fd);
            std::erase_if(m_clients, [fd](const Client &c) { return c.fd == fd; });
        }
        // One connection is accepted per round; poll reports any others still waiting in the next.
        // Clients closed just above have already freed their slots.
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                admit(fd, after);
            } else if ((errno == EMFILE || errno == ENFILE) && !evictLongestIdle()) {
                // The descriptors ran out before the slots: a full house all the same. With
                // every client in mid-request the newcomer waits, and the loop does not spin.
                m_listenerRests = after + milliseconds(100);
            }
        }
    }
}

// Takes what has arrived and answers each complete frame in it. False tells the loop to close the
// client: the peer ended the connection, reading failed, the bytes are not a valid frame, or the
// reply could not be sent.
bool ModbusGateway::readFrom(Client &client, TimePoint now)
{
    std::uint8_t buffer[4096];
    const ssize_t got = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // The clock starts with the first byte of a frame; later pieces leave it alone.
    if (client.pending.empty()) client.frameStarted = now;
    client.pending.insert(client.pending.end(), buffer, buffer + got);
    std::size_t at = 0;
    // Six bytes reach to the end of the length field, enough to know the frame's size. With 30
    // bytes pending and requests of 12, two are answered and 6 bytes wait for the rest.
    while (client.pending.size() - at >= 6) {
        const std::uint8_t *frame = client.pending.data() + at;
        // A frame that is not Modbus TCP: the protocol identifier must be 0 and the length
        // one that a request can have.
        const int following = word(frame + 4);
        // The stream has no other mark of where a frame begins, so after a bad header the next one
        // could not be found.
        if (word(frame + 2) != 0 || following < MinFollowing || following > MaxFollowing)
            return false;
        const std::size_t length = 6 + following;
        if (client.pending.size() - at < length) break;
        if (!answer(client, frame, static_cast<int>(length))) return false;
        client.requested = true;
        client.lastRequest = now;
        at += length;
        // Bytes left over belong to the next frame, which gets its full time from here.
        client.frameStarted = now;
    }
    // Removed only after the loop, because `frame` points into this buffer.
    client.pending.erase(client.pending.begin(), client.pending.begin() + at);
    return true;
}

// Needs a complete frame of at least 8 bytes, which MinFollowing ensures. The reply starts as a
// copy of the request's header, so the transaction and unit numbers return unchanged.
bool ModbusGateway::answer(Client &client, const std::uint8_t *frame, int length)
{
    const std::uint8_t unit = frame[6];
    const std::uint8_t function = frame[7];
    std::vector<std::uint8_t> reply(frame, frame + MbapHeader);
    const auto exception = [&](std::uint8_t code) {
        // The high bit marks an exception: function 0x03 comes back as 0x83, followed by the code.
        reply.push_back(function | 0x80);
        reply.push_back(code);
    };
    if (function == FcReadHolding || function == FcReadInput) {
        // A read is the function code, start and count: anything else is not a read request.
        if (length != MbapHeader + 5) return false;
        const int start = word(frame + 8);
        const int count = word(frame + 10);
        const auto registers = m_cache.read(unit, start, count);
        if (const auto *fault = std::get_if<RegisterFault>(&registers)) {
            // The enumerator's number goes out as the exception code, so RegisterFault values must
            // be Modbus exception codes.
            exception(static_cast<std::uint8_t>(*fault));
        } else {
            const auto &values = std::get<QList<std::uint16_t>>(registers);
            reply.push_back(function);
            // Two bytes per register, so 10 registers give 20. The field is one byte and can count
            // 127 registers at most.
            reply.push_back(static_cast<std::uint8_t>(values.size() * 2));
            for (const std::uint16_t v : values) {
                reply.push_back(static_cast<std::uint8_t>(v >> 8));
                reply.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        }
    } else {
        exception(IllegalFunction);
    }
    // The length counts everything after its own field: for 10 registers 1 + 1 + 1 + 20 = 23, sent
    // as 0x00 0x17.
    const std::size_t following = reply.size() - 6;
    reply[4] = static_cast<std::uint8_t>(following >> 8);
    reply[5] = static_cast<std::uint8_t>(following & 0xFF);
    // A reply is small; a client that leaves even that unread is not reading at all.
    const ssize_t sent = send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partly sent reply counts as failure, since anything sent after it would be read as its
    // remainder. MSG_DONTWAIT keeps one slow client from holding up the others, and MSG_NOSIGNAL
    // turns a closed connection into an error instead of a SIGPIPE.
    return sent == static_cast<ssize_t>(reply.size());
}
