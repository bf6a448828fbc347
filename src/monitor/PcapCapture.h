#pragma once

#include "modbus/BusMonitor.h"

#include <QList>
#include <QString>
#include <memory>

// Captures of a line as pcap files that packet analysers decode as Modbus RTU: each frame is
// the payload of an IPv4 UDP datagram (raw IP link type), a request from CapturePeerPort to
// CaptureModbusPort and a reply the other way, so that "decode as" UDP port 5020 = Modbus RTU
// tells requests from replies. ASCII frames are stored in their RTU form (PDU and CRC);
// bad frames as heard. The time stamp is the frame's first byte.
namespace PcapCapture {

constexpr uint16_t CaptureModbusPort = 5020;
constexpr uint16_t CapturePeerPort = 50200;

class Writer
{
public:
    Writer();
    ~Writer();
    // Creates (or replaces) `path`; false with the reason in `error`.
    bool Open(const QString &path, QString *error);
    // `wallUs`: microseconds since 1970 of the frame's first byte. The frame reaches the
    // file at the next Flush, or when the buffer fills.
    void Write(const BusMonitor::Frame &frame, qint64 wallUs);
    void Flush();
    void Close();

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// Copies a capture kept in a temporary file to `path`, replacing what is there, readable by
// others as a file saved by the user is (a temporary file is the owner's only); false with
// the reason in `error`.
bool SaveCopy(const QString &capturePath, const QString &path, QString *error);

// One frame of a capture: its bytes in RTU form, whether it went to the slave, and when.
struct Packet
{
    QByteArray bytes;
    bool request = true;
    qint64 wallUs = 0;
};

// The frames of a capture written by Writer (or any raw-IP or Ethernet capture whose UDP
// datagrams go to or from CaptureModbusPort); false with the reason in `error`.
bool Read(const QString &path, QList<Packet> *packets, QString *error);

// Hears the packets again as a listener would, in RTU framing: each frame's bytes a
// character apart from its time stamp on, then the line's gap.
void Replay(const QList<Packet> &packets, BusMonitor::Listener &listener, int characterUs, int interFrameGapUs);

} // namespace PcapCapture
