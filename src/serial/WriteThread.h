#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

class QObject;
class TStopEvent;

// Writes the blocks handed over by Post() to the open port, one block completely before the
// next, so blocks never interleave. A block handed over while nothing waits is written by
// Post() itself as far as the port takes it; the thread writes the rest and what queues.
// Each time its queue runs empty (once at start, then after every burst) it posts a
// send-data-empty notice. It ends when the stop event is signalled
// (blocks still queued are dropped), or when the line is hung up or fails, which is reported
// as a hang-up request; after that Post() refuses further blocks.
class TWriteThread
{
public:
    // sendDataEmpty is true while no handed-over block waits to be written.
    TWriteThread(int portHandle, TStopEvent &stopEvent, QObject *notifyWindow,
                 std::atomic<bool> &sendDataEmpty);
    ~TWriteThread();                    // waits for the thread; signal the stop event first
    TWriteThread(const TWriteThread &) = delete;
    TWriteThread &operator=(const TWriteThread &) = delete;

    void Start();                       // throws std::system_error when no thread can be made

    // Takes over a block for sending; false when the thread no longer accepts blocks.
    bool Post(std::vector<uint8_t> block);

private:
    enum class Wait { Ready, End, Failed };

    void Execute();
    bool TakeNext(std::vector<uint8_t> &block);
    // Blocks until the stop event is signalled or `fd` shows one of `events`.
    Wait WaitForStopOr(int fd, short events, short *revents);
    Wait WaitForQueue();
    bool SendBlock(const std::vector<uint8_t> &block);
    ssize_t WriteSome(const uint8_t *data, size_t length);
    Wait WaitUntilWritable();
    void StopAccepting();
    void PostHangupRequest(int error);  // the system's error number

    const int portHandle;
    TStopEvent &stopEvent;
    QObject *const notifyWindow;
    std::atomic<bool> &sendDataEmpty;
    bool isSocket = false;              // a connection to a gateway rather than a device
    int queueEvent = -1;                // readable while blocks may be waiting

    std::mutex queueLock;
    std::deque<std::vector<uint8_t>> queue;   // guarded by queueLock
    bool accepting = true;                    // guarded by queueLock
    bool writing = false;                     // the thread holds a block; guarded by queueLock
    std::thread thread;
};
