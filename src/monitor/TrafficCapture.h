#pragma once

#include "modbus/BusMonitor.h"
#include "modbus/EngineInterfaces.h"
#include "monitor/PcapCapture.h"

#include <QString>
#include <deque>
#include <memory>
#include <optional>

class QTemporaryFile;

// A master's own traffic as a capture: fed the frames the engine writes and the bytes it
// receives, it hears them as a listener on the line would, in the line's framing, so that
// requests pair with their replies and damaged replies are marked as the bus monitor marks
// them, and writes each frame to a pcap file as it goes: what was written as a request,
// what was received (noise and echoes too) as a reply. Without a file of the caller's
// choice the file is a temporary one, which SaveAs copies.
//
// The engine writes a request only once the exchange before it has ended, so a write ends
// whatever the line held: bytes still waiting for a silence become a frame, and a request
// still waiting for its reply got none (its retry is a request again, not its reply).
// Modbus TCP frames are kept in their serial form, the unit id as the slave address.
class TrafficCapture : public EngineTraffic
{
public:
    TrafficCapture();
    ~TrafficCapture() override;

    // Starts a new capture in `path`, or in a new temporary file when `path` is empty;
    // false with the reason in `error`, and nothing is captured until an Open succeeds.
    bool Open(const QString &path, QString *error);
    // Ends the capture: every byte still held becomes a frame and the file is complete.
    void Close();
    bool IsOpen() const { return m_open; }

    void FrameWritten(QByteArrayView wire, const TrafficLine &line, std::chrono::microseconds at) override;
    void BytesReceived(QByteArrayView bytes, std::chrono::microseconds at) override;

    // Writes what is held out to the file, so that the file holds every frame so far; a
    // request still waiting counts as unanswered.
    void Flush();
    qint64 FramesWritten() const { return m_framesWritten; }
    // Flushes and copies the capture to `path`, replacing it; false with the reason.
    bool SaveAs(const QString &path, QString *error);

private:
    void Listen(const TrafficLine &line);
    void Feed(QByteArrayView bytes, qint64 lastByteUs);
    void EndExchange();
    qint64 WallUs(qint64 us) const { return m_wallOffsetUs + us; }

    PcapCapture::Writer m_writer;
    QString m_path;
    std::unique_ptr<QTemporaryFile> m_temporary;
    bool m_open = false;
    std::optional<TrafficLine> m_line;
    std::unique_ptr<BusMonitor::Listener> m_listener;
    int m_gapUs = 0;
    qint64 m_lastByteUs = 0;
    qint64 m_wallOffsetUs = 0;
    bool m_wallKnown = false;
    QByteArray m_mbapBytes; // a Modbus TCP stream not yet split into frames
    std::deque<qint64> m_writtenStarts; // first-byte times of written frames not heard yet
    qint64 m_framesWritten = 0;
};
