/*
 * Pairs an eventfd counter with an atomic flag. Signal sets the flag before writing to the
 * counter, so a thread woken by poll already sees IsSignalled true. The descriptor is closed with
 * the object.
 */
#include "serial/StopEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

TStopEvent::TStopEvent()
    : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (eventFd < 0)
        throw std::system_error(errno, std::generic_category(), "stop event");
}

TStopEvent::~TStopEvent()
{
    close(eventFd);
}

void TStopEvent::Signal()
{
    signalled.store(true, std::memory_order_release);
    const uint64_t one = 1;
    // Never read back, so the descriptor stays readable for every waiter.
    [[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof one);
}
