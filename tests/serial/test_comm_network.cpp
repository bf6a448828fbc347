// The port component on a gateway: port names, bytes both ways over the connection, a
// connection the other end drops, and an attempt given up. (Refused and silent gateways are
// tried from the window, in test_gateway_window.)
#include "serial/Comm.h"
#include "serial/PortName.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Transport = TPortAddress::Transport;

// Each accepted name is checked for transport, host, port and an empty error. The table shows that
// a tcp name with no port gets 502, that brackets are stripped from IPv6 hosts, that surrounding
// spaces and an upper-case scheme are accepted, and that 65535 is kept as a port.
TEST(PortName, NamesOfGatewaysAndDevices)
{
    const struct
    {
        const char *text;
        Transport transport;
        const char *host;
        int port;
    } good[] = {
        {"COM3", Transport::SerialDevice, "", 0},
        {"/dev/ttyUSB0", Transport::SerialDevice, "", 0},
        {"tcp://192.0.2.7", Transport::ModbusTcp, "192.0.2.7", 502},
        {"TCP://gateway-1.plant:1502", Transport::ModbusTcp, "gateway-1.plant", 1502},
        {" tcp://[::1]:5020 ", Transport::ModbusTcp, "::1", 5020},
        {"tcp://[fe80::1]", Transport::ModbusTcp, "fe80::1", 502},
        {"serial+tcp://127.0.0.1:4001", Transport::SerialOverTcp, "127.0.0.1", 4001},
        {"serial+tcp://localhost:65535", Transport::SerialOverTcp, "localhost", 65535},
    };
    for (const auto &c : good) {
        const TPortAddress address = ParsePortName(QString::fromLatin1(c.text));
        // The name is streamed after each expectation, so a failure points at the row that broke.
        EXPECT_EQ(address.transport, c.transport) << c.text;
        EXPECT_EQ(address.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_TRUE(address.error.isEmpty()) << c.text << ": " << address.error.toStdString();
    }

    // Rejected names: an empty host, serial+tcp without a port (unlike tcp, it gets no default),
    // ports 0 and 65536 just outside 1..65535, trailing letters, an empty port, a space in the
    // host, a path, an unclosed bracket, and a port beyond any int.
    const char *bad[] = {"tcp://", "tcp://:502", "serial+tcp://10.1.1.1", "tcp://host:0", "tcp://host:65536",
                         "tcp://host:12x", "tcp://host:", "tcp://ho st", "tcp://host/path", "tcp://[::1",
                         "serial+tcp://host:99999999999"};
    for (const char *text : bad) {
        const TPortAddress address = ParsePortName(QString::fromLatin1(text));
        // A rejected name still reads as a network address; only its error text marks the failure.
        EXPECT_TRUE(address.IsNetwork()) << text;
        EXPECT_FALSE(address.error.isEmpty()) << text;
    }
    // A 254-character host is refused, although every character in it is allowed on its own.
    EXPECT_FALSE(ParsePortName(QStringLiteral("tcp://") + QString(254, u'a')).error.isEmpty());
}

// A listening socket on the loopback address.
class LocalListener
{
public:
    // Port 0 (sin_port stays zero) lets the kernel choose a free port, and getsockname reads it
    // back, so parallel runs never share a fixed port.
    LocalListener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // The peer is closed only when one was accepted; a test that closes it itself sets peer to -1
    // first, so it is not closed twice.
    ~LocalListener()
    {
        if (peer >= 0)
            close(peer);
        close(fd);
    }
    // Waits up to ms for a pending connection before accepting; returns false on timeout or when
    // accept fails.
    bool acceptPeer(int ms = 3000)
    {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, ms) <= 0)
            return false;
        peer = accept(fd, nullptr, nullptr);
        return peer >= 0;
    }
    // Reads until count bytes arrive, the peer closes, a read fails, or ms passes with nothing
    // new. The wait restarts for each chunk. The result can be short, or longer than count,
    // because each read takes up to 512 bytes.
    QByteArray receive(qsizetype count, int ms = 2000) const
    {
        QByteArray got;
        char chunk[512];
        pollfd wait{peer, POLLIN, 0};
        while (got.size() < count && poll(&wait, 1, ms) > 0) {
            const ssize_t n = read(peer, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, n);
        }
        return got;
    }
    QString name(const char *scheme) const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port); }

    int fd = -1;
    // The accepted connection, or -1 when there is none or the test has closed it.
    int peer = -1;
    uint16_t port = 0;
};

class CommOnNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The callbacks only count or collect, so tests can poll these fields while waiting.
        comm.OnOpenFinished = [this](TComm *) { ++openFinished; };
        comm.OnRequestHangup = [this](TComm *) { ++hangups; };
        comm.OnReceiveData = [this](TComm *, const uint8_t *buffer, uint16_t length) {
            received.append(reinterpret_cast<const char *>(buffer), length);
        };
    }

    TComm comm;
    int openFinished = 0;
    int hangups = 0;
    QByteArray received;
};

TEST_F(CommOnNetwork, BytesGoBothWaysAndADroppedConnectionIsNoticedAtOnce)
{
    LocalListener gateway;
    comm.setCommName(gateway.name("serial+tcp"));
    // OpenPort returns before the connection stands: Connecting is true, PortOpen is false and
    // there is no error yet. The result comes later through OnOpenFinished, so the test waits up
    // to 3 s for it.
    comm.OpenPort();
    EXPECT_TRUE(comm.Connecting());
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.PortOpenError().isEmpty());
    ASSERT_TRUE(kvtest::WaitUntil([&] { return openFinished == 1; }, 3000));
    ASSERT_TRUE(comm.PortOpen()) << comm.PortOpenErrorReason().toStdString();
    EXPECT_FALSE(comm.Connecting());
    EXPECT_TRUE(comm.IsNetwork());
    // The connect has already completed against the listen backlog, so accepting only now is
    // enough.
    ASSERT_TRUE(gateway.acceptPeer());

    const QByteArray request(":010310000006E6\r\n");
    EXPECT_TRUE(comm.WriteData(request.constData(), size_t(request.size())));
    EXPECT_EQ(gateway.receive(request.size()), request);
    // Byte i is i*7 modulo 256, so byte 0 is zero and byte 37 wraps to 3. The reply carries every
    // kind of byte value.
    QByteArray reply(300, '\0');
    for (int i = 0; i < reply.size(); ++i)
        reply[i] = char(i * 7);
    ASSERT_EQ(write(gateway.peer, reply.constData(), size_t(reply.size())), reply.size());
    ASSERT_TRUE(kvtest::WaitUntil([&] { return received.size() == reply.size(); }, 2000));
    EXPECT_EQ(received, reply);

    // The clock starts right before the close, so the check below measures the time from the drop
    // to the hang-up notice.
    QElapsedTimer clock;
    clock.start();
    close(gateway.peer);
    // Cleared so the listener's destructor does not close the descriptor a second time.
    gateway.peer = -1;
    ASSERT_TRUE(kvtest::WaitUntil([&] { return hangups > 0; }, 2000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(comm.HangupReason(), "the gateway closed the connection");
    // Writing to the dead connection ends as a refusal, not as a signal that ends the program.
    comm.WriteData("x", 1);
    // Gives any outcome of the write time to arrive before the port is closed.
    QTest::qWait(50);
    comm.ClosePort();
    EXPECT_FALSE(comm.PortOpen());
}

TEST_F(CommOnNetwork, ClosingWhileConnectingCancelsAndALateOutcomeIsIgnored)
{
    LocalListener gateway;
    comm.setCommName(gateway.name("tcp"));
    comm.OpenPort();
    comm.ClosePort();                 // the connection may stand already: it is let go
    // Closing clears Connecting at once. The 200 ms wait gives a connection that already succeeded
    // time to report, and openFinished staying 0 shows that its outcome was dropped.
    EXPECT_FALSE(comm.Connecting());
    QTest::qWait(200);
    EXPECT_EQ(openFinished, 0);
    EXPECT_FALSE(comm.PortOpen());

    // A serial+tcp name without a port fails inside OpenPort itself: Connecting stays false, and
    // the reason shows the form that is expected.
    comm.setCommName(QStringLiteral("serial+tcp://127.0.0.1"));
    comm.OpenPort();
    EXPECT_FALSE(comm.Connecting());
    EXPECT_EQ(comm.PortOpenError(), "Cannot connect");
    EXPECT_TRUE(comm.PortOpenErrorReason().contains("serial+tcp://HOST:PORT"));
}

} // namespace
