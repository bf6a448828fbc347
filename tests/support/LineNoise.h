#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

// Continuous noise on a line: a few junk bytes every `every` onto the far end of a
// pseudo-terminal (its master descriptor), from a thread of its own until stopped. While
// nobody reads the line the bytes wait, so that stopping never hangs on a full line.
class LineNoise
{
public:
    explicit LineNoise(int fd, std::chrono::milliseconds every = std::chrono::milliseconds(5)) : m_fd(fd)
    {
        m_thread = std::thread([this, every] {
            const QByteArray junk("\x5a\xa5\x7e\x01", 4);
            while (!m_stop.load()) {
                pollfd room{m_fd, POLLOUT, 0};
                if (poll(&room, 1, 10) == 1 && (room.revents & POLLOUT)
                    && write(m_fd, junk.constData(), size_t(junk.size())) < 0)
                    return;
                std::this_thread::sleep_for(every);
            }
        });
    }
    ~LineNoise() { stop(); }
    LineNoise(const LineNoise &) = delete;
    LineNoise &operator=(const LineNoise &) = delete;

    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
