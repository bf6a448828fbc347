#pragma once

#include <QString>

// Whether the reply time-out leaves room for a job's longest exchange. Without fast polling
// the reply window is examined once, when the time-out has passed: a reply still on the wire
// then is cut and ends as a bad reply. With fast polling a reply is taken as soon as it is
// whole, but the time-out still ends the window of one that is not.
namespace ReplyWindowFit {

// The line as the check needs it.
struct LineSpeed
{
    int baud = 9600;
    bool rtu = false;
    int bitsPerCharacter = 10; // start, data, parity and stop bits (LineTiming::BitsPerCharacter)
    // Past a network connection the line's speed is unknown: nothing is checked.
    bool network = false;
};

// Characters a frame carrying `pduBytes` (address, function code, data) takes on the wire:
// in ASCII ":", two characters a byte, the LRC and CR LF; in RTU the bytes and the CRC.
int WireCharacters(bool rtu, int pduBytes);
// Milliseconds from the request's first character to the reply's last, rounded up.
int ExchangeMs(const LineSpeed &line, int requestPduBytes, int replyPduBytes);
// The least time-out to ask for: the exchange rounded up to the next 10 ms.
int NeededTimeoutMs(const LineSpeed &line, int requestPduBytes, int replyPduBytes);

// Empty when `timeoutMs` holds the exchange; otherwise what the user is told, e.g.
// "At 9600 baud in ASCII a clone packet needs about 460 ms; the reply time-out is 300 ms."
// `exchange` names it ("a clone packet").
QString Shortfall(const LineSpeed &line, int timeoutMs, const QString &exchange, int requestPduBytes,
                  int replyPduBytes);

// What `exchanges` exchanges take with fast polling on: each request and its reply on the
// wire, then the inter-frame gap and the turnaround before the next request. The drive's
// own answer delay is not known and not counted.
qint64 FastPollingMs(const LineSpeed &line, int exchanges, int requestPduBytes, int replyPduBytes, int turnaroundMs);

// The exchanges the long jobs repeat, as PDU bytes.
constexpr int ParameterReadRequestBytes = 6;  // address, 03, register, count 1
constexpr int ParameterReadReplyBytes = 5;    // address, 03, byte count, one word
constexpr int ParameterWriteBytes = 6;        // address, 06, register, value; echoed

} // namespace ReplyWindowFit
