#include "monitor/PcapCapture.h"

#include "modbus/ModbusFraming.h"

#include <QFile>
#include <pcap/pcap.h>

namespace PcapCapture {

namespace {
constexpr int IpHeaderBytes = 20;
constexpr int UdpHeaderBytes = 8;
constexpr int EthernetHeaderBytes = 14;

void PutWord(QByteArray &bytes, qsizetype at, uint16_t value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xFF);
}

uint16_t WordAt(const uint8_t *bytes)
{
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

uint16_t IpChecksum(const QByteArray &header)
{
    uint32_t sum = 0;
    // The ones' complement sum of 16-bit big-endian words: carries above 16 bits are folded back
    // in until none remain, and then the sum is inverted.
    for (qsizetype i = 0; i + 1 < header.size(); i += 2)
        sum += uint8_t(header[i]) << 8 | uint8_t(header[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// 127.0.0.1 for the master, 127.0.0.2 for the slaves.
QByteArray Datagram(const QByteArray &payload, bool request)
{
    QByteArray packet(IpHeaderBytes + UdpHeaderBytes, '\0');
    // Version 4 with a header length of 5 words, which is 20 bytes and no options.
    packet[0] = char(0x45);
    // The total length covers the IP header, the UDP header and the payload.
    PutWord(packet, 2, uint16_t(packet.size() + payload.size()));
    packet[8] = char(64);  // time to live
    packet[9] = char(17);  // UDP
    const char master[] = {127, 0, 0, 1};
    const char slave[] = {127, 0, 0, 2};
    packet.replace(12, 4, request ? master : slave, 4);
    packet.replace(16, 4, request ? slave : master, 4);
    // The checksum field at bytes 10 and 11 is still zero when the sum is taken, as the sum
    // requires.
    PutWord(packet, 10, IpChecksum(packet.first(IpHeaderBytes)));
    PutWord(packet, IpHeaderBytes, request ? CapturePeerPort : CaptureModbusPort);
    PutWord(packet, IpHeaderBytes + 2, request ? CaptureModbusPort : CapturePeerPort);
    // The UDP checksum is left at zero, which in IPv4 means that none is given.
    PutWord(packet, IpHeaderBytes + 4, uint16_t(UdpHeaderBytes + payload.size()));
    return packet + payload;
}
} // namespace

struct Writer::Handles
{
    pcap_t *dead = nullptr;
    pcap_dumper_t *dumper = nullptr;
};

Writer::Writer() : m_handles(std::make_unique<Handles>()) {}

Writer::~Writer()
{
    Close();
}

bool Writer::Open(const QString &path, QString *error)
{
    // Reopening first releases any file that is still open.
    Close();
    m_handles->dead = pcap_open_dead(DLT_RAW, 65535);
    m_handles->dumper = pcap_dump_open(m_handles->dead, QFile::encodeName(path).constData());
    if (!m_handles->dumper) {
        *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(pcap_geterr(m_handles->dead));
        Close();
        return false;
    }
    return true;
}

void Writer::Write(const BusMonitor::Frame &frame, qint64 wallUs)
{
    if (!m_handles->dumper)
        return;
    // A frame with a PDU is written re-encoded as RTU, whatever framing it was heard in. A frame
    // without one, such as noise, is written as its raw wire bytes.
    const QByteArray payload = frame.pdu.isEmpty() ? frame.wire : ModbusFraming::Encode(ModbusFraming::Framing::Rtu, frame.pdu);
    const QByteArray packet = Datagram(payload, frame.direction == FunctionLengths::Direction::Request);
    pcap_pkthdr header{};
    header.ts.tv_sec = wallUs / 1000000;
    header.ts.tv_usec = wallUs % 1000000;
    header.caplen = header.len = uint32_t(packet.size());
    pcap_dump(reinterpret_cast<u_char *>(m_handles->dumper), &header, reinterpret_cast<const u_char *>(packet.constData()));
}

void Writer::Flush()
{
    if (m_handles->dumper)
        pcap_dump_flush(m_handles->dumper);
}

void Writer::Close()
{
    // The dump is closed before the pcap handle it was opened on. The pointers are cleared, so
    // Close can be called again and the destructor's call does nothing after an explicit Close.
    if (m_handles->dumper)
        pcap_dump_close(m_handles->dumper);
    if (m_handles->dead)
        pcap_close(m_handles->dead);
    m_handles->dumper = nullptr;
    m_handles->dead = nullptr;
}

bool SaveCopy(const QString &capturePath, const QString &path, QString *error)
{
    // QFile::copy does not overwrite, so a file already at the target is removed first.
    if (QFile::exists(path) && !QFile::remove(path)) {
        *error = QStringLiteral("the file there cannot be replaced");
        return false;
    }
    QFile capture(capturePath);
    if (!capture.copy(path)) {
        *error = capture.errorString();
        return false;
    }
    // Read and write for the owner, read-only for everyone else.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

bool Read(const QString &path, QList<Packet> *packets, QString *error)
{
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_t *capture = pcap_open_offline(QFile::encodeName(path).constData(), reason);
    if (!capture) {
        *error = QString::fromLocal8Bit(reason);
        return false;
    }
    const int link = pcap_datalink(capture);
    // Only an Ethernet link has a header to skip in front of the IP packet.
    const int linkBytes = link == DLT_EN10MB ? EthernetHeaderBytes : 0;
    if (link != DLT_RAW && link != DLT_EN10MB && link != DLT_IPV4) {
        pcap_close(capture);
        *error = path + QStringLiteral(" holds no IP packets");
        return false;
    }
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int got = 0;
    while ((got = pcap_next_ex(capture, &header, &data)) == 1) {
        const uint8_t *ip = data + linkBytes;
        const qsizetype length = qsizetype(header->caplen) - linkBytes;
        // Anything that is not IPv4 carrying UDP, or that is too short for both headers, is
        // skipped.
        if (length < IpHeaderBytes + UdpHeaderBytes || (ip[0] >> 4) != 4 || ip[9] != 17)
            continue;
        // The IP header length comes from the low four bits of the first byte, counted in 4-byte
        // words.
        const int ipBytes = (ip[0] & 0x0F) * 4;
        const uint8_t *udp = ip + ipBytes;
        if (length < ipBytes + UdpHeaderBytes)
            continue;
        const uint16_t from = WordAt(udp);
        const uint16_t to = WordAt(udp + 2);
        if (from != CaptureModbusPort && to != CaptureModbusPort)
            continue;
        // The payload is the UDP length minus its header, capped at the bytes actually captured. A
        // negative result becomes an empty packet, which Replay skips.
        const qsizetype payload = std::min<qsizetype>(WordAt(udp + 4) - UdpHeaderBytes, length - ipBytes - UdpHeaderBytes);
        Packet packet;
        packet.bytes = QByteArray(reinterpret_cast<const char *>(udp + UdpHeaderBytes), std::max<qsizetype>(0, payload));
        // A packet sent to the Modbus port is a request, and one sent from it is a reply.
        packet.request = to == CaptureModbusPort;
        packet.wallUs = qint64(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        packets->append(packet);
    }
    if (got == PCAP_ERROR)
        *error = QString::fromLocal8Bit(pcap_geterr(capture));
    pcap_close(capture);
    // On a read error, the packets read before it stay in the list.
    return got != PCAP_ERROR;
}

void Replay(const QList<Packet> &packets, BusMonitor::Listener &listener, int characterUs, int interFrameGapUs)
{
    for (const Packet &packet : packets) {
        if (packet.bytes.isEmpty())
            continue;
        // The packet's timestamp is taken as its first byte, and each later byte follows one
        // character time after the one before. Example: 8 bytes at 1000 µs a character end at
        // wallUs + 7000.
        const qint64 lastByteUs = packet.wallUs + (packet.bytes.size() - 1) * qint64(characterUs);
        // Polling at the first byte lets the listener close an earlier frame on its silence before
        // these bytes arrive.
        listener.Poll(packet.wallUs);
        listener.Feed(packet.bytes, lastByteUs);
        // Polling one gap after the last byte lets the listener end this frame before the next
        // packet.
        listener.Poll(lastByteUs + interFrameGapUs);
    }
    listener.Finish();
}

} // namespace PcapCapture
