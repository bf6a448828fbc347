#pragma once

#include <chrono>
#include <ctime>

// Now on the monotonic clock, the one timerfds run on: the port's threads stamp reads with
// it and the engine's wake-up measures with it, so their moments compare.
inline std::chrono::microseconds MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::microseconds(now.tv_sec * 1000000LL + now.tv_nsec / 1000);
}
