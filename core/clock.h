#pragma once

#include <QDateTime>

// The current date and time as the patrol reads it; tests substitute a clock they move by hand
// so that hour-long runs take milliseconds.
class Clock
{
public:
    virtual ~Clock();
    virtual QDateTime now() const;
};
