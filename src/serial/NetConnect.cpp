/*
 * Runs one TCP connection attempt on a detached thread. Start makes the stop eventfd and launches
 * Run, which resolves the host, tries each address through ConnectOne, and hands the result to
 * Shared::Finish. The owner and the thread hold the same Shared through a shared_ptr, so it
 * outlives whichever side is done last. notifyWindow, guarded by the mutex, decides whether a
 * result may still be posted; Cancel clears it and then writes the eventfd to wake a pending
 * connect. SetGatewaySocketOptions is separate and tunes an already connected socket.
 */
#include "serial/NetConnect.h"

#include "serial/CommNotice.h"

#include <QByteArray>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

// State both sides reach; it is freed, and the eventfd with it, when the last holder lets go.
struct TNetConnect::Shared
{
    QString host;
    uint16_t port = 0;
    uint32_t attempt = 0;
    // Eventfd that Cancel writes to; ConnectOne polls it beside the socket so a wait for a silent
    // host ends at once.
    int stopFd = -1;

    std::mutex lock;
    QObject *notifyWindow = nullptr;    // guarded by lock; none once cancelled

    ~Shared()
    {
        if (stopFd >= 0)
            close(stopFd);
    }

    bool Cancelled()
    {
        std::lock_guard guard(lock);
        return notifyWindow == nullptr;
    }

    // Posts the outcome unless cancelled; a socket nobody takes any more is closed.
    void Finish(int socket, const QString &reason)
    {
        std::lock_guard guard(lock);
        if (notifyWindow) {
            // Clearing the window after posting leaves nothing for a later Cancel to stop and
            // keeps the outcome to one notice.
            PostConnectDone(notifyWindow, attempt, socket, reason);
            notifyWindow = nullptr;
        } else if (socket >= 0) {
            close(socket);
        }
    }
};

namespace {

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Picks the wording by error number, e.g. ECONNREFUSED for port 502 of "plc" gives "nothing
// listens on port 502 of plc"; other errors fall back to the system text.
QString ConnectFailureText(const QString &host, uint16_t port, int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("the connection was refused: nothing listens on port %1 of %2").arg(port).arg(host);
    case ENETUNREACH:
    case EHOSTUNREACH:
        return QStringLiteral("%1 cannot be reached from this computer (%2)").arg(host, SystemText(error));
    default:
        return QStringLiteral("%1 port %2: %3").arg(host).arg(port).arg(SystemText(error));
    }
}

// 0 when connected, else the system's error number; -1 when stopped.
int ConnectOne(const addrinfo &address, int stopFd, int *socketOut)
{
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return errno;
    // The socket is non-blocking, so EINPROGRESS means the connect continues in the background and
    // is waited for below.
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        close(fd);
        return error;
    }
    // No time-out is given: the wait ends only when the socket becomes writable or the stop event
    // is written.
    pollfd waits[2] = {{stopFd, POLLIN, 0}, {fd, POLLOUT, 0}};
    while (poll(waits, 2, -1) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            close(fd);
            return error;
        }
    }
    // The stop event wins even if the socket finished connecting in the same wake-up; that socket
    // is closed.
    if (waits[0].revents != 0) {
        close(fd);
        return -1;
    }
    // SO_ERROR reports how the background connect ended: 0 for connected, else its error number.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        return error;
    }
    *socketOut = fd;
    return 0;
}

// Resolves the host, tries each returned address in order and stops at the first that connects or
// when stopped.
void Run(const std::shared_ptr<TNetConnect::Shared> &shared)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is the port's decimal number, so no service-name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(shared->port);
    const int lookup = getaddrinfo(shared->host.toUtf8().constData(), service.constData(), &hints, &found);
    if (lookup != 0) {
        // "No such name" errors get a plain message; other lookup failures carry the resolver's
        // own text.
        shared->Finish(-1, lookup == EAI_NONAME || lookup == EAI_NODATA
                               ? QStringLiteral("the host name %1 is not known").arg(shared->host)
                               : QStringLiteral("the host name %1 could not be looked up (%2)")
                                     .arg(shared->host, QString::fromLocal8Bit(gai_strerror(lookup))));
        return;
    }
    // The error of the last address tried is the one reported, e.g. one address refused and a
    // later one unreachable reports unreachable.
    int lastError = ECONNREFUSED;
    int connected = -1;
    for (const addrinfo *address = found; address && !shared->Cancelled(); address = address->ai_next) {
        const int error = ConnectOne(*address, shared->stopFd, &connected);
        // -1 means the stop event fired; only Cancel writes it, after clearing the window, so
        // Finish then posts nothing.
        if (error == 0 || error == -1)
            break;
        lastError = error;
    }
    freeaddrinfo(found);
    if (connected >= 0)
        shared->Finish(connected, QString());
    else
        shared->Finish(-1, ConnectFailureText(shared->host, shared->port, lastError));
}

} // namespace

// Nothing runs yet: the thread and the stop event only come with Start.
TNetConnect::TNetConnect(const QString &host, uint16_t port, QObject *notifyWindow, uint32_t attempt)
    : shared(std::make_shared<Shared>())
{
    shared->host = host;
    shared->port = port;
    shared->attempt = attempt;
    shared->notifyWindow = notifyWindow;
}

TNetConnect::~TNetConnect()
{
    Cancel();
}

// The eventfd must exist before the thread starts, because ConnectOne polls it.
void TNetConnect::Start()
{
    shared->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->stopFd < 0)
        throw std::system_error(errno, std::generic_category(), "connect stop event");
    // Detached: a name lookup cannot be interrupted, and the window must not wait for it.
    // The thread holds its own share of the state and posts nothing once cancelled.
    std::thread([state = shared] { Run(state); }).detach();
}

// Clearing the window first, under the lock, means a thread finishing after this point posts
// nothing and closes its socket; the eventfd write then only cuts the wait short.
void TNetConnect::Cancel()
{
    {
        std::lock_guard guard(shared->lock);
        shared->notifyWindow = nullptr;
    }
    // Without Start there is no eventfd and clearing the window is all there is to do.
    if (shared->stopFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(shared->stopFd, &one, sizeof one);
    }
}

// Each option is set on its own, so one refused option does not stop the rest.
void SetGatewaySocketOptions(int socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Keep-alive: first probe after 1 s idle, 1 s between probes, dropped after 1 unanswered
    // probe, about 2 s in all.
    const int idleSeconds = 1;
    const int probeSeconds = 1;
    const int probes = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &probeSeconds, sizeof probeSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Sent data unacknowledged for 1500 ms drops the connection.
    const unsigned int unansweredMs = 1500;
    setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unansweredMs, sizeof unansweredMs);
}
