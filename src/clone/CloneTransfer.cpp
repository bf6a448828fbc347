/*
 * Drives the clone module's upload and download step by step: each Start call returns the first
 * request and sets m_awaiting, and each reply handler returns the next request in a Step or ends
 * the transfer through StopWith. An upload reads the header (reply 52) for the packet count, then
 * asks for packets 1..n one at a time, turning their 4-byte entries into list rows, and ends with
 * the upload-end request. A download is built in full by PrepareDownload, so later replies only
 * hand out m_downloadHeader and then m_downloadPackets in order. StartDownload therefore needs a
 * PrepareDownload that returned empty text, or DownloadHeaderReply has no first packet to take.
 */
#include "clone/CloneTransfer.h"

#include "clone/CloneProtocol.h"
#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"

#include <algorithm>

using namespace CloneProtocol;

namespace {
// Offsets in a reply (byte 0 the slave address, byte 1 the function code).
constexpr int HeaderWordsAt = 5;   // reply 52: package number, copy code, voltage, power
constexpr int ByteCountAt = 4;     // reply 62: 4 x entries + 1
constexpr int PacketNumberAt = 5;  // reply 62: the packet's number
// Each entry is 4 bytes: the group byte, the index byte and a big-endian value word, as the loop
// in UploadPacketReply reads them.
constexpr int EntriesAt = 6;       // reply 62: the first entry
} // namespace

// With m_awaiting at Nothing and an empty request, the returned Step tells the caller to send
// nothing more and only shows the message.
CloneTransfer::Step CloneTransfer::StopWith(const QString &message)
{
    m_awaiting = Awaiting::Nothing;
    Step step;
    step.message = message;
    return step;
}

QString CloneTransfer::StartUpload()
{
    // Counters and header are cleared so a new upload starts at packet 1 and no earlier upload's
    // header survives a failed one.
    packetsRead = 0;
    uploadedHeader = {};
    m_awaiting = Awaiting::UploadHeader;
    return UploadHeaderRequest;
}

CloneTransfer::Step CloneTransfer::UploadHeaderReply(const ReplyBytes &reply, int dataLength)
{
    // The four big-endian words occupy bytes 5..12, so at least 13 bytes are needed.
    if (dataLength < HeaderWordsAt + 8)
        return StopWith(QStringLiteral("The drive's upload header is too short. The upload stopped."));
    uploadedHeader = {QString::number(Word(reply, HeaderWordsAt)), QString::number(Word(reply, HeaderWordsAt + 2)),
                      QString::number(Word(reply, HeaderWordsAt + 4)), QString::number(Word(reply, HeaderWordsAt + 6))};
    // The first header word is the packet count; bytes 00 03 give 3, so packets 1..3 are asked
    // for. A count of 0 passes here and is handled in UploadPacketReply.
    m_packageCount = Word(reply, HeaderWordsAt);
    // A count above 255 could not be carried in the one-byte packet number of UploadPacketRequest.
    if (m_packageCount > MaxPackets)
        return StopWith(QStringLiteral("The drive announces %1 packets; one upload reads at most %2. The upload stopped.")
                            .arg(m_packageCount)
                            .arg(MaxPackets));
    m_awaiting = Awaiting::UploadPacket;
    Step step;
    step.request = UploadPacketRequest(1);
    return step;
}

CloneTransfer::Step CloneTransfer::UploadPacketReply(const ReplyBytes &reply, int dataLength, int seriesIndex,
                                                     const QString &separator)
{
    // packetsRead counts the packets already taken, so this reply answers packet packetsRead + 1.
    const int packet = packetsRead + 1;
    if (m_packageCount == 0) {
        // Packet 01 is asked for even when the header announces none; what comes back is
        // no parameter set to keep.
        ++packetsRead;
        return StopWith(
            QStringLiteral("The drive reports no parameters to upload (package number 0). Nothing was read."));
    }
    // Another packet's entries would land in this packet's rows.
    if (dataLength > PacketNumberAt && reply[PacketNumberAt] != packet)
        return StopWith(QStringLiteral("The drive answered the request for packet %1 with packet %2. "
                                       "The upload stopped after row %3.")
                            .arg(packet)
                            .arg(reply[PacketNumberAt])
                            .arg(EntriesPerPacket * packetsRead));
    const bool last = m_packageCount == packet;
    // Only the last packet may be short: its byte count is 4 x entries + 1, so 41 gives (41 - 1) /
    // 4 = 10 entries, and the clamp keeps any count within 0..50. Earlier packets are taken as a
    // full 50.
    const int entries =
        last ? std::clamp((reply[ByteCountAt] - 1) / BytesPerEntry, 0, EntriesPerPacket) : EntriesPerPacket;
    // Every entry must lie inside the received bytes before any is read; a full packet needs 6 + 4
    // x 50 = 206 bytes.
    if (EntriesAt + BytesPerEntry * entries > dataLength)
        return StopWith(QStringLiteral("The drive's reply to packet %1 holds fewer entries than it should. "
                                       "The upload stopped after row %2.")
                            .arg(packet)
                            .arg(EntriesPerPacket * packetsRead));

    Step step;
    // Rows run from 1 with 50 per packet, so packet 3 (packetsRead 2) fills rows 101 to 150.
    step.firstRow = EntriesPerPacket * packetsRead + 1;
    for (int i = 0; i < entries; ++i) {
        const int at = EntriesAt + BytesPerEntry * i;
        // text() gives the F-code of the row, and codeNumber() picks the decimal places the value
        // word is shown with.
        const ParamCode code{reply[size_t(at)], reply[size_t(at + 1)]};
        step.entries.append({code.text(), RegisterToValue(unsigned(Word(reply, at + 2)),
                                                          ParamDecimalPlaces(code.codeNumber(), seriesIndex), separator)});
    }
    ++packetsRead;
    // After the last packet the end request is queued and the transfer marked complete; otherwise
    // the next packet number is asked for.
    if (last) {
        m_awaiting = Awaiting::Nothing;
        step.request = UploadEndRequest;
        step.complete = true;
    } else {
        step.request = UploadPacketRequest(packetsRead + 1);
    }
    return step;
}

QString CloneTransfer::PrepareDownload(const QList<Entry> &rows, Header &header, int seriesIndex,
                                       const QString &separator)
{
    const int parameters = int(rows.size());
    if (parameters < 1)
        return QStringLiteral("The list holds no parameters to download.");
    // The list on the page has a heading row and an empty last row besides its parameters.
    const int packages = DownloadPackageCount(parameters + 2);
    // (parameters + 1) / 50 may not exceed 255, so at most 255 x 50 - 1 = 12749 parameters fit.
    if (packages > MaxPackets)
        return QStringLiteral("The list holds %1 parameters; one download carries at most %2.")
            .arg(parameters)
            .arg(MaxPackets * EntriesPerPacket - 1);

    // The copy keeps `header` unchanged until the whole list has passed; any refusal leaves the
    // caller's header as it was.
    Header announced = header;
    // Converts a list value with the header's fixed decimals and writes the raw word as decimal
    // text into the copy; returns the refusal text or empty.
    const auto takeHeaderValue = [&](int row, const QString &code, const QString &valueText, int decimals,
                                     QString &field) {
        QString problem;
        const auto raw = ValueToRaw(valueText, decimals, separator, &problem);
        if (!raw)
            return QStringLiteral("Row %1 of the list (%2): %3. Nothing was downloaded.").arg(row).arg(code, problem);
        field = QString::number(*raw);
        return QString();
    };
    QStringList entries;
    // All rows are checked before any member is set, so a refusal at any row leaves a previously
    // prepared download in place.
    for (int row = 1; row <= parameters; ++row) {
        const QString &codeText = rows[row - 1].code;
        const QString &valueText = rows[row - 1].value;
        const auto code = ParseCode(codeText);
        if (!code)
            return QStringLiteral("Row %1 of the list: \"%2\" is not a parameter code such as F103. "
                                  "Nothing was downloaded.")
                .arg(row)
                .arg(codeText);
        QString problem;
        const auto raw = ValueToRaw(valueText, ParamDecimalPlaces(code->codeNumber(), seriesIndex), separator, &problem);
        if (!raw)
            return QStringLiteral("Row %1 of the list (%2): %3. Nothing was downloaded.").arg(row).arg(code->text(), problem);
        // The entry text is the parameter's register address followed by the raw value through
        // FrameCodec::HexField with width 4.
        entries.append(ParamRegisterAddress(code->digits()) + FrameCodec::HexField(*raw, 4));

        QString refusal;
        const int number = code->codeNumber();
        // F103, F104 and F639 also feed the header: power with 2 decimals, voltage and copy code
        // with none, independent of the decimals their own entry used. A later row with the same
        // code overwrites the earlier value.
        if (number == 103)
            refusal = takeHeaderValue(row, codeText, valueText, 2, announced.power);
        else if (number == 104)
            refusal = takeHeaderValue(row, codeText, valueText, 0, announced.voltage);
        else if (number == 639)
            refusal = takeHeaderValue(row, codeText, valueText, 0, announced.copyCode);
        if (!refusal.isEmpty())
            return refusal;
    }

    // The references point into `announced`, so the check covers values taken from the list as
    // well as those left by an upload.
    struct HeaderField { const QString &text; const char *name; const char *code; };
    const HeaderField headerFields[] = {{announced.copyCode, "copy code", "F639"},
                                        {announced.voltage, "voltage", "F104"},
                                        {announced.power, "power", "F103"}};
    for (const HeaderField &f : headerFields) {
        // Each header value must pass ValueToRaw with 0 decimals; a field that neither the list
        // nor an upload filled is empty and refused here.
        if (!ValueToRaw(f.text, 0, separator, nullptr))
            return QStringLiteral("The %1 of the download header is unknown: the list has no %2 row and no "
                                  "upload has filled it in. Nothing was downloaded.")
                .arg(QLatin1String(f.name), QLatin1String(f.code));
    }
    announced.packageNumber = QString::number(packages);
    // Only now is the caller's header replaced, with the announced package number added.
    header = announced;
    m_packageCount = packages;
    m_downloadHeader = DownloadHeaderRequest(packages, announced.copyCode.toInt(), announced.voltage.toInt(),
                                             announced.power.toInt());
    m_downloadPackets.clear();
    // Packet k takes the 50 entries from (k - 1) x 50 on, so 120 entries give slices of 50, 50 and
    // 20.
    for (int packet = 1; packet <= packages; ++packet) {
        const QStringList slice = entries.mid((packet - 1) * EntriesPerPacket, EntriesPerPacket);
        m_downloadPackets.append(DownloadPacketRequest(packet, int(slice.size()), slice.join(QString())));
    }
    return QString();
}

QString CloneTransfer::StartDownload()
{
    // packetsSent counts the packets handed out; the header request comes before any of them.
    packetsSent = 0;
    m_awaiting = Awaiting::DownloadHeader;
    return m_downloadHeader;
}

CloneTransfer::Step CloneTransfer::DownloadHeaderReply()
{
    // The header's reply releases packet 1, so packetsSent becomes 1 with m_downloadPackets[0]
    // sent.
    m_awaiting = Awaiting::DownloadPacket;
    packetsSent = 1;
    Step step;
    step.request = m_downloadPackets.first();
    return step;
}

CloneTransfer::Step CloneTransfer::DownloadPacketReply()
{
    Step step;
    // packetsSent also serves as the index of the next packet: with 3 packets, the replies to
    // packets 1 and 2 hand out indexes 1 and 2, and the reply to packet 3 completes the transfer.
    if (packetsSent < m_packageCount) {
        step.request = m_downloadPackets.at(packetsSent);
        ++packetsSent;
    } else {
        m_awaiting = Awaiting::Nothing; // the drive has every packet
        step.complete = true;
    }
    return step;
}
