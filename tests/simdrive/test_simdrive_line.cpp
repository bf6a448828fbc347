/*
 * Runs the simulator's line layer over real pseudo-terminals. SimDriveLine starts on a new pty, a
 * TtyClient opens the tty it names as the master, and framed requests and replies go through it.
 * Replies are unframed and checked, together with the line's counters, trace output and timing at
 * a simulated baud rate. withDrive reaches a drive while the line runs. Two tests start the built
 * program with QProcess instead, to check its handling of --device and its option checks.
 */
#include "modbus/ModbusFraming.h"
#include "SimDriveLine.h"
#include "SimDriveTestData.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace simdrive;
using namespace std::chrono_literals;

namespace {

// The master's end of the line: the tty the simulator names.
class TtyClient
{
public:
    // Opens without making the tty the controlling terminal and without blocking. Raw mode passes
    // every byte, including CR, LF and control bytes, unchanged. On failure m_fd stays negative,
    // which isOpen reports.
    explicit TtyClient(const QString &path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (m_fd >= 0) {
            termios tio{};
            tcgetattr(m_fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~TtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    // Sends a frame and collects what comes back until `expected` bytes or the time-out.
    QByteArray transact(const QByteArray &frame, int expected, std::chrono::milliseconds timeout = 2000ms)
    {
        // A short write returns a marker text instead of a reply, which fails any size or content
        // check. An empty frame writes nothing and only reads.
        if (::write(m_fd, frame.constData(), size_t(frame.size())) != frame.size())
            return "write failed";
        QByteArray reply;
        // The deadline is fixed once, so the total wait is bounded by timeout however many reads
        // it takes.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (reply.size() < expected) {
            // The remaining time is recomputed each pass. The loop ends at the deadline or on a
            // poll time-out or error, returning what was collected so far.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd fd{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0)
                break;
            char buffer[256];
            // The descriptor is non-blocking; a read of zero or less adds nothing and the loop
            // polls again.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                reply.append(buffer, int(n));
        }
        return reply;
    }

private:
    int m_fd;
};

// A baud of 0 is the default, as the unpaced tests pass it; all other options keep their defaults.
SimDriveLine::Options lineOptions(LineMode mode, int baud = 0, std::function<void(const QString &)> trace = {})
{
    SimDriveLine::Options options;
    options.mode = mode;
    options.baud = baud;
    options.trace = std::move(trace);
    return options;
}

// The protocol data of one reply frame; empty when the checksum is wrong.
QByteArray unframe(LineMode mode, const QByteArray &frame)
{
    // RTU replies are decoded with the shared Modbus framing as replies, and the protocol data is
    // kept only for a whole frame.
    if (mode == LineMode::Rtu) {
        const ModbusFraming::Decoded decoded =
            ModbusFraming::Decode(ModbusFraming::Framing::Rtu, ModbusFraming::Direction::Reply, frame, true);
        return decoded.status == ModbusFraming::Decoded::Status::Frame ? decoded.pdu : QByteArray();
    }
    // ASCII reuses the request assembler, which checks the LRC; only exactly one frame counts.
    RequestAssembler ascii(LineMode::Ascii, 5ms);
    const auto frames = ascii.feed(frame, std::chrono::steady_clock::now());
    return frames.size() == 1 ? frames[0] : QByteArray();
}

} // namespace

TEST(SimDriveLine, AnswersOverAPseudoTerminalInBothModes)
{
    for (LineMode mode : {LineMode::Rtu, LineMode::Ascii}) {
        // Each mode gets its own line with drives 1 and 2.
        SimDriveLine line(SimDriveBus({1, 2}, sampleParameters()), lineOptions(mode));
        QString error;
        ASSERT_TRUE(line.startOnPseudoTerminal(&error)) << error.toStdString();
        EXPECT_TRUE(line.ttyPath().startsWith("/dev/pts/"));
        TtyClient client(line.ttyPath());
        ASSERT_TRUE(client.isOpen());

        // A normal reply to a status read: 17 bytes in RTU, 35 characters in ASCII.
        const int replySize = mode == LineMode::Rtu ? 17 : 35;
        const QByteArray reply = client.transact(frameReply(mode, hex("020310000006")), replySize);
        ASSERT_EQ(reply.size(), replySize);
        EXPECT_EQ(unframe(mode, reply).left(3), hex("02030C"));

        // State changed from the test shows in the next reply.
        line.withDrive(2, [](SimDrive &d) { d.injectFault(StatusOvervoltage); });
        // One register: 5 data bytes, so 7 bytes in RTU and 15 characters in ASCII.
        const QByteArray faulted = client.transact(frameReply(mode, hex("020310050001")), mode == LineMode::Rtu ? 7 : 15);
        EXPECT_EQ(unframe(mode, faulted), hex("0203026405")); // speed scale 100, status OE
        // Both requests on this line were answered.
        EXPECT_EQ(line.requestsHandled(), 2);
        // Address 7 is not on this bus.
        EXPECT_THROW(line.withDrive(7, [](SimDrive &) {}), std::out_of_range);
    }
}

TEST(SimDriveLine, BroadcastAndBadFramesStaySilentAndAreCounted)
{
    SimDriveLine line(SimDriveBus({1}, sampleParameters()), lineOptions(LineMode::Rtu));
    ASSERT_TRUE(line.startOnPseudoTerminal());
    TtyClient client(line.ttyPath());
    EXPECT_TRUE(client.transact(hex("000620000001421B"), 1, 200ms).isEmpty());
    // The CRC ends in 09 where the correct value ends in 08, so this frame is only counted as
    // rejected.
    EXPECT_TRUE(client.transact(hex("010310000006C109"), 1, 200ms).isEmpty());
    EXPECT_EQ(line.framesRejected(), 1);
    EXPECT_EQ(line.withDrive(1, [](SimDrive &d) { return d.statusCode(); }), StatusForward);
}

TEST(SimDriveLine, ServesAgainAfterTheMasterClosedAndReopenedThePort)
{
    SimDriveLine line(SimDriveBus({1}), lineOptions(LineMode::Ascii));
    ASSERT_TRUE(line.startOnPseudoTerminal());
    {
        // The first client closes its descriptor at the end of this scope.
        TtyClient first(line.ttyPath());
        EXPECT_EQ(first.transact(":010620000001D8\r\n", 17), QByteArray(":010620000001D8\r\n"));
    }
    // Pauses after the close before the port is opened a second time.
    std::this_thread::sleep_for(50ms);
    TtyClient second(line.ttyPath());
    EXPECT_EQ(second.transact(":010620000004D5\r\n", 17), QByteArray(":010620000004D5\r\n"));
}

TEST(SimDriveLine, SimulatedBaudRateDelaysTheReplyByTheLineTime)
{
    QStringList traced;
    std::mutex tracedMutex;
    // The trace text is collected under a mutex; the test reads it under the same lock after stop.
    SimDriveLine line(SimDriveBus({1}), lineOptions(LineMode::Rtu, 1200, [&](const QString &text) {
                          std::lock_guard lock(tracedMutex);
                          traced << text;
                      }));
    ASSERT_TRUE(line.startOnPseudoTerminal());
    TtyClient client(line.ttyPath());
    const auto start = std::chrono::steady_clock::now();
    const QByteArray reply = client.transact(hex("010310000006C108"), 17);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.size(), 17);
    // 8 request bytes and 17 reply bytes of 10 bits at 1200 baud: 208 ms.
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 1000ms);
    // After stop the line no longer runs.
    line.stop();
    EXPECT_FALSE(line.isRunning());
    std::lock_guard lock(tracedMutex);
    // One received and one sent line for the single exchange.
    ASSERT_EQ(traced.size(), 2);
    EXPECT_EQ(traced[0], "rx 01 03 10 00 00 06 C1 08");
    EXPECT_TRUE(traced[1].startsWith("tx 01 03 0C"));
}

// With a turnaround and 11-bit characters the reply starts once the request would have come
// in and the drive has taken its turnaround, and its characters come one at a time.
TEST(SimDriveLine, PacedRepliesComeCharacterByCharacterAfterTheTurnaround)
{
    SimDriveLine::Options options = lineOptions(LineMode::Rtu, 1200, {});
    // At 1200 baud an 11-bit character takes 9.17 ms, so the 8-character request takes 73 ms.
    options.bitsPerCharacter = 11;
    options.turnaround = 50ms;
    SimDriveLine line(SimDriveBus({1}), options);
    ASSERT_TRUE(line.startOnPseudoTerminal());
    TtyClient client(line.ttyPath());
    const auto start = std::chrono::steady_clock::now();
    // Expecting 1 byte makes transact return as soon as the first reply byte arrives.
    ASSERT_EQ(client.transact(hex("010310000006C108"), 1).size(), 1);
    const auto firstByte = std::chrono::steady_clock::now() - start;
    // An empty frame sends nothing and reads the remaining 16 bytes.
    const QByteArray rest = client.transact(QByteArray(), 16);
    const auto lastByte = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rest.size(), 16);
    // 8 request characters (73 ms), the turnaround, then one character of 9.2 ms.
    EXPECT_GE(firstByte, 73ms + 50ms + 9ms);
    EXPECT_LT(firstByte, 73ms + 50ms + 200ms);
    // All 17 reply characters, one at a time, after the request time and the turnaround.
    EXPECT_GE(lastByte, 73ms + 50ms + 17 * 9ms);
    EXPECT_LT(lastByte, 73ms + 50ms + 17 * 9ms + 300ms);
    EXPECT_EQ(line.repliesSent(), 1);
    // Counts the request and reply characters: 8 + 17.
    EXPECT_EQ(line.charactersOfAnsweredRequests(), 8 + 17);
}

// The program serving a pseudo-terminal that someone else made (--device): a pty has no
// 7-bit framing, so ASCII runs on 8 data bits there, and the program says so.
TEST(SimDriveLine, AsciiOnAPseudoTerminalDeviceFallsBackToEightDataBits)
{
    // The test owns both ends of this pty and gives the program only its slave path.
    PtyPair pty;
    QProcess program;
    program.start(QStringLiteral(KV_BIN_DIR "/korvan-veltaro-simdrive"),
                  {QStringLiteral("--device"), pty.slavePath, QStringLiteral("--mode"), QStringLiteral("ascii"),
                   QStringLiteral("--addresses"), QStringLiteral("1")});
    QByteArray out;
    // Polls output in 100 ms steps, up to 100 times, until the ready message appears; it stops
    // early if the program has exited.
    for (int waited = 0; !out.contains("answer Modbus ASCII") && waited < 100; ++waited) {
        if (!program.waitForReadyRead(100) && program.state() == QProcess::NotRunning)
            break;
        out += program.readAllStandardOutput();
    }
    const QByteArray err = program.readAllStandardError();
    ASSERT_TRUE(out.contains("answer Modbus ASCII")) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(pty.slavePath.toLocal8Bit() + " is a pseudo-terminal")) << err.toStdString();
    EXPECT_TRUE(err.contains("8 data bits")) << err.toStdString();

    // Reads the settings the program left on the slave: 8 data bits and no parity.
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);

    // An ASCII status read of six registers, whose reply is 35 characters.
    pty.send(":010310000006E6\r\n");
    const QByteArray reply = pty.receive(35, 3000);
    EXPECT_TRUE(reply.startsWith(":01030C")) << reply.toStdString();

    program.terminate();
    program.waitForFinished(5000);
}

// The fault modes: a late reply on every N-th request, a second copy of a reply, a reply
// never sent. Requests that get a reply are counted from 1.
TEST(SimDriveLine, FaultModesAnswerLateTwiceOrNotAtAllOnTheirRequests)
{
    // A status read of six registers from slave 1 with a correct CRC.
    const QByteArray request = hex("010310000006C108");
    // Returns the reply and how long the exchange took.
    const auto timed = [](TtyClient &client, const QByteArray &frame, int expected, std::chrono::milliseconds wait) {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray reply = client.transact(frame, expected, wait);
        return std::make_pair(reply, std::chrono::steady_clock::now() - start);
    };

    SimDriveLine::Options late = lineOptions(LineMode::Rtu);
    // Every second reply is held back by 150 ms, so the first comes quickly and the second late.
    late.late = 150ms;
    late.lateEvery = 2;
    SimDriveLine lateLine(SimDriveBus({1}), late);
    ASSERT_TRUE(lateLine.startOnPseudoTerminal());
    TtyClient lateClient(lateLine.ttyPath());
    const auto [first, firstTook] = timed(lateClient, request, 17, 2000ms);
    EXPECT_EQ(first.size(), 17);
    EXPECT_LT(firstTook, 120ms);
    const auto [second, secondTook] = timed(lateClient, request, 17, 2000ms);
    EXPECT_EQ(second.size(), 17);
    EXPECT_GE(secondTook, 150ms) << "every second reply comes late";

    SimDriveLine::Options twice = lineOptions(LineMode::Rtu);
    // Each reply is sent again 60 ms later, and every third reply is not sent at all.
    twice.twice = 60ms;
    twice.dropEvery = 3;
    SimDriveLine twiceLine(SimDriveBus({1}), twice);
    ASSERT_TRUE(twiceLine.startOnPseudoTerminal());
    TtyClient twiceClient(twiceLine.ttyPath());
    for (int reply = 1; reply <= 3; ++reply) {
        SCOPED_TRACE(reply);
        const auto [copy, took] = timed(twiceClient, request, 17, 300ms);
        if (reply == 3) {
            EXPECT_TRUE(copy.isEmpty()) << "the third reply is dropped";
            continue;
        }
        ASSERT_EQ(copy.size(), 17);
        // The empty frame only waits for the second copy.
        const auto [again, againTook] = timed(twiceClient, QByteArray(), 17, 1000ms);
        EXPECT_EQ(again, copy) << "the same reply once more";
        // The copies are at least 60 ms apart, measured across both waits.
        EXPECT_GE(took + againTook, 60ms);
    }
}

// On an unpaced pseudo-terminal the drive answers only once the request would be whole at
// the baud rate the master set on its end, as a drive on a real line does.
TEST(SimDriveLine, UnpacedLineAnswersOnlyAfterTheRequestsTimeAtTheMastersBaudRate)
{
    SimDriveLine line(SimDriveBus({1}), lineOptions(LineMode::Rtu));
    ASSERT_TRUE(line.startOnPseudoTerminal());
    // Sets 1200 baud on the master's end and closes it again; the line then times requests by that
    // speed.
    const int fd = ::open(line.ttyPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    tcgetattr(fd, &tio);
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);
    tcsetattr(fd, TCSANOW, &tio);
    ::close(fd);
    TtyClient client(line.ttyPath());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.transact(hex("010310000006C108"), 17).size(), 17);
    // 8 characters of 10 bits at 1200 baud.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 66ms);
}

TEST(SimDriveLine, FaultModeOptionsAreCheckedAndNamedInTheHelp)
{
    // Runs the built program and returns its exit code with stdout and stderr combined.
    const auto run = [](const QStringList &arguments) {
        QProcess program;
        program.start(QStringLiteral(KV_BIN_DIR "/korvan-veltaro-simdrive"), arguments);
        program.waitForFinished(10000);
        return std::make_pair(program.exitCode(), QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError()));
    };
    const auto [helpStatus, help] = run({QStringLiteral("--help")});
    EXPECT_EQ(helpStatus, 0);
    // The help text names each fault-mode option with its argument form.
    for (const char *option : {"--late <ms[:n]>", "--twice <ms[:n]>", "--drop <n>"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    // Refused in turn: a non-number, a count of 0, a negative delay, a drop count of 0, and a
    // fault mode combined with --tcp.
    for (const QStringList &wrong : {QStringList{"--late", "soon"}, QStringList{"--late", "330:0"},
                                     QStringList{"--twice=-5"}, QStringList{"--drop", "0"},
                                     QStringList{"--late", "330:3", "--tcp", "15020"}}) {
        const auto [status, text] = run(wrong);
        EXPECT_EQ(status, 1) << wrong.join(' ').toStdString();
        // section cuts "--twice=-5" at '=' so that the message only has to name "--twice".
        EXPECT_TRUE(text.contains(wrong[0].section(u'=', 0, 0))) << text.toStdString();
    }
}
