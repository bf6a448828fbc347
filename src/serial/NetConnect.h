#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class QObject;

// Connects a TCP socket on a thread of its own, so that looking up a host name and waiting
// for a host that does not answer never hold up the user-interface thread. The outcome is
// posted to the notification object as one ConnectDone notice carrying `attempt`: the
// connected non-blocking socket, or -1 and the reason in words for the user.
//
// Cancel() returns at once: nothing is posted after it, and a socket connected meanwhile
// is closed by the thread. The connection time-out is the owner's (it cancels).
class TNetConnect
{
public:
    TNetConnect(const QString &host, uint16_t port, QObject *notifyWindow, uint32_t attempt);
    ~TNetConnect();                     // cancels
    TNetConnect(const TNetConnect &) = delete;
    TNetConnect &operator=(const TNetConnect &) = delete;

    void Start();                       // throws std::system_error when no thread can be made
    void Cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

// Socket options for a live connection to a gateway: requests go out at once, and a peer
// that vanishes without closing (cable pulled, gateway powered off) is noticed within
// about two seconds, by unanswered data or by keep-alive probes.
void SetGatewaySocketOptions(int socket);
