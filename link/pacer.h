#pragma once

#include <chrono>
#include <functional>

// Time as the transaction and the transmitter operations see it: a monotonic reading, a pause
// that blocks without handling any event, and a pause during which the program's events are
// handled. Tests substitute a pacer that keeps its own time and returns at once.
class Pacer
{
public:
    virtual ~Pacer();

    virtual std::chrono::nanoseconds monotonic() const;
    // Blocks the caller; no event is handled meanwhile (the line settles).
    virtual void block(std::chrono::nanoseconds duration);
    // Handles events as they come until `duration` has passed or `stop` returns true
    // (asked before the first wait and after each one).
    virtual void runEvents(std::chrono::milliseconds duration, const std::function<bool()> &stop);
};
