#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The frames and list rules of a drive's clone module: requests as body hex text, the
// parameter code texts of the clone list and the conversion of list values to words.
namespace CloneProtocol {

constexpr int EntriesPerPacket = 50;
constexpr int BytesPerEntry = 4;
// A packet number travels as one byte.
constexpr int MaxPackets = 255;
// PDU bytes of the exchanges that carry a packet: the short request or reply (address,
// function code, register, count or byte count and packet number) and the one that carries
// the entries.
constexpr int PacketShortPduBytes = 6;
constexpr int PacketPduBytes(int entries) { return 6 + BytesPerEntry * entries; }

inline const QString EnableRequest = QStringLiteral("010A0F00");
inline const QString DisableRequest = QStringLiteral("010B0F00");
inline const QString UploadHeaderRequest = QStringLiteral("01522300000A");
inline const QString UploadEndRequest = QStringLiteral("017223500001");

// "0162231000" + packet number as 2 hex digits.
QString UploadPacketRequest(int packet);
// "0154240014" + the four header words + 12 zero bytes.
QString DownloadHeaderRequest(int packageCount, int copyCode, int voltage, int power);
// "01642410" + LL (4 x entries + 1) + packet number + the entries' hex text.
QString DownloadPacketRequest(int packet, int entryCount, const QString &entriesHex);

// Packets a download of a list with `rowCount` rows (heading row and the trailing empty
// row included) announces: the smallest integer not below (rowCount - 1) / 50.
int DownloadPackageCount(int rowCount);

// A parameter named by its group (0..15) and index (0..99).
struct ParamCode
{
    uint8_t group = 0;
    uint8_t index = 0;

    // "F" + group as one upper-case hex digit + index as two decimal digits.
    QString text() const;
    // The three characters after "F" ("639"): what the register-address rule takes.
    QString digits() const;
    // group x 100 + index: what the decimal-places rule takes.
    int codeNumber() const { return group * 100 + index; }
};

// The code of a clone list row ("F103", "fa05"); empty when the text is not a code.
std::optional<ParamCode> ParseCode(const QString &text);

// A value text of the clone list as the raw word sent for a parameter with `decimals`
// places: the fraction is cut (not rounded) to that many digits, a missing one filled
// with zeros. Refuses (empty result, `problem` set to the reason) an empty text, a text
// that is not an unsigned decimal number with `separator`, and a result above 65535,
// so that no such value reaches a packet.
std::optional<uint16_t> ValueToRaw(const QString &text, int decimals, const QString &separator,
                                   QString *problem);

} // namespace CloneProtocol
