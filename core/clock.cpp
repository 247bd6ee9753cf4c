/*
 * Reads the system's local time; a subclass overriding now() replaces it.
 */
#include "clock.h"

Clock::~Clock() = default;

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}
