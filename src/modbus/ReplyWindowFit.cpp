/*
 * Estimates from baud rate and frame sizes how long a request and its reply take on a serial line.
 * From that it gives the least reply time-out, a warning when the set one falls short, and the
 * time a run of fast-polled exchanges takes.
 */
#include "modbus/ReplyWindowFit.h"

#include "modbus/LineTiming.h"

namespace ReplyWindowFit {

int WireCharacters(bool rtu, int pduBytes)
{
    // A 6-byte PDU takes 8 characters in RTU and 1 + 14 + 2 = 17 in ASCII.
    return rtu ? pduBytes + 2 : 1 + 2 * (pduBytes + 1) + 2;
}

int ExchangeMs(const LineSpeed &line, int requestPduBytes, int replyPduBytes)
{
    if (line.baud <= 0)
        return 0;
    const long long characters = WireCharacters(line.rtu, requestPduBytes) + WireCharacters(line.rtu, replyPduBytes);
    const long long bits = characters * line.bitsPerCharacter;
    // Rounded up: RTU at 9600 baud with PDUs of 6 and 5 bytes gives 15 characters, 150 bits, and
    // 150000 / 9600 = 15.6, so 16 ms.
    return int((bits * 1000 + line.baud - 1) / line.baud);
}

int NeededTimeoutMs(const LineSpeed &line, int requestPduBytes, int replyPduBytes)
{
    const int ms = ExchangeMs(line, requestPduBytes, replyPduBytes);
    // 16 ms becomes 20 ms, and 20 ms stays 20 ms.
    return (ms + 9) / 10 * 10;
}

qint64 FastPollingMs(const LineSpeed &line, int exchanges, int requestPduBytes, int replyPduBytes, int turnaroundMs)
{
    if (line.baud <= 0 || exchanges <= 0)
        return 0;
    const qint64 characters = WireCharacters(line.rtu, requestPduBytes) + WireCharacters(line.rtu, replyPduBytes);
    // Truncated to whole microseconds; only the total is rounded up to milliseconds.
    const qint64 wireUs = characters * line.bitsPerCharacter * 1000000 / line.baud;
    const qint64 eachUs = wireUs + LineTiming::InterFrameGapUs(line.baud, line.bitsPerCharacter) + 1000LL * turnaroundMs;
    return (eachUs * exchanges + 999) / 1000;
}

QString Shortfall(const LineSpeed &line, int timeoutMs, const QString &exchange, int requestPduBytes,
                  int replyPduBytes)
{
    if (line.network || line.baud <= 0)
        return {};
    const int needed = NeededTimeoutMs(line, requestPduBytes, replyPduBytes);
    if (timeoutMs >= needed)
        return {};
    return QStringLiteral("At %1 baud in %2 %3 needs about %4 ms; the reply time-out is %5 ms.")
        .arg(line.baud)
        .arg(line.rtu ? QStringLiteral("RTU") : QStringLiteral("ASCII"), exchange)
        .arg(needed)
        .arg(timeoutMs);
}

} // namespace ReplyWindowFit
