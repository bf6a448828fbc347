/*
 * Runs a reader thread over the port. Execute waits on the stop event and the port; ReadAvailable
 * reads until the port is empty; CollectRest stretches each read by the read interval time-out.
 * DeliverData batches completed reads into pendingBytes, pendingReads and pendingReadTimes, which
 * PostPendingReads sends as one notice and clears. These three vectors are only touched on the
 * reader thread. After each wake-up the driver's line counters, where the device has them, are
 * compared with the last sample to post line-error and modem notices. Failures of poll or read
 * post the pending reads first and then a hang-up request.
 */
#include "serial/ReadThread.h"

#include "base/MonotonicClock.h"
#include "serial/CommNotice.h"
#include "serial/StopEvent.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

// Zero sizes are raised to 1, e.g. bufferSize 0 with readLength 64 becomes 1 and 1.
TReadThread::TReadThread(int portHandle, TStopEvent &stopEvent, QObject *notifyWindow,
                         uint16_t bufferSize, uint16_t readLength,
                         const std::atomic<uint32_t> &readIntervalTimeout)
    : portHandle(portHandle), stopEvent(stopEvent), notifyWindow(notifyWindow),
      bufferSize(std::max<uint16_t>(bufferSize, 1)),
      // A read never asks for more than the buffer holds.
      readLength(std::clamp<uint16_t>(readLength, 1, this->bufferSize)),
      readIntervalTimeout(readIntervalTimeout)
{
}

// Join blocks until Execute returns, which only a signalled stop event or a failure brings about.
TReadThread::~TReadThread()
{
    if (thread.joinable())
        thread.join();
}

// Anything Execute throws becomes a hang-up request instead of ending the program.
void TReadThread::Start()
{
    thread = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception &) {     // out of memory for a block
            PostHangupRequest();
        }
    });
}

void TReadThread::Execute()
{
    // Allocated on the reader thread, so a failure here lands in Start's handler.
    buffer.assign(bufferSize, 0);
    pendingBytes.reserve(bufferSize);
    // Real UARTs count line errors and modem changes; pseudo-terminals and some USB
    // adapters do not, and then nothing of the kind is reported.
    lineCountersAvailable = ioctl(portHandle, TIOCGICOUNT, &lineCounters) == 0;

    pollfd waits[2] = {{stopEvent.fd(), POLLIN, 0}, {portHandle, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            PostHangupRequest();
            break;
        }
        // Stop is checked first: once it is signalled, bytes still waiting on the port are not
        // read.
        if (waits[0].revents != 0 || stopEvent.IsSignalled())
            break;
        if (waits[1].revents == 0)
            continue;
        const Outcome outcome = ReadAvailable(waits[1].revents);
        // Posting after each burst means a read is never held back once the line is quiet.
        PostPendingReads();
        if (lineCountersAvailable)
            ReportLineEvents();
        if (outcome == Outcome::End)
            break;
    }
    // Drops received bytes that were never read, so a later reader starts clean.
    tcflush(portHandle, TCIFLUSH);
}

TReadThread::Outcome TReadThread::ReadAvailable(short portEvents)
{
    // Reads until the port reports EAGAIN, handing each completed read to DeliverData.
    while (!stopEvent.IsSignalled()) {
        const ssize_t got = read(portHandle, buffer.data(), readLength);
        if (got > 0) {
            if (DeliverData(CollectRest(size_t(got))) == Outcome::End)
                return Outcome::End;
            continue;
        }
        // A hung-up tty reads as end of file or EIO and wakes poll() forever: end instead.
        if (got == 0) {
            PostHangupRequest(EIO);
            return Outcome::End;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            // EAGAIN together with POLLHUP or POLLERR is a hung-up line that would keep waking
            // poll, so it ends the thread.
            if (!(portEvents & (POLLHUP | POLLERR)))
                return Outcome::Continue;   // drained
            PostHangupRequest(EIO);
            return Outcome::End;
        default:
            PostHangupRequest(errno);
            return Outcome::End;
        }
    }
    // Reached only when the stop event was signalled between reads.
    return Outcome::End;
}

// E.g. readLength 8, interval 10 ms: a first read of 3 bytes waits up to 10 ms, gets 4 more (7),
// waits again, and with no byte in 10 ms completes at 7.
size_t TReadThread::CollectRest(size_t have)
{
    pollfd waits[2] = {{stopEvent.fd(), POLLIN, 0}, {portHandle, POLLIN, 0}};
    while (have < readLength) {
        const uint32_t interval = readIntervalTimeout.load(std::memory_order_relaxed);
        if (interval == 0)
            break;
        PostPendingReads();             // earlier reads do not wait for this one
        // poll takes an int, so a very large interval is capped at INT32_MAX milliseconds.
        const int ready = poll(waits, 2, int(std::min<uint32_t>(interval, INT32_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        // A time-out, the stop event or no readable data completes the read with what it has.
        if (ready <= 0 || waits[0].revents != 0 || !(waits[1].revents & POLLIN))
            break;
        const ssize_t got = read(portHandle, buffer.data() + have, readLength - have);
        if (got <= 0)
            break;                          // the caller's next read tells what happened
        have += size_t(got);
    }
    return have;
}

TReadThread::Outcome TReadThread::DeliverData(size_t count)
{
    if (count == 0)
        return Outcome::End;
    // Posting first keeps pendingBytes within bufferSize, e.g. bufferSize 256, 200 pending, 100
    // new: the 200 go out first. As count is at most readLength, which is at most bufferSize, the
    // new read always fits after that.
    if (pendingBytes.size() + count > bufferSize)
        PostPendingReads();
    pendingBytes.insert(pendingBytes.end(), buffer.data(), buffer.data() + count);
    // count is at most readLength, so it fits in 16 bits.
    pendingReads.push_back(uint16_t(count));
    // Time is taken when the read completed, not when the notice is posted.
    pendingReadTimes.push_back(MonotonicNow().count());
    return Outcome::Continue;
}

void TReadThread::PostPendingReads()
{
    if (pendingReads.empty())
        return;
    PostReceivedReads(notifyWindow, pendingBytes, pendingReads, pendingReadTimes);
    pendingBytes.clear();
    pendingReads.clear();
    pendingReadTimes.clear();
}

// The new sample becomes the baseline, so each change is reported once.
void TReadThread::ReportLineEvents()
{
    serial_icounter_struct now{};
    if (ioctl(portHandle, TIOCGICOUNT, &now) != 0)
        return;
    if (const uint32_t errors = LineErrorFlags(lineCounters, now))
        PostNotice(notifyWindow, TCommNotice::Kind::LineError, errors);
    if (const uint32_t modem = ModemEventBits(lineCounters, now))
        PostNotice(notifyWindow, TCommNotice::Kind::ModemChange, modem);
    lineCounters = now;
}

// Pending reads go out first so the receiver sees the data before the hang-up.
void TReadThread::PostHangupRequest(int error)
{
    PostPendingReads();
    PostNotice(notifyWindow, TCommNotice::Kind::HangupRequest, uint32_t(error));
}

// A flag only says a counter moved: three new parity errors give one LineErrorParity.
uint32_t LineErrorFlags(const serial_icounter_struct &before, const serial_icounter_struct &after)
{
    uint32_t flags = 0;
    if (after.buf_overrun != before.buf_overrun)
        flags |= LineErrorInputOverflow;
    if (after.overrun != before.overrun)
        flags |= LineErrorOverrun;
    if (after.parity != before.parity)
        flags |= LineErrorParity;
    if (after.frame != before.frame)
        flags |= LineErrorFraming;
    if (after.brk != before.brk)
        flags |= LineErrorBreak;
    return flags;
}

// Only carrier detect and ring are looked at; the other modem-line counters are not reported.
uint32_t ModemEventBits(const serial_icounter_struct &before, const serial_icounter_struct &after)
{
    uint32_t bits = 0;
    if (after.dcd != before.dcd)
        bits |= ModemCarrierDetectChanged;
    if (after.rng != before.rng)
        bits |= ModemRing;
    return bits;
}
