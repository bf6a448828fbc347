#pragma once

#include "SharedBus.h"
#include "SimFraming.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace simdrive {

// Serves a bus of simulated drives on the network, as a gateway in front of an RS-485 line
// does, on a thread of its own that blocks in poll():
//  - ModbusTcp: Modbus TCP (MBAP header; the unit id is the slave address; no checksum);
//  - SerialBytes: a transparent serial server: the bytes of each connection are an ASCII
//    or RTU line.
// A few masters may be connected at once; each connection is served on its own.
class SimDriveServer
{
public:
    enum class Protocol { ModbusTcp, SerialBytes };

    struct Options
    {
        Protocol protocol = Protocol::ModbusTcp;
        LineMode mode = LineMode::Rtu;          // framing of SerialBytes
        QString bindAddress = QStringLiteral("127.0.0.1");
        uint16_t port = 0;                      // 0: any free port; port() tells which
        bool realTime = true;                   // as SimDriveLine::Options::realTime
        std::function<void(const QString &)> trace;
        // A connection that brings no complete request for this long is dropped: idle ones
        // after idleTimeoutMs, ones that keep sending without ever completing a request
        // (a stalled or trickling master) after stallTimeoutMs. While every place is taken,
        // a new master gets the place of one that has been idle for stallTimeoutMs.
        int idleTimeoutMs = 60000;
        int stallTimeoutMs = 3000;
    };

    static constexpr int MaxConnections = 8;

    SimDriveServer(SimDriveBus bus, Options options);
    ~SimDriveServer();
    SimDriveServer(const SimDriveServer &) = delete;
    SimDriveServer &operator=(const SimDriveServer &) = delete;

    bool start(QString *error = nullptr);
    void stop();                                // closes the listening socket and every connection
    // Closes every connection but keeps listening, as a gateway that drops its clients.
    void dropConnections();

    bool isRunning() const { return m_thread.joinable(); }
    uint16_t port() const { return m_port; }
    int connectionsAccepted() const { return m_accepted.load(); }
    int requestsHandled() const { return m_requestsHandled.load(); }
    int framesRejected() const { return m_framesRejected.load(); }

    template <typename F>
    decltype(auto) withDrive(int address, F &&f) { return m_bus.withDrive(address, std::forward<F>(f)); }

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;

    void serve();
    void accept(std::vector<Connection> &connections);
    // Drops the connections past their time-out; true when one more could be taken now.
    bool sweep(std::vector<Connection> &connections, Clock::time_point now, bool makeRoom);
    bool receive(Connection &connection);
    std::optional<QByteArray> answer(const QByteArray &request);
    void trace(const QString &line);

    SharedBus m_bus;
    Options m_options;

    int m_listenFd = -1;
    int m_stopFd = -1;
    int m_dropFd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_requestsHandled{0};
    std::atomic<int> m_framesRejected{0};
};

} // namespace simdrive
