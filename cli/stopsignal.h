#pragma once

#include <chrono>

// SIGINT and SIGTERM as a request to stop: while an object of this class lives, the signals
// no longer end the process; a command sees the request between samples and stops cleanly.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    bool requested() const;
    // Sleeps without using the processor until `deadline` or a stop request; false when a
    // stop was requested.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);
};
