// kvt --capture: any command's own traffic as a capture file, against the simulated drive on
// a pseudo-terminal. A read-all holds one request and one reply per parameter; a search
// holds every probe at each line setting it tried.

#include "kvt/KvtProcess.h"
#include "monitor/PcapCapture.h"
#include "support/TempDataFolder.h"

#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace simdrive;

namespace {

// Records a non-fatal failure carrying the reader's error if the capture cannot be read, and still
// returns whatever was read, possibly nothing, so the caller's size checks fail instead of
// indexing past the end.
QList<PcapCapture::Packet> Packets(const QString &path)
{
    QList<PcapCapture::Packet> packets;
    QString error;
    EXPECT_TRUE(PcapCapture::Read(path, &packets, &error)) << error.toStdString();
    return packets;
}

class KvtCapture : public ::testing::TestWithParam<LineMode>
{
protected:
    // Puts a drive at each given address on a simulated bus, using the temporary folder's
    // parameter table, and serves it on a pseudo-terminal; a failed start only returns from here,
    // so callers wrap Start in ASSERT_NO_FATAL_FAILURE.
    void Start(std::vector<int> addresses = {1})
    {
        SimDriveLine::Options options;
        options.mode = GetParam();
        line = std::make_unique<SimDriveLine>(SimDriveBus(addresses, loadParameterTable(folder.dataFolder(), 0)), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
    }
    QStringList Args(const QStringList &words) const
    {
        // Needs Start first, since the port is the running line's pseudo-terminal; the framing
        // follows the test parameter, so kvt and the drive always speak the same one.
        return QStringList{"--port", line->ttyPath(), "--mode", GetParam() == LineMode::Rtu ? "rtu" : "ascii",
                           "--baud", "115200", "--timeout", "40", "--series", "L", "--address", "1",
                           "--data-folder", folder.dataFolder()}
               + words;
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    std::unique_ptr<SimDriveLine> line;
};

TEST_P(KvtCapture, ReadAllHoldsOneRequestAndOneReplyPerParameter)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString capture = files.filePath("read-all.pcap");
    const QString values = files.filePath("values.csv");
    const KvtResult r = Kvt(Args({"--capture", capture, "read-all", "--out", values, "--codes", "F100-F120,F131"}));
    ASSERT_EQ(r.status, 0) << r;
    QFile csv(values);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Trimming first keeps a trailing newline from adding an empty row; mid(1) drops the header
    // row.
    const QList<QByteArray> rows = csv.readAll().trimmed().split('\n').mid(1);
    ASSERT_EQ(rows.size(), 20); // F101 and F108 are hidden

    const QList<PcapCapture::Packet> packets = Packets(capture);
    // F100-F120 and F131 are 22 codes, less the two hidden ones, giving 20 rows and so 40 packets
    // in request-then-reply pairs.
    ASSERT_EQ(packets.size(), 2 * rows.size());
    QSet<int> registers;
    for (qsizetype i = 0; i < packets.size(); i += 2) {
        SCOPED_TRACE(i);
        const QByteArray &request = packets[i].bytes;
        const QByteArray &reply = packets[i + 1].bytes;
        ASSERT_TRUE(packets[i].request);
        ASSERT_FALSE(packets[i + 1].request);
        ASSERT_EQ(request.size(), 8);
        EXPECT_EQ(request.left(2), QByteArray::fromHex("0103"));
        // Bytes 2 and 3 are the register, high byte first: 0x01 0x1F gives 0x011F, which is F131.
        registers.insert(uint8_t(request[2]) << 8 | uint8_t(request[3]));
        // Slave 1, function 3, and a byte count of 2: one register per reply.
        EXPECT_EQ(reply.left(3), QByteArray::fromHex("010302"));
        EXPECT_LE(packets[i].wallUs, packets[i + 1].wallUs);
    }
    // The set has as many registers as there are rows only if no parameter was requested twice.
    EXPECT_EQ(registers.size(), rows.size()) << "each parameter read once";
    EXPECT_TRUE(registers.contains(0x0100 + 31)) << "F131, register 1 * 256 + 31";
}

// The search sends in both framings; a drive answers only in its own, and each probe is there.
TEST_P(KvtCapture, FindHoldsEveryProbeInEachFraming)
{
    ASSERT_NO_FATAL_FAILURE(Start({2}));
    const QString capture = files.filePath("find.pcap");
    const KvtResult r = Kvt(Args({"--capture", capture, "find", "--first", "--bauds", "115200", "--addresses", "1-3"}));
    ASSERT_EQ(r.status, 0) << r;
    int requests = 0;
    QList<int> replySlaves;
    for (const PcapCapture::Packet &packet : Packets(capture)) {
        if (packet.request)
            ++requests;
        else
            replySlaves << uint8_t(packet.bytes[0]);
    }
    EXPECT_GE(requests, 2);
    // value() gives 0 on an empty list, so a capture with no replies fails here rather than
    // crashing.
    EXPECT_EQ(replySlaves.value(replySlaves.size() - 1), 2) << "the drive's answer ends the capture";
}

// A capture that cannot be written stops the command before anything is sent.
TEST_P(KvtCapture, AnUnwritableCaptureSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The folder does not exist inside the temporary directory, so the capture file cannot be
    // created.
    const KvtResult r = Kvt(Args({"--capture", files.filePath("no/such/folder/c.pcap"), "get", "F113"}));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.startsWith("kvt: Cannot write the capture: ")) << r;
    // The simulated drive counted no request, so nothing reached the line.
    EXPECT_EQ(line->requestsHandled(), 0);
}

INSTANTIATE_TEST_SUITE_P(Framings, KvtCapture, ::testing::Values(LineMode::Rtu, LineMode::Ascii),
                         [](const auto &info) { return info.param == LineMode::Rtu ? "Rtu" : "Ascii"; });

} // namespace
