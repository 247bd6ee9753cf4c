#include "bussimulator.h"

#include "commandset.h"
#include "frame.h"
#include "simconfig.h"
#include "simtransmitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// One character on the line, both ways: 10 bits at the line's rate; none when it is unknown.
static double characterMs(int baud)
{
    return baud > 0 ? 10000.0 / baud : 0;
}

// On Linux the B constants are codes, not rates, so they cannot be used as numbers. A speed
// missing here becomes 0, which matches no transmitter set to a real rate.
int baudFromSpeed(unsigned speed)
{
    switch (speed) {
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    }
    return 0;
}

struct BusSimulator::Private {
    mutable std::mutex mutex;
    mutable std::condition_variable logChanged;
    std::vector<SimTransmitter> nodes;
    QList<WireEntry> log;
    bool transferTime = false;
    std::function<void(const WireEntry &)> observer;
    std::mt19937 rng{20240611};
    const Clock::time_point made = Clock::now();
    QString path;    // what the tools open: a name of this bus alone (see start())
    QString ptyName; // the pty slave behind it

    // Device and worker; the descriptors change only while the worker is not running.
    int master = -1;
    int slave = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread worker;
    std::atomic<bool> stopping{false};

    // The worker's own.
    QByteArray inbox;
    // When each carriage return in the inbox has arrived on the emulated line, in order: a
    // request is heard only once its last character would have crossed the line.
    std::deque<Clock::time_point> crArrivals;
    Clock::time_point requestLineFree; // when the last request character read has arrived
    std::multimap<Clock::time_point, QByteArray> outbox; // bytes by the moment they go out
    // Only a Delay fault moves this into the future; until then complete requests stay in the
    // inbox.
    Clock::time_point busyUntil;

    void closeDevice();
    void run();
    void takeIn(const char *bytes, qsizetype n, Clock::time_point readAt);
    int lineBaud() const;
    void handleLine(const QByteArray &line, Clock::time_point now);
    void schedule(const QByteArray &reply, Clock::time_point base, const FaultSpec &fault, int baud,
                  bool pace);
    void flushDue(Clock::time_point now);
    SimTransmitter *nodeAt(int address);
};

namespace
{
// A bus killed before it could stop leaves its link behind; the links of processes that no
// longer run point at nothing and go at the next start of a bus.
void removeLinksOfEndedBuses()
{
    static const QRegularExpression name(QStringLiteral("^bussim-(\\d+)-\\d+$"));
    const QDir temp = QDir::temp();
    for (const QFileInfo &entry :
         temp.entryInfoList({QStringLiteral("bussim-*")}, QDir::Files | QDir::System)) {
        const QRegularExpressionMatch m = name.match(entry.fileName());
        if (!m.hasMatch() || !entry.isSymLink()) continue;
        const pid_t pid = m.captured(1).toInt();
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) QFile::remove(entry.filePath());
    }
}
} // namespace

BusSimulator::BusSimulator() : d(std::make_unique<Private>()) {}

// Needed before the members go: destroying a joinable std::thread ends the program, and the worker
// still uses Private.
BusSimulator::~BusSimulator()
{
    stop();
}

// Copes with a half-opened set, so a failing start can use it. The -1 keeps a second call from
// closing a number that has been reused.
void BusSimulator::Private::closeDevice()
{
    for (int *fd : {&master, &slave, &wakeRead, &wakeWrite}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool BusSimulator::start(QString *error)
{
    if (isRunning()) return true;
    auto fail = [&](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                  QString::fromLocal8Bit(strerror(errno)));
        d->closeDevice();
        return false;
    };
    d->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->master < 0) return fail("posix_openpt");
    if (grantpt(d->master) != 0 || unlockpt(d->master) != 0) return fail("grantpt/unlockpt");
    char name[128] = {};
    if (ptsname_r(d->master, name, sizeof name) != 0) return fail("ptsname");
    // Our own handle on the device: without one the master reads fail with EIO while no tool
    // has the port open, and the line settings would fall back between the tools' opens.
    d->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->slave < 0) return fail("open slave");
    termios raw{};
    if (tcgetattr(d->slave, &raw) == 0) {
        // Raw, so the line never echoes a reply back to us; QSerialPort restores this on close.
        cfmakeraw(&raw);
        cfsetispeed(&raw, B9600);
        cfsetospeed(&raw, B9600);
        tcsetattr(d->slave, TCSANOW, &raw);
    }
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail("pipe");
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];
    // The kernel hands a freed pty number to the next pty made, in any process. A tool that
    // goes on opening a vanished bus's "/dev/pts/N" would reach another bus, and the serial
    // port's lock file (named after the device) would shut that bus's own tools out. So the
    // tools open a link whose name no other bus ever takes, and which goes with the device.
    static std::atomic<int> made{0};
    static std::once_flag swept;
    std::call_once(swept, removeLinksOfEndedBuses);
    const QString link = QDir::temp().filePath(
        QStringLiteral("bussim-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made));
    QFile::remove(link); // left by a crashed process that had our pid
    if (!QFile::link(QString::fromLocal8Bit(name), link)) return fail("link");
    {
        std::lock_guard lock(d->mutex);
        d->path = link;
        d->ptyName = QString::fromLocal8Bit(name);
    }
    d->inbox.clear();
    d->crArrivals.clear();
    d->requestLineFree = Clock::now();
    d->outbox.clear();
    d->busyUntil = Clock::now();
    d->stopping = false;
    d->worker = std::thread([this] { d->run(); });
    return true;
}

void BusSimulator::stop()
{
    if (!d->worker.joinable()) return;
    d->stopping = true;
    const char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(d->wakeWrite, &byte, 1);
    d->worker.join();
    d->closeDevice();
    std::lock_guard lock(d->mutex);
    QFile::remove(d->path);
    d->path.clear();
    d->ptyName.clear();
}

bool BusSimulator::isRunning() const
{
    return d->worker.joinable();
}

QString BusSimulator::devicePath() const
{
    std::lock_guard lock(d->mutex);
    return d->path;
}

QString BusSimulator::ptyPath() const
{
    std::lock_guard lock(d->mutex);
    return d->ptyName;
}

int BusSimulator::Private::lineBaud() const
{
    termios line{};
    // The master reports the settings both ends share, so this sees the rate the tool last set on
    // the device.
    if (tcgetattr(master, &line) != 0) return 0;
    return baudFromSpeed(cfgetospeed(&line));
}

void BusSimulator::Private::run()
{
    char buffer[512];
    while (!stopping) {
        Clock::time_point now = Clock::now();
        // A busy transmitter (Fault::Delay) hears nothing until its reply is out.
        while (now >= busyUntil && !crArrivals.empty() && crArrivals.front() <= now) {
            // Each entry in crArrivals stands for one carriage return in the inbox, so one is
            // found here. Bytes after it wait for their own.
            const qsizetype cr = inbox.indexOf('\r');
            const QByteArray line = inbox.left(cr + 1);
            inbox.remove(0, cr + 1);
            // Heard when its last character arrived, or when the transmitter was free again:
            // a late wake-up of this thread must not delay the reply beyond the line's pace.
            const Clock::time_point heard = std::max(crArrivals.front(), busyUntil);
            crArrivals.pop_front();
            handleLine(line, heard);
            now = Clock::now();
        }
        flushDue(now);

        // The earlier of the next outgoing bytes and the next request that can be heard. With
        // neither pending the timeout stays null and ppoll waits without limit.
        Clock::time_point next = Clock::time_point::max();
        if (!outbox.empty()) next = outbox.begin()->first;
        if (!crArrivals.empty()) next = std::min(next, std::max(busyUntil, crArrivals.front()));
        timespec wait{};
        timespec *timeout = nullptr;
        if (next != Clock::time_point::max()) {
            // A moment already past gives a zero wait; ppoll rejects a negative one.
            const auto ns = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count());
            wait.tv_sec = ns / 1000000000;
            wait.tv_nsec = ns % 1000000000;
            timeout = &wait;
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int ready = ppoll(fds, 2, timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            while (::read(wakeRead, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                takeIn(buffer, n, Clock::now());
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the device (cannot happen while we keep our own handle): do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void BusSimulator::Private::takeIn(const char *bytes, qsizetype n, Clock::time_point readAt)
{
    bool pace = false;
    {
        std::lock_guard lock(mutex);
        pace = transferTime;
    }
    const int baud = pace ? lineBaud() : 0;
    // A pty hands over a whole request at once; on a real line its characters arrive one
    // after another at 10 bits each.
    const auto charTime = std::chrono::duration_cast<Clock::duration>(Millis(characterMs(baud)));
    for (qsizetype i = 0; i < n; ++i) {
        // Characters queue behind earlier ones still on the line. At 9600 baud, nine characters
        // read at once have their last arrival about 9.4 ms after readAt; without pacing charTime
        // is 0 and the request counts as heard when read.
        requestLineFree = std::max(requestLineFree, readAt) + charTime;
        if (bytes[i] == '\r') crArrivals.push_back(requestLineFree);
    }
    inbox.append(bytes, n);
}

// The caller must hold the mutex for as long as it uses the pointer, since adding a transmitter
// can move the vector's elements. With two at one address the first wins.
SimTransmitter *BusSimulator::Private::nodeAt(int address)
{
    for (SimTransmitter &node : nodes)
        if (node.state.address == address) return &node;
    return nullptr;
}

// The checksum covers the address and data but not the star: address 1 with +0.000 gives
// *01+0.000, then the checksum and a carriage return.
QByteArray BusSimulator::replyFrame(int address, const QByteArray &data)
{
    const QByteArray run = toWire(twoDigits(address)) + data;
    return '*' + run + checksumText(run) + '\r';
}

// Here now is the moment the request was heard, which may lie before the clock, and reply times
// count from it. The mutex is held from the search to the log entry, so node stays valid.
void BusSimulator::Private::handleLine(const QByteArray &line, Clock::time_point now)
{
    WireEntry entry;
    entry.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - made).count();
    entry.baud = lineBaud();
    entry.request = line;

    std::function<void(const WireEntry &)> notify;
    {
        std::unique_lock lock(mutex);
        notify = observer;
        // "$", two address digits, a code of at least two characters, checksum, CR.
        const qsizetype dollar = line.indexOf('$');
        // Anything before the dollar sign is skipped. For $01RP0 with two checksum characters the
        // frame has 8 characters, and the body cut from it is 01RP0.
        const QByteArray frame = dollar < 0 ? QByteArray() : line.mid(dollar).chopped(1);
        SimTransmitter *node = nullptr;
        QByteArray body;
        if (frame.size() >= 7) {
            body = frame.mid(1, frame.size() - 3);
            const bool digits = std::isdigit(static_cast<unsigned char>(body[0])) &&
                                std::isdigit(static_cast<unsigned char>(body[1]));
            if (digits && checksumText(body) == frame.right(2)) {
                const int address = body.left(2).toInt();
                // nodeAt is not enough here: the rate must match as well, so two transmitters may
                // share an address at different rates and the line's rate picks one.
                for (SimTransmitter &candidate : nodes) {
                    if (candidate.state.address == address && candidate.state.baud == entry.baud) {
                        node = &candidate;
                        break;
                    }
                }
            }
        }
        if (node) {
            const QByteArray command = body.mid(2);
            // Readings carry the channel in the code: RP0 is all code, while UT1 splits into UT
            // and the argument 1.
            const bool reading = command.startsWith("RP") || command.startsWith("RT");
            const QByteArray code = command.left(reading ? 3 : 2);
            const QByteArray argument = command.mid(code.size());
            // Kept before answer runs, so the reply carries the address that was asked even if the
            // command changes it.
            const int replyAddress = node->state.address;
            FaultSpec fault = node->takeFault(code);
            // A silent or Over fault skips answer altogether, so the command itself is not carried
            // out.
            const bool silent = fault.kind == Fault::Silence || fault.kind == Fault::FailFirst;
            std::optional<QByteArray> data;
            if (fault.kind == Fault::Over)
                data = fault.param == 1 ? QByteArrayLiteral("-@OVER") : QByteArrayLiteral("+@OVER");
            else if (!silent)
                data = node->answer(code, argument, Millis(now - made).count() / 1000, rng);
            if (data) {
                if (fault.kind == Fault::Nul8Bit)
                    *data = QByteArray(1, '\0') + *data + QByteArray("\xB5\xFF");
                const QByteArray run = toWire(twoDigits(replyAddress)) + *data;
                QByteArray checksum = checksumText(run);
                // Flipping the lowest bit turns 0A into 0B; number drops the leading zero, so it
                // is padded back to two digits.
                if (fault.kind == Fault::WrongChecksum)
                    checksum = QByteArray::number(checksum.toInt(nullptr, 16) ^ 1, 16)
                                   .toUpper()
                                   .rightJustified(2, '0');
                else if (fault.kind == Fault::LowerCaseChecksum)
                    checksum = checksum.toLower();
                QByteArray reply = '*' + run + checksum + '\r';
                if (fault.kind == Fault::NoiseBeforeStar)
                    reply.prepend('#');
                else if (fault.kind == Fault::CharsAfterCr)
                    reply.append("zz");
                entry.reply = reply;
                schedule(reply, now, fault, entry.baud, transferTime);
            }
        }
        log.append(entry);
    }
    logChanged.notify_all();
    // Called on a copy with the mutex released, so the observer may use the locking methods; stop
    // is excepted, since it joins this very thread.
    if (notify) notify(entry);
}

void BusSimulator::Private::schedule(const QByteArray &reply, Clock::time_point base,
                                     const FaultSpec &fault, int baud, bool pace)
{
    if (fault.kind == Fault::Delay || fault.kind == Fault::LateReply)
        base += std::chrono::milliseconds(std::max(0, fault.param));
    // Pieces with their offsets from base in ms.
    std::vector<std::pair<double, QByteArray>> pieces;
    // Ten bytes split into 3, 3 and 4, the last piece taking the remainder; with param 0 they
    // start at 0, 20 and 40 ms.
    if (fault.kind == Fault::Split && reply.size() >= 3) {
        const double gap = fault.param > 0 ? fault.param : 20;
        const qsizetype third = reply.size() / 3;
        pieces = {{0, reply.left(third)},
                  {gap, reply.mid(third, third)},
                  {2 * gap, reply.mid(2 * third)}};
    } else {
        pieces = {{0, reply}};
    }
    const double charMs = pace ? characterMs(baud) : 0;
    Clock::time_point last = base;
    for (const auto &[offset, bytes] : pieces) {
        const auto start = base + std::chrono::duration_cast<Clock::duration>(Millis(offset));
        if (charMs > 0) {
            // Each character goes out when it would have fully crossed the line, hence i + 1: at
            // 9600 baud the first leaves about 1.04 ms after start.
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                last =
                    start + std::chrono::duration_cast<Clock::duration>(Millis(charMs * (i + 1)));
                outbox.emplace(last, bytes.mid(i, 1));
            }
        } else {
            outbox.emplace(start, bytes);
            last = start;
        }
    }
    // With param 200 and no pacing, a request that arrives 50 ms after this one is heard at 200
    // ms. LateReply leaves busyUntil alone, so such a request can be answered first.
    if (fault.kind == Fault::Delay) busyUntil = std::max(busyUntil, last);
}

void BusSimulator::Private::flushDue(Clock::time_point now)
{
    while (!outbox.empty() && outbox.begin()->first <= now) {
        auto node = outbox.extract(outbox.begin());
        const QByteArray &bytes = node.mapped();
        const ssize_t n = ::write(master, bytes.constData(), bytes.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            outbox.insert(std::move(node)); // the line is full: try again at the next wake-up
            return;
        }
        if (n >= 0 && n < bytes.size()) {
            // After a short write the rest keeps its due time and goes out in a later call.
            outbox.emplace(node.key(), bytes.mid(n));
            return;
        }
    }
}

void BusSimulator::addTransmitter(const TransmitterConfig &config)
{
    std::lock_guard lock(d->mutex);
    d->nodes.emplace_back(config);
}

void BusSimulator::clearTransmitters()
{
    std::lock_guard lock(d->mutex);
    d->nodes.clear();
}

bool BusSimulator::loadConfig(const QString &path, QString *error, QStringList *warnings)
{
    const std::optional<SimConfig> config = readSimConfig(path, error);
    if (!config) return false;
    if (warnings) *warnings << config->warnings;
    std::lock_guard lock(d->mutex);
    for (const TransmitterConfig &transmitter : config->transmitters)
        d->nodes.emplace_back(transmitter);
    if (config->transferTime) d->transferTime = *config->transferTime;
    return true;
}

TransmitterState BusSimulator::state(int address) const
{
    std::lock_guard lock(d->mutex);
    if (const SimTransmitter *node = d->nodeAt(address)) return node->state;
    return {};
}

QList<TransmitterState> BusSimulator::transmitters() const
{
    std::lock_guard lock(d->mutex);
    QList<TransmitterState> all;
    for (const SimTransmitter &node : d->nodes)
        all.append(node.state);
    return all;
}

void BusSimulator::setReading(int address, const QString &code, const QString &value)
{
    std::lock_guard lock(d->mutex);
    if (SimTransmitter *node = d->nodeAt(address))
        if (QString *slot = node->readingSlot(code.toLatin1())) *slot = value;
}

void BusSimulator::setApplied(int address, double value)
{
    std::lock_guard lock(d->mutex);
    if (SimTransmitter *node = d->nodeAt(address)) node->state.applied = value;
}

std::optional<double> BusSimulator::analogOutput(int address) const
{
    std::lock_guard lock(d->mutex);
    if (const SimTransmitter *node = d->nodeAt(address)) return node->analogOutput();
    return std::nullopt;
}

void BusSimulator::setFault(int address, const QString &command, FaultSpec fault)
{
    std::lock_guard lock(d->mutex);
    SimTransmitter *node = d->nodeAt(address);
    if (!node) return;
    if (fault.kind == Fault::None) {
        node->faults.remove(command);
        return;
    }
    // FailFirst is turned into a count: param 3 makes it cover three requests, and 0 or less still
    // covers one.
    if (fault.kind == Fault::FailFirst) fault.count = std::max(1, fault.param);
    // A count of 0 affects nothing, so a fault set earlier for the command stays.
    if (fault.count == 0) return;
    node->faults.insert(command, fault);
}

void BusSimulator::clearFaults()
{
    std::lock_guard lock(d->mutex);
    for (SimTransmitter &node : d->nodes)
        node.faults.clear();
}

void BusSimulator::setTransferTimeEmulation(bool on)
{
    std::lock_guard lock(d->mutex);
    d->transferTime = on;
}

QList<WireEntry> BusSimulator::log() const
{
    std::lock_guard lock(d->mutex);
    return d->log;
}

void BusSimulator::clearLog()
{
    std::lock_guard lock(d->mutex);
    d->log.clear();
}

QStringList BusSimulator::requestsSent() const
{
    std::lock_guard lock(d->mutex);
    QStringList requests;
    for (const WireEntry &entry : d->log) {
        QByteArray request = entry.request;
        if (request.endsWith('\r')) request.chop(1);
        request.chop(2);
        requests.append(fromWire(request));
    }
    return requests;
}

QList<int> BusSimulator::requestBauds() const
{
    std::lock_guard lock(d->mutex);
    QList<int> bauds;
    for (const WireEntry &entry : d->log)
        bauds.append(entry.baud);
    return bauds;
}

// The count is the log's present size, malformed and unanswered requests included, so clearLog
// starts it again from 0. Returns false when the time runs out first.
bool BusSimulator::waitForRequests(int n, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return d->log.size() >= n; });
}

// Takes effect with the next request handled; the worker may still be inside the old observer,
// which it copied, when this returns.
void BusSimulator::setWireObserver(std::function<void(const WireEntry &)> observer)
{
    std::lock_guard lock(d->mutex);
    d->observer = std::move(observer);
}
