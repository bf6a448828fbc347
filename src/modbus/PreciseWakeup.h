#pragma once

#include "modbus/EngineInterfaces.h"

#include <QObject>
#include <functional>
#include <vector>

class QSocketNotifier;

// The engine's fine wake-up on a timerfd of the monotonic clock, watched by the event loop
// of the thread that owns it, so the engine is woken on its own thread. Lateness of each
// wake-up (how long after the asked moment it came) is kept for the benchmarks.
//
// A sleeping thread is woken some tens of microseconds after its moment, on a busy machine
// hundreds: more than the whole gap a line needs between frames at 115200 baud. So the
// timer is set AwakeAheadUs early and the rest is waited out awake, which costs at most that
// much processor time a wake-up.
class PreciseWakeup : public QObject, public EngineWakeup
{
public:
    explicit PreciseWakeup(std::function<void()> woken, QObject *parent = nullptr);
    ~PreciseWakeup() override;

    std::chrono::microseconds Now() const override;
    void WakeAt(std::chrono::microseconds moment) override;

    // Microseconds each wake-up came after its moment, the most recent last (at most
    // MaxLatenessKept of them).
    const std::vector<int> &Lateness() const { return lateness_; }
    void ClearLateness() { lateness_.clear(); }
    static constexpr size_t MaxLatenessKept = 100000;
    static constexpr long long AwakeAheadUs = 200;

private:
    void Fired();

    std::function<void()> woken_;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    std::chrono::microseconds asked_{0};
    std::vector<int> lateness_;
};
