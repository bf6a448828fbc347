/*
 * Runs the network side of the simulated gateway. start() binds a non-blocking listening socket,
 * makes two eventfds for stop and drop requests, and starts serve() on a thread of its own.
 * serve() sweeps time-outs, then polls the stop, drop and listening descriptors together with
 * every connection. accept() adds connections up to MaxConnections, and receive() cuts incoming
 * bytes into requests with the MBAP splitter or a per-connection RequestAssembler, handing each
 * one to answer() and so to the shared bus. The counters are atomics because the serving thread
 * writes them while other threads read them.
 */
#include "SimDriveServer.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simdrive {

namespace {

QString systemError(const QString &what)
{
    // Reads errno at once, so it must be called before any other system call can overwrite it.
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void signalEvent(int fd)
{
    // Writing a count of 1 makes the eventfd readable, which wakes the poll in serve(); the result
    // of the write is not checked.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void clearEvent(int fd)
{
    // Reading resets the eventfd counter to zero, so the next poll does not see the same request
    // again.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

// A master that does not read its replies is given a second, then its reply is dropped.
bool sendAll(int fd, const QByteArray &bytes)
{
    // Partial sends are resumed from done. MSG_NOSIGNAL turns a closed peer into an EPIPE error
    // and a false result instead of SIGPIPE. On EAGAIN or EINTR it waits up to 1000 ms for room; a
    // time-out gives up with part of the reply possibly already sent.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, 1000) <= 0)
            return false;
    }
    return true;
}

// Bytes a serial-server connection may hold before its line is taken for noise.
constexpr qsizetype LongestPendingLine = 4096;

} // namespace

struct SimDriveServer::Connection
{
    // pending is used only for Modbus TCP and line only for SerialBytes; lastRequest and
    // heardSinceRequest feed the time-outs in sweep().
    int fd = -1;
    QByteArray pending;                 // Modbus TCP: an incomplete request
    std::optional<RequestAssembler> line; // serial bytes
    Clock::time_point lastRequest;      // or when the connection was accepted
    bool heardSinceRequest = false;     // bytes came, but no complete request
};

SimDriveServer::SimDriveServer(SimDriveBus bus, Options options)
    : m_bus(std::move(bus), options.realTime)
    , m_options(std::move(options))
{
}

SimDriveServer::~SimDriveServer()
{
    stop();
}

bool SimDriveServer::start(QString *error)
{
    // A second start would overwrite the running thread and the descriptors, so it is refused.
    if (isRunning()) {
        setError(error, QStringLiteral("The simulated gateway is already listening on port %1").arg(m_port));
        return false;
    }
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    const QByteArray bind = m_options.bindAddress.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET, bind.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(m_options.port);
        addressLength = sizeof *v4;
    } else if (inet_pton(AF_INET6, bind.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(m_options.port);
        addressLength = sizeof *v6;
    } else {
        setError(error, QStringLiteral("\"%1\" is not an IPv4 or IPv6 address to listen on").arg(m_options.bindAddress));
        return false;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("Cannot create a socket")));
        return false;
    }
    // SO_REUSEADDR lets a restarted server bind the same port while old connections linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A backlog of 16 leaves room for masters to wait in the queue while all eight places are
    // taken.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), addressLength) != 0 || ::listen(fd, 16) != 0) {
        setError(error, systemError(QStringLiteral("Cannot listen on %1 port %2").arg(m_options.bindAddress).arg(m_options.port)));
        ::close(fd);
        return false;
    }
    // Reading back the bound address resolves port 0 to the port the kernel picked, which port()
    // then reports.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&bound)->sin_port
                                              : reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_dropFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0 || m_dropFd < 0) {
        setError(error, systemError(QStringLiteral("Cannot create the server's events")));
        ::close(fd);
        // No thread runs yet, so stop() only closes whichever eventfd did open; the socket is
        // closed separately because m_listenFd is still -1.
        stop();
        return false;
    }
    // m_listenFd is set only once everything has succeeded, so the thread starts with all three
    // descriptors valid.
    m_listenFd = fd;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SimDriveServer::stop()
{
    if (m_thread.joinable()) {
        // serve() closes its connections and returns on the stop event. The descriptors are closed
        // only after the join, so the thread never polls a closed one.
        signalEvent(m_stopFd);
        m_thread.join();
    }
    for (int *fd : {&m_listenFd, &m_stopFd, &m_dropFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void SimDriveServer::dropConnections()
{
    // This only signals; the serving thread closes the connections itself, so the vector is
    // touched only on that thread.
    if (m_dropFd >= 0)
        signalEvent(m_dropFd);
}

void SimDriveServer::trace(const QString &line)
{
    if (m_options.trace)
        m_options.trace(line);
}

void SimDriveServer::serve()
{
    // The connection list lives on the serving thread's stack and is never shared with other
    // threads.
    std::vector<Connection> connections;
    const auto closeAll = [&connections] {
        for (Connection &c : connections)
            ::close(c.fd);
        connections.clear();
    };
    while (true) {
        // While every place is taken and none can be freed, a new master waits in the
        // listening queue rather than being turned away.
        const bool roomForOneMore = sweep(connections, Clock::now(), false);
        // Index 0 is stop, 1 is drop, 2 is listen, and connections follow from 3. When there is no
        // room, the listening descriptor becomes -1, which poll ignores.
        std::vector<pollfd> waits = {{m_stopFd, POLLIN, 0}, {m_dropFd, POLLIN, 0}, {roomForOneMore ? m_listenFd : -1, POLLIN, 0}};
        for (const Connection &c : connections)
            waits.push_back({c.fd, POLLIN, 0});
        // A pending RTU frame ends at a silent gap; time-outs are looked at a few times a second.
        int timeoutMs = connections.empty() ? -1 : 100;
        // With no connections poll waits forever. Otherwise it wakes every 100 ms so sweep() runs,
        // or every 5 ms while an RTU frame is pending, which matches the 5 ms gap the serial
        // connections use.
        for (const Connection &c : connections) {
            if (c.line && c.line->silenceDeadline())
                timeoutMs = 5;
        }
        // A poll failure other than an interrupting signal ends serving as a stop would.
        if (::poll(waits.data(), nfds_t(waits.size()), timeoutMs) < 0 && errno != EINTR)
            break;
        // Stop is checked first, so it wins over anything else that became ready in the same
        // round.
        if (waits[0].revents)
            break;
        if (waits[1].revents) {
            clearEvent(m_dropFd);
            closeAll();
            trace(QStringLiteral("dropped every connection"));
            // continue skips the per-connection loop, because waits no longer matches the emptied
            // vector.
            continue;
        }
        // A connection appended here has no entry in waits, which is why waitIndex is checked
        // against its size below.
        if (waits[2].revents)
            accept(connections);
        // The loop walks backwards, so erasing entry i leaves lower indices in place. Serial
        // connections are visited even when not readable, so their silent gap can end a pending
        // RTU frame.
        for (size_t i = connections.size(); i-- > 0;) {
            const size_t waitIndex = 3 + i;
            const bool readable = waitIndex < waits.size() && waits[waitIndex].revents != 0;
            if ((readable || connections[i].line) && !receive(connections[i])) {
                ::close(connections[i].fd);
                connections.erase(connections.begin() + qsizetype(i));
                trace(QStringLiteral("a connection ended"));
            }
        }
    }
    closeAll();
}

bool SimDriveServer::sweep(std::vector<Connection> &connections, Clock::time_point now, bool makeRoom)
{
    const auto idleFor = [now](const Connection &c) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - c.lastRequest).count();
    };
    for (size_t i = connections.size(); i-- > 0;) {
        const Connection &c = connections[i];
        // Both time-outs count from lastRequest. With the defaults, a master that sent part of a
        // frame is dropped 3000 ms after its last request, and a silent one after 60000 ms.
        const bool stalled = c.heardSinceRequest && idleFor(c) >= m_options.stallTimeoutMs;
        if (!stalled && idleFor(c) < m_options.idleTimeoutMs)
            continue;
        ::close(c.fd);
        connections.erase(connections.begin() + qsizetype(i));
        trace(stalled ? QStringLiteral("dropped a connection that sent no complete request in %1 ms")
                            .arg(m_options.stallTimeoutMs)
                      : QStringLiteral("dropped a connection idle for %1 ms").arg(m_options.idleTimeoutMs));
    }
    if (connections.size() < MaxConnections)
        return true;
    // Every place is taken: the one idle longest gives way once it has been idle a while.
    const auto longestIdle = std::max_element(connections.begin(), connections.end(),
                                              [](const Connection &a, const Connection &b) {
                                                  return a.lastRequest > b.lastRequest;
                                              });
    // The reversed comparison makes max_element pick the earliest lastRequest. That connection
    // gives way only after stallTimeoutMs, so a newcomer does not evict an active master. serve()
    // passes makeRoom false to ask only; accept() passes true to close it.
    if (idleFor(*longestIdle) < m_options.stallTimeoutMs)
        return false;
    if (makeRoom) {
        ::close(longestIdle->fd);
        connections.erase(longestIdle);
        trace(QStringLiteral("dropped the connection idle longest to let a new one in"));
    }
    return true;
}

void SimDriveServer::accept(std::vector<Connection> &connections)
{
    // Room is made before accepting, so the list never grows past MaxConnections.
    if (!sweep(connections, Clock::now(), true))
        return;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A master that gave up while queued leaves nothing to accept; that is ignored.
    if (fd < 0)
        return;
    // TCP_NODELAY sends short replies at once instead of holding them to coalesce.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Connection connection;
    connection.fd = fd;
    connection.lastRequest = Clock::now();
    // Only serial-byte connections get an assembler, with rtuSilentGap(0): no baud rate applies
    // over TCP, so the 5 ms floor is used.
    if (m_options.protocol == Protocol::SerialBytes)
        connection.line.emplace(m_options.mode, rtuSilentGap(0));
    connections.push_back(std::move(connection));
    ++m_accepted;
    trace(QStringLiteral("accepted a connection"));
}

// False when the connection has ended or must be ended.
bool SimDriveServer::receive(Connection &connection)
{
    char buffer[512];
    QByteArray got;
    // The socket is drained until EAGAIN, stopping early at 4096 bytes; the rest stays queued for
    // the next round. recv returning 0 means the peer closed.
    while (true) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, n);
            if (got.size() >= LongestPendingLine)
                break;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            break;
        return false;
    }

    const Clock::time_point now = Clock::now();
    // Any bytes mark the connection as heard, so a master that never completes a request runs into
    // stallTimeoutMs.
    if (!got.isEmpty())
        connection.heardSinceRequest = true;
    // The timers reset only when at least one whole request came, not on mere bytes.
    const auto served = [&] {
        connection.lastRequest = now;
        connection.heardSinceRequest = false;
    };
    if (connection.line) {
        // feed() handles the new bytes and silence() ends an RTU frame whose last byte came a gap
        // ago. With nothing received, feed() returns nothing and only silence() can yield a frame.
        std::vector<QByteArray> requests = connection.line->feed(got, now);
        for (QByteArray &late : connection.line->silence(now))
            requests.push_back(std::move(late));
        // The counter takes this assembler's own total rather than adding to it.
        m_framesRejected = connection.line->rejectedFrames();
        if (!requests.empty())
            served();
        for (const QByteArray &request : requests) {
            // A broadcast or an absent address gets no reply. A failed send does not end the
            // connection here.
            if (const auto reply = answer(request))
                sendAll(connection.fd, frameReply(connection.line->mode(), *reply));
        }
        return true;
    }

    // Bytes build up across calls, since one MBAP request may arrive in several pieces.
    connection.pending += got;
    bool broken = false;
    const std::vector<MbapRequest> requests = takeMbapRequests(connection.pending, &broken);
    if (!requests.empty())
        served();
    for (const MbapRequest &request : requests) {
        if (const auto reply = answer(request.protocolData)) {
            const QByteArray frame = frameMbapReply(request.transactionId, *reply);
            trace(QStringLiteral("tx %1").arg(QString::fromLatin1(frame.toHex(' ').toUpper())));
            sendAll(connection.fd, frame);
        }
    }
    // Requests decoded before the bad header have already been answered; returning false then has
    // serve() close the connection.
    if (broken) {
        ++m_framesRejected;
        trace(QStringLiteral("closed a connection that sent a malformed MBAP header"));
    }
    return !broken;
}

std::optional<QByteArray> SimDriveServer::answer(const QByteArray &request)
{
    trace(QStringLiteral("rx %1").arg(QString::fromLatin1(request.toHex(' ').toUpper())));
    const std::optional<QByteArray> reply = m_bus.handleRequest(request);
    // Every request is counted, including those that got no reply.
    ++m_requestsHandled;
    if (!reply)
        trace(QStringLiteral("(no reply: broadcast or no drive at this address)"));
    return reply;
}

} // namespace simdrive
