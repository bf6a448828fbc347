#include "serial/WriteThread.h"

#include "serial/CommNotice.h"
#include "serial/StopEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

TWriteThread::TWriteThread(int portHandle, TStopEvent &stopEvent, QObject *notifyWindow,
                           std::atomic<bool> &sendDataEmpty)
    : portHandle(portHandle), stopEvent(stopEvent), notifyWindow(notifyWindow),
      sendDataEmpty(sendDataEmpty)
{
    struct stat info{};
    isSocket = fstat(portHandle, &info) == 0 && S_ISSOCK(info.st_mode);
}

TWriteThread::~TWriteThread()
{
    if (thread.joinable())
        thread.join();
    if (queueEvent >= 0)
        close(queueEvent);
}

void TWriteThread::Start()
{
    queueEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queueEvent < 0)
        throw std::system_error(errno, std::generic_category(), "write queue event");
    thread = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception &) {
            PostHangupRequest(ENOMEM);
            StopAccepting();
        }
    });
}

bool TWriteThread::Post(std::vector<uint8_t> block)
{
    {
        std::lock_guard lock(queueLock);
        if (!accepting)
            return false;
        // With nothing queued or being written the block goes out from here: waking the
        // thread for it costs a task switch, which at high baud rates is longer than the
        // quiet the line needs between frames. What does not go at once is queued as usual.
        size_t sent = 0;
        if (queue.empty() && !writing && !stopEvent.IsSignalled()) {
            for (;;) {
                const ssize_t written = WriteSome(block.data() + sent, block.size() - sent);
                if (written > 0 && (sent += size_t(written)) < block.size())
                    continue;
                if (written < 0 && errno == EINTR)
                    continue;
                break;              // all sent, the port is full, or a failure the thread reports
            }
            if (sent == block.size()) {
                PostNotice(notifyWindow, TCommNotice::Kind::SendDataEmpty);
                return true;
            }
        }
        block.erase(block.begin(), block.begin() + std::ptrdiff_t(sent));
        queue.push_back(std::move(block));
        sendDataEmpty.store(false);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(queueEvent, &one, sizeof one);
    return true;
}

ssize_t TWriteThread::WriteSome(const uint8_t *data, size_t length)
{
    // A connection the peer has closed must end as a hang-up, not as a broken-pipe signal.
    return isSocket ? send(portHandle, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) : write(portHandle, data, length);
}

void TWriteThread::Execute()
{
    bool notify = true;
    std::vector<uint8_t> block;
    for (;;) {
        if (!TakeNext(block)) {
            if (notify)
                PostNotice(notifyWindow, TCommNotice::Kind::SendDataEmpty);
            notify = false;
            const Wait wait = WaitForQueue();
            if (wait == Wait::Failed)
                PostHangupRequest(errno);
            if (wait != Wait::Ready)
                break;
            continue;
        }
        const bool sent = !stopEvent.IsSignalled() && SendBlock(block);
        {
            std::lock_guard lock(queueLock);
            writing = false;
        }
        if (!sent)
            break;
        notify = true;
    }
    StopAccepting();
    tcflush(portHandle, TCOFLUSH);
}

bool TWriteThread::TakeNext(std::vector<uint8_t> &block)
{
    std::lock_guard lock(queueLock);
    if (queue.empty()) {
        // Set under the lock, so a block handed over meanwhile cannot be hidden by it.
        sendDataEmpty.store(true);
        return false;
    }
    block = std::move(queue.front());
    queue.pop_front();
    writing = true;
    return true;
}

TWriteThread::Wait TWriteThread::WaitForStopOr(int fd, short events, short *revents)
{
    pollfd waits[2] = {{stopEvent.fd(), POLLIN, 0}, {fd, events, 0}};
    while (poll(waits, 2, -1) < 0) {
        if (errno != EINTR)
            return Wait::Failed;
    }
    if (waits[0].revents != 0)
        return Wait::End;
    *revents = waits[1].revents;
    return Wait::Ready;
}

TWriteThread::Wait TWriteThread::WaitForQueue()
{
    short revents = 0;
    const Wait wait = WaitForStopOr(queueEvent, POLLIN, &revents);
    if (wait == Wait::Ready) {
        uint64_t count;
        // Cleared before the queue is looked at again, so no hand-over is missed.
        [[maybe_unused]] const ssize_t got = read(queueEvent, &count, sizeof count);
    }
    return wait;
}

bool TWriteThread::SendBlock(const std::vector<uint8_t> &block)
{
    size_t sent = 0;
    while (sent < block.size()) {
        const ssize_t written = WriteSome(block.data() + sent, block.size() - sent);
        if (written > 0) {
            sent += size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            const Wait wait = WaitUntilWritable();
            if (wait == Wait::Ready)
                continue;
            if (wait == Wait::Failed)
                PostHangupRequest(errno);
            return false;
        }
        PostHangupRequest(written < 0 ? errno : EIO); // a write that takes nothing: hung up
        return false;
    }
    return true;
}

TWriteThread::Wait TWriteThread::WaitUntilWritable()
{
    short revents = 0;
    const Wait wait = WaitForStopOr(portHandle, POLLOUT, &revents);
    if (wait != Wait::Ready || (revents & POLLOUT))
        return wait;
    if (revents & (POLLHUP | POLLERR)) {
        PostHangupRequest(EIO);            // line hung up
        return Wait::End;
    }
    errno = EBADF;                         // the handle is no longer valid
    return Wait::Failed;
}

void TWriteThread::StopAccepting()
{
    std::lock_guard lock(queueLock);
    accepting = false;
    queue.clear();
    sendDataEmpty.store(true);
}

void TWriteThread::PostHangupRequest(int error)
{
    PostNotice(notifyWindow, TCommNotice::Kind::HangupRequest, uint32_t(error));
}
