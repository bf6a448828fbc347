/*
 * Plays the master's side of the simulated drive's clone exchange. Requests are passed to
 * SimDriveBus as hex bodies, and the replies are read back the way the master reads them. The bus
 * keeps each drive's clone state from one request to the next, so order matters. An upload runs
 * header, then numbered packets, then the closing request. A download runs header, then numbered
 * packets in turn. The helpers both build the master's frames and parse the drive's replies, so
 * the tests check the exact byte layout and also what the master recovers from it.
 */
#include "SimDriveTestData.h"

#include "modbus/FrameCodec.h"

#include <gtest/gtest.h>

using namespace simdrive;

namespace {

// Requests as the master writes them: body hex text.
QByteArray ask(SimDriveBus &bus, const QString &body)
{
    // A missing reply turns into the text "no reply", so byte comparisons fail visibly instead of
    // comparing an empty array.
    return bus.handleRequest(FrameCodec::HexPairsToBytes(body)).value_or(QByteArray("no reply"));
}

int wordAt(const QByteArray &reply, int at)
{
    // Reads a big-endian 16-bit word. The uint8_t casts stop a byte of 0x80 or above from
    // sign-extending into a negative value.
    return uint8_t(reply[at]) * 256 + uint8_t(reply[at + 1]);
}

// The master's reading of an upload: header words at bytes 5..12; 50 entries from
// byte 6 of every packet but the last, whose byte 4 counts its entry bytes + 1.
struct UploadedList
{
    int packageNumber = 0, copyCode = 0, voltage = 0, power = 0;
    std::vector<std::pair<QString, int>> rows;
};

UploadedList uploadAsTheMasterDoes(SimDriveBus &bus)
{
    UploadedList list;
    const QByteArray header = ask(bus, "01522300000A");
    list.packageNumber = wordAt(header, 5);
    list.copyCode = wordAt(header, 7);
    list.voltage = wordAt(header, 9);
    list.power = wordAt(header, 11);
    for (int k = 0; k < list.packageNumber; ++k) {
        const QByteArray packet = ask(bus, "0162231000" + FrameCodec::ByteToHex(uint8_t(k + 1)));
        const bool last = list.packageNumber == k + 1;
        // Only the last packet can be short. For 73 parameters its length byte is 93, giving (93 -
        // 1) / 4 = 23 entries, and 50 + 23 makes all 73 rows.
        const int entries = last ? (uint8_t(packet[4]) - 1) / 4 : 50;
        for (int i = 0; i < entries; ++i) {
            const int at = 6 + 4 * i;
            list.rows.emplace_back(codeOfRegister(uint16_t(wordAt(packet, at))), wordAt(packet, at + 2));
        }
    }
    // The closing request ends the upload. Its echo is checked on its own in the 73-parameter
    // test.
    ask(bus, "017223500001");
    return list;
}

QString entryText(const SimParameter &p)
{
    // Each entry is the register and the raw value, four hex digits each: four bytes in all, which
    // is where the length rule's factor of 4 comes from.
    return FrameCodec::HexField(p.registerAddress, 4) + FrameCodec::HexField(p.raw, 4);
}

// Download packets as the master builds them: 50 entries a packet, LL = 4 x entries + 1.
std::vector<QString> downloadPackets(const std::vector<SimParameter> &parameters, int packageNumber)
{
    std::vector<QString> bodies;
    for (int packet = 1; packet <= packageNumber; ++packet) {
        QString entries;
        int count = 0;
        // Packet k starts at parameter (k - 1) x 50. If the list is already used up, count stays 0
        // and the length byte is 1, as in the empty second packet of the fifty-parameter test.
        for (size_t i = size_t(packet - 1) * 50; i < parameters.size() && count < 50; ++i, ++count)
            entries += entryText(parameters[i]);
        bodies.push_back("01642410" + FrameCodec::ByteToHex(uint8_t(4 * count + 1))
                         + FrameCodec::ByteToHex(uint8_t(packet)) + entries);
    }
    return bodies;
}

QString downloadHeader(int packageNumber, int copyCode, int voltage, int power)
{
    // The four header words are followed by 24 zero hex digits, twelve zero bytes, matching the
    // twelve zero bytes at the end of the upload header.
    return "0154240014" + FrameCodec::HexField(packageNumber, 4) + FrameCodec::HexField(copyCode, 4)
        + FrameCodec::HexField(voltage, 4) + FrameCodec::HexField(power, 4) + "000000000000000000000000";
}

} // namespace

TEST(SimDriveClone, EnableAndDisableAreEchoed)
{
    SimDriveBus bus({1});
    EXPECT_EQ(ask(bus, "010A0F00"), hex("010A0F00"));
    EXPECT_TRUE(bus.drive(1)->cloneModuleEnabled());
    EXPECT_EQ(ask(bus, "010B0F00"), hex("010B0F00"));
    EXPECT_FALSE(bus.drive(1)->cloneModuleEnabled());
    // A nonzero last byte is refused with the error reply instead of being echoed, and the drive's
    // enabled flag is left as the disable set it.
    EXPECT_EQ(ask(bus, "010A0F01"), hex("018A03"));
}

TEST(SimDriveClone, UploadOf73ParametersInTwoPackets)
{
    SimDriveBus bus({1}, numberedParameters(73));
    ASSERT_EQ(ask(bus, "010A0F00"), hex("010A0F00"));

    const QByteArray header = ask(bus, "01522300000A");
    ASSERT_EQ(header.size(), 25);
    EXPECT_EQ(header.left(5), hex("0152230014"));
    EXPECT_EQ(header.mid(13), QByteArray(12, '\0'));

    const QByteArray first = ask(bus, "016223100001");
    // A full packet of 50 entries has 4 x 50 + 1 = 201, hex C9, as its length byte, followed by
    // packet number 1.
    EXPECT_EQ(first.left(6), hex("01622310C901"));
    EXPECT_EQ(first.size(), 6 + 200);
    const QByteArray second = ask(bus, "016223100002");
    EXPECT_EQ(second.left(6), hex("016223105D02")); // 4 x 23 + 1 = 93
    EXPECT_EQ(second.mid(6, 4), hex("013201F4")); // F150, the 51st parameter, value 500
    EXPECT_EQ(second.size(), 6 + 92);
    // The drive announced only two packets, so a request for a third gets the error reply.
    EXPECT_EQ(ask(bus, "016223100003"), hex("01E203"));
    EXPECT_EQ(ask(bus, "017223500001"), hex("017223500001"));

    const UploadedList list = uploadAsTheMasterDoes(bus);
    EXPECT_EQ(list.packageNumber, 2);
    EXPECT_EQ(list.voltage, 40);  // F104 = 40 in this set
    EXPECT_EQ(list.power, 3000);  // F103 = 30, sent in 0.01 kW
    EXPECT_EQ(list.copyCode, 0);  // no F639 here
    ASSERT_EQ(list.rows.size(), 73u);
    EXPECT_EQ(list.rows[0], std::make_pair(QString("F100"), 0));
    EXPECT_EQ(list.rows[49], std::make_pair(QString("F149"), 490));
    EXPECT_EQ(list.rows[72], std::make_pair(QString("F172"), 720));
}

TEST(SimDriveClone, UploadLeavesOutReservedParametersAndCarriesTheNameplate)
{
    SimDriveBus bus({1}, sampleParameters());
    const UploadedList list = uploadAsTheMasterDoes(bus);
    EXPECT_EQ(list.packageNumber, 1);
    EXPECT_EQ(list.copyCode, 12);
    EXPECT_EQ(list.voltage, 380);
    // F103's "7.50" with two decimals is stored as raw 750. F105, whose limits are "--", is the
    // one row missing from the upload.
    EXPECT_EQ(list.power, 750);
    ASSERT_EQ(list.rows.size(), sampleParameters().size() - 1);
    for (const auto &row : list.rows)
        EXPECT_NE(row.first, "F105");

    // Exactly 50 parameters fit one packet; none give an empty first packet.
    SimDriveBus fifty({1}, numberedParameters(50));
    EXPECT_EQ(ask(fifty, "01522300000A").mid(5, 2), hex("0001"));
    EXPECT_EQ(ask(fifty, "016223100001").left(6), hex("01622310C901"));
    SimDriveBus none({1});
    EXPECT_EQ(ask(none, "01522300000A").mid(5, 2), hex("0000"));
    // With no parameters the header announces zero packets, yet a request for packet 1 is still
    // answered, with a length byte of 1 and no entries.
    EXPECT_EQ(ask(none, "016223100001"), hex("016223100101"));
}

TEST(SimDriveClone, DownloadOf73ParametersWritesThemIntoTheDrive)
{
    std::vector<SimParameter> source = numberedParameters(73);
    // Every raw value is zeroed first so that each value checked at the end can only have come
    // from the download.
    std::vector<SimParameter> blank = source;
    for (SimParameter &p : blank)
        p.raw = 0;
    SimDriveBus bus({1}, blank);

    EXPECT_EQ(ask(bus, downloadHeader(2, 12, 380, 750)), hex("0154240014"));
    const auto packets = downloadPackets(source, 2);
    EXPECT_TRUE(packets[0].startsWith("01642410C901"));
    EXPECT_TRUE(packets[1].startsWith("016424105D02"));
    EXPECT_EQ(ask(bus, packets[0]), hex("01642410C901"));
    // The download stays incomplete until as many packets as the header announced have been
    // accepted.
    EXPECT_FALSE(bus.drive(1)->cloneDownload().complete());
    EXPECT_EQ(ask(bus, packets[1]), hex("016424105D02"));

    const CloneDownload &download = bus.drive(1)->cloneDownload();
    EXPECT_TRUE(download.complete());
    EXPECT_EQ(*download.header, (CloneHeader{2, 12, 380, 750}));
    EXPECT_EQ(download.entriesApplied, 73);
    for (const SimParameter &p : source)
        EXPECT_EQ(bus.drive(1)->parameter(p.registerAddress)->raw, p.raw) << p.code.toStdString();
}

TEST(SimDriveClone, DownloadPacketShapesOfTenAndFiftyParameters)
{
    SimDriveBus bus({1}, numberedParameters(50));
    const auto ten = downloadPackets(numberedParameters(10), 1);
    ask(bus, downloadHeader(1, 0, 0, 0));
    EXPECT_TRUE(ten[0].startsWith("016424102901"));
    // Ten entries give a length byte of 4 x 10 + 1 = 41, hex 29. The reply echoes the start of the
    // request up to and including the packet number.
    EXPECT_EQ(ask(bus, ten[0]), hex("0164241029").append('\x01'));

    // Fifty parameters: the master announces two packets, the second one empty.
    const auto fifty = downloadPackets(numberedParameters(50), 2);
    ASSERT_EQ(fifty[1], "016424100102");
    ask(bus, downloadHeader(2, 0, 0, 0));
    EXPECT_EQ(ask(bus, fifty[0]), hex("01642410C901"));
    EXPECT_EQ(ask(bus, fifty[1]), hex("016424100102"));
    EXPECT_TRUE(bus.drive(1)->cloneDownload().complete());
    // The count ends at 50, not 60, so the second header started the download afresh on the same
    // bus.
    EXPECT_EQ(bus.drive(1)->cloneDownload().entriesApplied, 50);
}

TEST(SimDriveClone, DownloadRefusesPacketsOutOfTurnOrOutOfLimits)
{
    SimDriveBus bus({1}, sampleParameters());
    const QString packet1 = "0164241005" "01" "010E0064"; // F114 = 10.0 s
    EXPECT_EQ(ask(bus, packet1), hex("01E403"));           // no header yet
    ask(bus, downloadHeader(2, 0, 0, 0));
    EXPECT_EQ(ask(bus, "0164241005" "02" "010E0064"), hex("01E403")); // packet 2 first
    EXPECT_EQ(ask(bus, "0164241006" "01" "010E0064"), hex("01E403")); // LL not 4 x n + 1
    // None of these refusals move the expected packet on: packet 1 is still accepted after them,
    // further down.
    EXPECT_EQ(ask(bus, "0164241009" "01" "010E0064"), hex("01E403")); // LL says two entries

    // F114 may not exceed 3000.0 s: the whole packet is refused, F115 stays as it was.
    EXPECT_EQ(ask(bus, "0164241009" "01" "010F0032" "010E7531"), hex("01E403"));
    EXPECT_EQ(bus.drive(1)->parameter("F115")->raw, 100);

    // Reserved, read-only and unknown parameters are skipped, the rest is written.
    EXPECT_EQ(ask(bus, "0164241011" "01" "01050001" "0627000D" "09630001" "010F0032"),
              hex("0164241011").append('\x01'));
    const CloneDownload &download = bus.drive(1)->cloneDownload();
    EXPECT_EQ(download.entriesApplied, 1);
    EXPECT_EQ(download.entriesSkipped, 3);
    EXPECT_EQ(bus.drive(1)->parameter("F115")->raw, 50);
    // F639 keeps 12: the entry aimed at it is among the skipped ones.
    EXPECT_EQ(bus.drive(1)->parameter("F639")->raw, 12);
    EXPECT_EQ(ask(bus, "0164241001" "03"), hex("01E403")); // only two were announced
}
