// The simulated drive on the network: Modbus TCP requests cut from a TCP stream, replies
// carrying the request's transaction id, broadcasts unanswered, broken headers ending the
// connection; and the same drives as raw RTU bytes behind a serial server.
#include "SimDriveServer.h"
#include "SimDriveTestData.h"
#include "modbus/FrameCodec.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace simdrive;

namespace {

TEST(MbapRequests, AreCutFromTheStreamWhateverItsChunks)
{
    const QByteArray two = QByteArray::fromHex("12340000000601031000000612350000000600062000000100");
    QByteArray pending;
    bool broken = true;
    std::vector<MbapRequest> got;
    for (char byte : two) {
        pending.append(byte);
        for (MbapRequest &r : takeMbapRequests(pending, &broken))
            got.push_back(r);
        ASSERT_FALSE(broken);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].transactionId, 0x1234);
    EXPECT_EQ(got[0].protocolData.toHex(), "010310000006");
    EXPECT_EQ(got[1].transactionId, 0x1235);
    EXPECT_EQ(got[1].protocolData.toHex(), "000620000001");
    EXPECT_EQ(pending.toHex(), "00") << "the start of a third header waits";

    for (const char *header : {"000100010006", "000100000001", "0001000000FF"}) {
        pending = QByteArray::fromHex(header) + QByteArray(300, '\1');
        EXPECT_TRUE(takeMbapRequests(pending, &broken).empty()) << header;
        EXPECT_TRUE(broken) << header;
        EXPECT_TRUE(pending.isEmpty());
    }
    EXPECT_EQ(frameMbapReply(0xBEEF, QByteArray::fromHex("010302000A")).toHex(), "beef00000005010302000a");
}

class Client
{
public:
    explicit Client(uint16_t port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd); }

    void send(const QByteArray &bytes) const { ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size()); }
    // What came back within `ms`; stops early once `count` bytes are there.
    QByteArray receive(qsizetype count, int ms = 1000, bool *closed = nullptr) const
    {
        QByteArray got;
        char chunk[512];
        pollfd wait{fd, POLLIN, 0};
        while (got.size() < count && poll(&wait, 1, ms) > 0) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            got.append(chunk, n);
        }
        return got;
    }

    int fd;
    bool connected = false;
};

class SimDriveServerTest : public ::testing::Test
{
protected:
    void start(SimDriveServer::Protocol protocol, LineMode mode = LineMode::Rtu)
    {
        SimDriveServer::Options options;
        options.protocol = protocol;
        options.mode = mode;
        options.realTime = false;
        server = std::make_unique<SimDriveServer>(SimDriveBus({1, 2}, sampleParameters()), options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        ASSERT_NE(server->port(), 0);
    }
    std::unique_ptr<SimDriveServer> server;
};

TEST_F(SimDriveServerTest, ModbusTcpAnswersEachTransactionAndLeavesBroadcastsUnanswered)
{
    start(SimDriveServer::Protocol::ModbusTcp);
    Client master(server->port());
    ASSERT_TRUE(master.connected);

    // Two requests in one segment: two replies, each with its own transaction id.
    master.send(QByteArray::fromHex("000700000006020310000006000800000006010301040001"));
    const QByteArray replies = master.receive(6 + 15 + 6 + 5);
    ASSERT_EQ(replies.size(), 6 + 15 + 6 + 5) << replies.toHex().toStdString();
    EXPECT_EQ(replies.left(9).toHex(), "00070000000f02030c");
    EXPECT_EQ(replies.mid(21, 11).toHex(), "000800000005010302017c") << "F104 of slave 1 is 380";

    // Broadcast: executed by every drive, answered by none; the same for a missing slave.
    master.send(QByteArray::fromHex("000900000006000620000001"));
    master.send(QByteArray::fromHex("000A00000006090310000006"));
    EXPECT_TRUE(master.receive(1, 300).isEmpty());
    EXPECT_EQ(server->withDrive(2, [](SimDrive &d) { return d.statusCode(); }), StatusForward);

    // A header no Modbus TCP master sends ends the connection.
    master.send(QByteArray::fromHex("000B00050006010310000006"));
    bool closed = false;
    EXPECT_TRUE(master.receive(1, 1000, &closed).isEmpty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(server->framesRejected(), 1);

    // The server goes on accepting, and drops its clients when told.
    Client next(server->port());
    ASSERT_TRUE(next.connected);
    next.send(QByteArray::fromHex("000100000006010310050001"));
    EXPECT_EQ(next.receive(11).left(9).toHex(), "000100000005010302");
    server->dropConnections();
    closed = false;
    next.receive(1, 1000, &closed);
    EXPECT_TRUE(closed);
}

TEST_F(SimDriveServerTest, SerialServerCarriesRtuFramesUnchangedAndBoundsItsConnections)
{
    start(SimDriveServer::Protocol::SerialBytes, LineMode::Rtu);
    Client master(server->port());
    ASSERT_TRUE(master.connected);
    const QByteArray body = QByteArray::fromHex("010310000006");
    master.send(body + FrameCodec::HexPairsToBytes(FrameCodec::Crc16OfBytes(body)));
    const QByteArray reply = master.receive(17);
    ASSERT_EQ(reply.size(), 17);
    EXPECT_EQ(reply.left(3).toHex(), "01030c");
    EXPECT_EQ(FrameCodec::Crc16OfBytes(reply.left(15)), QString::fromLatin1(reply.right(2).toHex().toUpper()));

    std::vector<std::unique_ptr<Client>> more;
    for (int i = 1; i < SimDriveServer::MaxConnections; ++i)
        more.push_back(std::make_unique<Client>(server->port()));
    master.send(body + FrameCodec::HexPairsToBytes(FrameCodec::Crc16OfBytes(body)));
    EXPECT_EQ(master.receive(17).size(), 17) << "the connections within the limit are served";
}

// Eight masters that hold a place without asking anything, or that trickle a byte now and
// then without ever completing a request, keep no good master out: they are dropped after
// their time-out, and a new master waiting for a place gets one.
TEST_F(SimDriveServerTest, IdleAndStalledConnectionsAreDroppedSoAGoodMasterGetsIn)
{
    const QByteArray request = QByteArray::fromHex("000100000006010310050001");
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickling" : "idle");
        SimDriveServer::Options options;
        options.protocol = SimDriveServer::Protocol::ModbusTcp;
        options.realTime = false;
        options.idleTimeoutMs = trickle ? 60000 : 600;
        options.stallTimeoutMs = trickle ? 600 : 60000;
        server = std::make_unique<SimDriveServer>(SimDriveBus({1}, sampleParameters()), options);
        ASSERT_TRUE(server->start());
        std::vector<std::unique_ptr<Client>> squatters;
        for (int i = 0; i < SimDriveServer::MaxConnections; ++i) {
            squatters.push_back(std::make_unique<Client>(server->port()));
            ASSERT_TRUE(squatters.back()->connected);
        }
        QElapsedTimer clock;
        clock.start();
        Client good(server->port());
        ASSERT_TRUE(good.connected);
        good.send(request);
        QByteArray reply;
        int sent = 0;
        while (reply.size() < 11 && clock.elapsed() < 4000) {
            // A byte of a request every 0.2 s: at that pace it would take 2.4 s to complete.
            if (trickle && clock.elapsed() > sent * 200) {
                for (auto &squatter : squatters)
                    ::send(squatter->fd, request.constData() + sent % request.size(), 1, MSG_NOSIGNAL);
                ++sent;
            }
            reply += good.receive(11 - reply.size(), 50);
        }
        EXPECT_EQ(reply.left(9).toHex(), "000100000005010302") << "after " << clock.elapsed() << " ms";
        EXPECT_LT(clock.elapsed(), 2000);
        bool closed = false;
        squatters.front()->receive(1, 100, &closed);
        EXPECT_TRUE(closed);
        // The good master stays as long as it asks.
        good.send(request);
        EXPECT_EQ(good.receive(11).left(9).toHex(), "000100000005010302");
    }
}

} // namespace
