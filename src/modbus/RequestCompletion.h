#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// How one request ended, handed to whoever queued it. A feature learns from this alone
// what became of its request: it never reads lamps, counters or log lines to guess it.
struct RequestCompletion
{
    enum class Outcome {
        GoodReply,      // `reply` holds the reply's PDU (address, function, data; no checksum)
        BadReply,       // something came that is no good reply; `reason` says what
        ExceptionReply, // the drive refused the request; `exceptionCode` says why
        NoResponse,     // the reply window passed in silence and the line stayed quiet after it
        LateReply,      // a reply came only after the reply window and was dropped; `lateByMs`
        BroadcastSent,  // sent to address 0, which no drive answers
        PortLost,       // the port went away; `reason` says why
        NotSent,        // replaced in its slot, dropped or refused before it went out; `reason`
    };

    Outcome outcome = Outcome::NotSent;
    QString request;       // the request body as queued (hex text, slave address first)
    QByteArray reply;      // GoodReply and ExceptionReply: the PDU without checksum
    uint8_t exceptionCode = 0;
    QString reason;
    // LateReply: how long after the request had left the wire the dropped reply began.
    int lateByMs = -1;

    bool good() const { return outcome == Outcome::GoodReply || outcome == Outcome::BroadcastSent; }
};

// Whoever queues a request may name itself as its owner; the engine then calls it once
// when the request has ended, however it ended. A reply to an owned request goes to its
// owner alone: the route handlers serve requests that nobody owns.
class RequestOwner
{
public:
    virtual ~RequestOwner() = default;
    virtual void RequestEnded(const RequestCompletion &completion) = 0;
};
