#include "modbus/PreciseWakeup.h"

#include "base/MonotonicClock.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

PreciseWakeup::PreciseWakeup(std::function<void()> woken, QObject *parent)
    : QObject(parent), woken_(std::move(woken))
{
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without the timer the send timer's ticks serve the line once its gap has passed.
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Fired(); });
}

PreciseWakeup::~PreciseWakeup()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

std::chrono::microseconds PreciseWakeup::Now() const
{
    return MonotonicNow();
}

void PreciseWakeup::WakeAt(std::chrono::microseconds moment)
{
    asked_ = moment;
    if (fd_ < 0)
        return;
    // A moment already past would disarm the timer if given as it is.
    const long long us = std::max<long long>(moment.count() - AwakeAheadUs, Now().count() + 1);
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(us / 1000000);
    spec.it_value.tv_nsec = long(us % 1000000) * 1000;
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void PreciseWakeup::Fired()
{
    uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
        return; // re-armed for a later moment since it fired
    while (Now() < asked_) {
    }
    if (lateness_.size() >= MaxLatenessKept)
        lateness_.erase(lateness_.begin(), lateness_.begin() + MaxLatenessKept / 2);
    lateness_.push_back(int((Now() - asked_).count()));
    if (woken_)
        woken_();
}
