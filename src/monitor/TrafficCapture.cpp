#include "monitor/TrafficCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <algorithm>

namespace {
using ModbusFraming::Framing;
using Status = ModbusFraming::Decoded::Status;
using FunctionLengths::Direction;

// A network hands a frame over in pieces at its own pace: there only a long silence, or the
// next request, ends a frame of unknown length.
constexpr int NetworkGapUs = 100000;
} // namespace

TrafficCapture::TrafficCapture() = default;

TrafficCapture::~TrafficCapture()
{
    Close();
}

bool TrafficCapture::Open(const QString &path, QString *error)
{
    Close();
    m_framesWritten = 0;
    m_mbapBytes.clear();
    m_wallKnown = false;
    QString file = path;
    m_temporary.reset();
    if (path.isEmpty()) {
        auto temporary = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/kv-capture-XXXXXX.pcap"));
        if (!temporary->open()) {
            *error = temporary->errorString();
            return false;
        }
        file = temporary->fileName();
        m_temporary = std::move(temporary);
    }
    if (!m_writer.Open(file, error))
        return false;
    m_path = file;
    m_open = true;
    // Bytes that come before the next request are heard on the line of the last one.
    if (m_line)
        Listen(TrafficLine(*m_line));
    return true;
}

void TrafficCapture::Close()
{
    if (!m_open)
        return;
    Flush();
    m_listener.reset();
    m_writer.Close();
    m_open = false;
}

void TrafficCapture::Listen(const TrafficLine &line)
{
    if (m_listener && m_line == line)
        return;
    Flush();
    const Framing framing = line.framing == Framing::Ascii ? Framing::Ascii : Framing::Rtu;
    m_gapUs = line.network ? std::max(line.interFrameGapUs, NetworkGapUs) : line.interFrameGapUs;
    m_listener = std::make_unique<BusMonitor::Listener>(framing, line.characterUs, m_gapUs);
    m_writtenStarts.clear();
    // The listener tells directions by what the bytes look like; here it is known: what was
    // written went to the slaves, everything received came from the line.
    m_listener->onFrame = [this](const BusMonitor::Frame &frame) {
        const bool written = !m_writtenStarts.empty() && m_writtenStarts.front() == frame.startUs;
        if (written)
            m_writtenStarts.pop_front();
        const Direction direction = written ? Direction::Request : Direction::Reply;
        if (frame.direction == direction) {
            m_writer.Write(frame, WallUs(frame.startUs));
        } else {
            BusMonitor::Frame told = frame;
            told.direction = direction;
            m_writer.Write(told, WallUs(frame.startUs));
        }
        // Our own traffic is one frame a request at most, so each goes to the disk at once:
        // a file copied or left by a killed program holds every frame before it.
        m_writer.Flush();
        ++m_framesWritten;
    };
    m_line = line;
}

// The listener wants its bytes in the order of time; a reply that a pseudo-terminal hands
// over before the request could have left a real line comes after it all the same.
void TrafficCapture::Feed(QByteArrayView bytes, qint64 lastByteUs)
{
    if (bytes.isEmpty())
        return;
    const qint64 characterUs = std::max(1, m_line->characterUs);
    m_lastByteUs = std::max(lastByteUs, m_lastByteUs + bytes.size() * characterUs);
    m_listener->Feed(bytes, m_lastByteUs);
}

void TrafficCapture::FrameWritten(QByteArrayView wire, const TrafficLine &line, std::chrono::microseconds at)
{
    if (!m_open)
        return;
    if (!m_wallKnown) {
        m_wallOffsetUs = QDateTime::currentMSecsSinceEpoch() * 1000 - at.count();
        m_wallKnown = true;
    }
    Listen(line);
    EndExchange();
    QByteArray bytes = wire.toByteArray();
    if (line.framing == Framing::Tcp) {
        const auto decoded = ModbusFraming::Decode(Framing::Tcp, Direction::Request, wire, true);
        if (decoded.status == Status::Frame)
            bytes = ModbusFraming::Encode(Framing::Rtu, decoded.pdu);
    }
    if (bytes.isEmpty())
        return;
    Feed(bytes, at.count() + (bytes.size() - 1) * qint64(line.characterUs));
    m_writtenStarts.push_back(m_lastByteUs - (bytes.size() - 1) * std::max(1, line.characterUs));
    // The request is whole once written, whatever its function: its end needs no silence.
    if (line.framing != Framing::Ascii)
        m_listener->Poll(m_lastByteUs + m_gapUs);
}

void TrafficCapture::BytesReceived(QByteArrayView bytes, std::chrono::microseconds at)
{
    if (!m_open || !m_listener)
        return;
    if (m_line->framing != Framing::Tcp) {
        Feed(bytes, at.count());
        return;
    }
    m_mbapBytes.append(bytes.data(), bytes.size());
    while (!m_mbapBytes.isEmpty()) {
        const auto decoded = ModbusFraming::Decode(Framing::Tcp, Direction::Reply, m_mbapBytes);
        if (decoded.junk > 0) {
            Feed(QByteArrayView(m_mbapBytes).first(decoded.junk), at.count());
            m_mbapBytes.remove(0, decoded.junk);
        } else if (decoded.status == Status::Frame) {
            Feed(ModbusFraming::Encode(Framing::Rtu, decoded.pdu), at.count());
            m_mbapBytes.remove(0, decoded.length);
        } else if (decoded.status == Status::BadFrame) {
            Feed(QByteArrayView(m_mbapBytes).first(decoded.length), at.count());
            m_mbapBytes.remove(0, decoded.length);
        } else {
            break;
        }
    }
}

void TrafficCapture::EndExchange()
{
    Feed(std::exchange(m_mbapBytes, {}), m_lastByteUs);
    m_listener->Finish();
}

void TrafficCapture::Flush()
{
    if (m_listener)
        EndExchange();
}

bool TrafficCapture::SaveAs(const QString &path, QString *error)
{
    if (m_path.isEmpty()) {
        *error = QStringLiteral("no capture was kept");
        return false;
    }
    Flush();
    return PcapCapture::SaveCopy(m_path, path, error);
}
