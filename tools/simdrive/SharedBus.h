#pragma once

#include "SimDriveBus.h"

#include <QByteArray>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace simdrive {

// The drives of one simulated line, shared between the thread that answers requests (on a
// pseudo-terminal or a network connection) and whoever changes the drives meanwhile (a test,
// a benchmark). Every access holds the lock and first lets the drives' time catch up with the
// clock, so a drive ramps by the time really passed since it was last looked at.
class SharedBus
{
public:
    SharedBus(SimDriveBus bus, bool realTime)
        : m_bus(std::move(bus))
        , m_realTime(realTime)
        , m_clock(Clock::now())
    {
    }

    template <typename F>
    decltype(auto) withBus(F &&f)
    {
        std::lock_guard lock(m_mutex);
        catchUpClock();
        return f(m_bus);
    }
    template <typename F>
    decltype(auto) withDrive(int address, F &&f)
    {
        std::lock_guard lock(m_mutex);
        catchUpClock();
        SimDrive *drive = m_bus.drive(address);
        if (!drive)
            throw std::out_of_range("no simulated drive at slave address " + std::to_string(address));
        return f(*drive);
    }

    std::optional<QByteArray> handleRequest(const QByteArray &request)
    {
        std::lock_guard lock(m_mutex);
        catchUpClock();
        return m_bus.handleRequest(request);
    }

private:
    using Clock = std::chrono::steady_clock;

    void catchUpClock()
    {
        const Clock::time_point now = Clock::now();
        if (m_realTime)
            m_bus.advance(std::chrono::duration<double>(now - m_clock).count());
        m_clock = now;
    }

    SimDriveBus m_bus;
    const bool m_realTime;
    std::mutex m_mutex;
    Clock::time_point m_clock;
};

} // namespace simdrive
