#include "stopsignal.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// A signal handler may only touch these: a flag and the write end of a pipe that wakes the
// sleeper.
volatile std::sig_atomic_t g_stop = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_oldInt {
};
struct sigaction g_oldTerm {
};

extern "C" void onStopSignal(int)
{
    g_stop = 1;
    const char byte = 1;
    if (g_pipe[1] >= 0) {
        const ssize_t ignored = write(g_pipe[1], &byte, 1);
        (void)ignored;
    }
}
} // namespace

StopSignal::StopSignal()
{
    g_stop = 0;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

StopSignal::~StopSignal()
{
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    for (int &fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool StopSignal::requested() const
{
    return g_stop != 0;
}

bool StopSignal::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    while (!requested()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return true;
        pollfd fd{g_pipe[0], POLLIN, 0};
        // Whole milliseconds, rounded up, so the wake-up is never early.
        poll(&fd, g_pipe[0] >= 0 ? 1 : 0, static_cast<int>(left) + 1);
    }
    return false;
}
