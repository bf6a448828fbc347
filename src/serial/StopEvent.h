#pragma once

#include <atomic>

// A manual-reset event shared by the port's reader and writer threads: once signalled it
// stays signalled, so one signal ends both. Threads wait on fd() in poll(); a thread that
// is busy moving data checks IsSignalled() between reads or writes without a system call.
class TStopEvent
{
public:
    TStopEvent();                 // throws std::system_error when no descriptor is left
    ~TStopEvent();
    TStopEvent(const TStopEvent &) = delete;
    TStopEvent &operator=(const TStopEvent &) = delete;

    void Signal();
    bool IsSignalled() const { return signalled.load(std::memory_order_acquire); }
    int fd() const { return eventFd; }

private:
    int eventFd;
    std::atomic<bool> signalled{false};
};
