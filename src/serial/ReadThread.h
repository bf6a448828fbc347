#pragma once

#include <linux/serial.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class QObject;
class TStopEvent;

// Waits for received bytes on the open port and hands the completed reads to the component's
// notification object on the user-interface thread. Reads that follow each other without a
// pause (a burst) travel together in one notice, which still tells each read apart; a read
// is never held back once the line is quiet.
//
// A read asks for up to readLength bytes. When fewer came, it goes on collecting while the
// next byte follows within the read interval time-out (0: the read completes with what was
// there). The thread ends quietly when the stop event is signalled. A hung-up line (an
// unplugged adapter, or the other side of a pseudo-terminal closed; it never carries data
// again, so reopening the port is the way back) and any other failure are reported as a
// hang-up request before the thread ends.
class TReadThread
{
public:
    TReadThread(int portHandle, TStopEvent &stopEvent, QObject *notifyWindow,
                uint16_t bufferSize, uint16_t readLength,
                const std::atomic<uint32_t> &readIntervalTimeout);
    ~TReadThread();                     // waits for the thread; signal the stop event first
    TReadThread(const TReadThread &) = delete;
    TReadThread &operator=(const TReadThread &) = delete;

    void Start();                       // throws std::system_error when no thread can be made

private:
    enum class Outcome { Continue, End };

    void Execute();
    Outcome ReadAvailable(short portEvents);
    size_t CollectRest(size_t have);
    Outcome DeliverData(size_t count);
    void PostPendingReads();
    void ReportLineEvents();
    void PostHangupRequest(int error = 0); // the system's error number, when known

    const int portHandle;
    TStopEvent &stopEvent;
    QObject *const notifyWindow;
    const uint16_t bufferSize;
    const uint16_t readLength;
    const std::atomic<uint32_t> &readIntervalTimeout;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> pendingBytes;  // completed reads not posted yet, at most bufferSize bytes
    std::vector<uint16_t> pendingReads; // and their lengths
    std::vector<int64_t> pendingReadTimes; // and when each was read
    serial_icounter_struct lineCounters{};
    bool lineCountersAvailable = false;
    std::thread thread;
};

// Line error flags for what the driver's error counters gained between two samples.
uint32_t LineErrorFlags(const serial_icounter_struct &before, const serial_icounter_struct &after);
// Modem event bits (carrier detect changed, ring) between two samples of the counters.
uint32_t ModemEventBits(const serial_icounter_struct &before, const serial_icounter_struct &after);
