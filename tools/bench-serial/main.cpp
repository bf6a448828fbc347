// kv-bench-serial: drives the serial component over a pseudo-terminal and reports
//  - a 1 MB stream received (one event per byte, as the program reads) and one sent,
//    each checked complete and in order, with time and throughput;
//  - a stream paced like a 115200-baud line for --paced-seconds (default 30);
//  - the CPU use of the process with the port open and idle for --idle-seconds (default 10).
// Exit status 1 when a stream lost or reordered bytes.
#include "bench-support/BenchSupport.h"
#include "serial/Comm.h"
#include "support/PtyPair.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The byte expected at each stream position: index × 7 plus index / 251, kept to its low 8 bits.
// Index 1 gives 7, and index 251 gives 1757 + 1 = 1758, which is 222. The value changes with
// position, so both ends can check order by counting mismatches.
uint8_t PatternByte(size_t index)
{
    return uint8_t(index * 7 + index / 251);
}


// Receives `total` bytes that a far-end thread sends in chunks of `chunk` every `pause`.
struct ReceiveResult { size_t bytes = 0; size_t events = 0; size_t misplaced = 0; double seconds = 0; double cpu = 0; };

// Installs a receive callback, then starts a far-end thread that writes the pattern into the
// master side. The local loop ends when `total` bytes have arrived or the guard timer fires.
// Returns the byte and callback counts, the mismatches, the wall seconds and the process CPU
// seconds.
ReceiveResult ReceiveStream(TComm &comm, const PtyPair &line, size_t total, size_t chunk,
                            std::chrono::nanoseconds pause)
{
    ReceiveResult result;
    QEventLoop loop;
    // Each callback counts as one event. Its bytes are compared against the running total, so the
    // position carries across calls.
    comm.OnReceiveData = [&](TComm *, const uint8_t *buffer, uint16_t length) {
        ++result.events;
        for (uint16_t i = 0; i < length; ++i, ++result.bytes)
            if (buffer[i] != PatternByte(result.bytes))
                ++result.misplaced;
        if (result.bytes >= total)
            loop.quit();
    };
    // The guard is 120 s plus the pacing time, which is pause × whole chunks. At 12-byte chunks,
    // 30 s paced gives 28800 chunks of about 1.04 ms, so the guard fires near 150 s. An unpaced
    // stream gets 120 s.
    const auto pacedLength = std::chrono::duration_cast<std::chrono::milliseconds>(pause * (total / chunk));
    QTimer::singleShot(std::chrono::seconds(120) + pacedLength, &loop, &QEventLoop::quit); // a stuck stream

    const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    std::thread farEnd([&] {
        std::vector<uint8_t> bytes(chunk);
        auto due = std::chrono::steady_clock::now();
        // The inner loop writes again after a partial write. A failed write ends the thread early,
        // and the loop then ends only at the guard, with a short byte count.
        for (size_t sent = 0; sent < total;) {
            const size_t n = std::min(chunk, total - sent);
            for (size_t i = 0; i < n; ++i)
                bytes[i] = PatternByte(sent + i);
            for (size_t done = 0; done < n;) {
                const ssize_t w = write(line.master, bytes.data() + done, n - done);
                if (w <= 0)
                    return;
                done += size_t(w);
            }
            sent += n;
            if (pause.count() > 0) {
                // Deadlines build up from the start, so a late chunk shortens the next sleep
                // instead of pushing the whole stream later.
                due += pause;
                std::this_thread::sleep_until(due);
            }
        }
    });
    loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.cpu = Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore;
    farEnd.join();
    // Clearing the callback stops later port data from touching `result` and `loop` after they go
    // out of scope.
    comm.OnReceiveData = nullptr;
    return result;
}

struct SendResult { size_t bytes = 0; size_t misplaced = 0; double seconds = 0; };

// The main thread queues the pattern with WriteData in `blockSize` blocks, while a far-end thread
// reads the master side and checks order. The time runs until that reader finishes.
SendResult SendStream(TComm &comm, const PtyPair &line, size_t total, size_t blockSize)
{
    SendResult result;
    QElapsedTimer clock;
    clock.start();
    std::thread farEnd([&] {
        std::vector<uint8_t> chunk(4096);
        pollfd wait{line.master, POLLIN, 0};
        // The reader stops once it has `total` bytes or after 10 s with no data. Either way the
        // join below cannot hang on a stalled sender.
        while (result.bytes < total && poll(&wait, 1, 10000) > 0) {
            const ssize_t n = read(line.master, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i, ++result.bytes)
                if (chunk[size_t(i)] != PatternByte(result.bytes))
                    ++result.misplaced;
        }
    });
    std::vector<uint8_t> block(blockSize);
    for (size_t queued = 0; queued < total; queued += blockSize) {
        // The last block is cut to what remains. A megabyte in 256-byte blocks divides evenly into
        // 4096 blocks.
        const size_t n = std::min(blockSize, total - queued);
        for (size_t i = 0; i < n; ++i)
            block[i] = PatternByte(queued + i);
        comm.WriteData(block.data(), n);
    }
    farEnd.join();
    result.seconds = clock.nsecsElapsed() / 1e9;
    return result;
}

// Prints one row, with throughput as bytes / 1024 / seconds, and returns true only for a complete,
// in-order stream.
bool Report(const char *what, const ReceiveResult &r, size_t total)
{
    const bool whole = r.bytes == total && r.misplaced == 0;
    std::printf("%-34s %8zu bytes  %8zu events  %7.3f s  %8.1f KB/s  cpu %5.1f%%  %s\n", what, r.bytes,
                r.events, r.seconds, r.bytes / 1024.0 / r.seconds, 100.0 * r.cpu / r.seconds,
                whole ? "complete, in order" : "LOST OR REORDERED BYTES");
    return whole;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Throughput, order and idle load of the serial component."));
    options.addHelpOption();
    const QCommandLineOption pacedOption(QStringLiteral("paced-seconds"),
        QStringLiteral("Length of the stream paced like a 115200-baud line (0 skips it)."), QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
        QStringLiteral("How long the open port is watched idle."), QStringLiteral("s"), QStringLiteral("10"));
    options.addOption(pacedOption);
    options.addOption(idleOption);
    options.process(app);
    const int pacedSeconds = options.value(pacedOption).toInt();
    const int idleSeconds = options.value(idleOption).toInt();

    // The component opens the slave path, and the benchmark threads use the master descriptor as
    // the far end.
    PtyPair line;
    TComm comm;
    comm.setCommName(line.slavePath);
    comm.setBaudRate(115200);
    comm.OpenPort();
    if (!comm.PortOpen()) {
        std::fprintf(stderr, "cannot open %s: %s (%s)\n", qPrintable(line.slavePath),
                     qPrintable(comm.PortOpenError()), qPrintable(comm.PortOpenErrorReason()));
        // Status 2 sets a port that cannot be opened apart from status 1, which means lost or
        // reordered bytes.
        return 2;
    }

    bool whole = true;
    const size_t megabyte = 1024 * 1024;
    // An empty pause makes the far end write 4096-byte chunks as fast as the terminal takes them.
    whole &= Report("1 MB received, 1 byte per read", ReceiveStream(comm, line, megabyte, 4096, {}), megabyte);

    const SendResult sent = SendStream(comm, line, megabyte, 256);
    const bool sentWhole = sent.bytes == megabyte && sent.misplaced == 0;
    std::printf("%-34s %8zu bytes  %8s         %7.3f s  %8.1f KB/s             %s\n", "1 MB sent in 256-byte blocks",
                sent.bytes, "", sent.seconds, sent.bytes / 1024.0 / sent.seconds,
                sentWhole ? "complete, in order" : "LOST OR REORDERED BYTES");
    whole &= sentWhole;

    if (pacedSeconds > 0) {
        // 115200 baud with 10 bits a character: 11520 bytes a second, here 12 bytes every
        // 1/960 s. The far end's pacing thread is part of the CPU figure.
        const size_t total = size_t(pacedSeconds) * 11520;
        char what[64];
        std::snprintf(what, sizeof what, "%d s paced at 115200 baud", pacedSeconds);
        // 10^9 / 960 truncates to 1041666 ns, so the pacing runs a hair above 11520 bytes a
        // second.
        whole &= Report(what, ReceiveStream(comm, line, total, 12, std::chrono::nanoseconds(1'000'000'000 / 960)), total);
    }

    // Nothing is sent here. CPU time over wall time while the event loop runs gives the idle load
    // of the open port.
    QEventLoop idle;
    const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(std::chrono::seconds(idleSeconds), &idle, &QEventLoop::quit);
    idle.exec();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double share = 100.0 * (Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore) / wall;
    std::printf("%-34s %7.3f s of CPU in %.1f s: %.3f%% of one core (target under 1%%)\n",
                "port open and idle", Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore, wall, share);

    comm.ClosePort();
    return whole ? 0 : 1;
}
