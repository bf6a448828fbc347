#pragma once

#include <QEvent>
#include <QString>

#include <cstdint>
#include <vector>

class QObject;

// What the port's threads tell the user-interface thread. Each notice travels as one posted
// event to the component's notification object, so notices arrive in the order they were
// posted and are handled one at a time by the event loop.
class TCommNotice : public QEvent
{
public:
    enum class Kind { ReceivedData, LineError, HangupRequest, ModemChange, SendDataEmpty, ConnectDone };

    static QEvent::Type EventType();

    TCommNotice(Kind kind, uint32_t value);
    TCommNotice(std::vector<uint8_t> bytes, std::vector<uint16_t> readLengths, std::vector<int64_t> readTimesUs);
    TCommNotice(uint32_t attempt, int socketHandle, QString reason);

    const Kind kind;
    // Line error flags, modem event bits, or for a hang-up request the system's error
    // number that ended the thread (EIO: the line was hung up; 0: not known), or for a
    // finished connection attempt its number.
    const uint32_t value;
    // Received data: the bytes of one or more completed reads, in read order, and the
    // length of each read, and when each read took its last bytes from the port (the
    // monotonic clock, microseconds). Freed with the notice.
    const std::vector<uint8_t> bytes;
    const std::vector<uint16_t> readLengths;
    const std::vector<int64_t> readTimesUs;
    // A finished connection attempt: the connected socket, or -1 and why it failed. A socket
    // is owned by the notice until the component takes it.
    int socketHandle = -1;
    const QString reason;
    ~TCommNotice() override;
};

// Line error flags reported with a LineError notice.
enum TLineErrorFlag : uint32_t {
    LineErrorInputOverflow = 0x0001,
    LineErrorOverrun = 0x0002,
    LineErrorParity = 0x0004,
    LineErrorFraming = 0x0008,
    LineErrorBreak = 0x0010,
};

// Modem event bits reported with a ModemChange notice.
enum TModemEventBit : uint32_t {
    ModemRing = 4,
    ModemCarrierDetectChanged = 8,
};

void PostNotice(QObject *notifyWindow, TCommNotice::Kind kind, uint32_t value = 0);
void PostConnectDone(QObject *notifyWindow, uint32_t attempt, int socketHandle, const QString &reason);
void PostReceivedReads(QObject *notifyWindow, std::vector<uint8_t> bytes, std::vector<uint16_t> readLengths,
                       std::vector<int64_t> readTimesUs);
