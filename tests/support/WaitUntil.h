#pragma once

// Runs the event loop until a condition holds, without Qt Test or GoogleTest, so the
// benchmarks can use it too. WaitFor.h builds its assertions on the same kind of wait.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace kvtest {

// Returns whether `done` held before `ms` had passed. Between looks it sleeps a little, so the
// simulated drive's thread gets the processor on a busy machine.
inline bool WaitUntil(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

} // namespace kvtest
