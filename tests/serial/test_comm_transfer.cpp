// Data through the serial component over a real pseudo-terminal: reception, sending,
// the send-empty notice, closing and destruction while the threads are busy.
#include "serial/Comm.h"
#include "serial/CommNotice.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

// Collects every OnReceiveData call of a component.
struct ReceivedBlocks
{
    explicit ReceivedBlocks(TComm &comm)
    {
        comm.OnReceiveData = [this](TComm *, const uint8_t *buffer, uint16_t length) {
            blocks.emplace_back(reinterpret_cast<const char *>(buffer), length);
            total += length;
        };
    }
    bool waitFor(qsizetype count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return total >= count; }, timeoutMs);
    }
    QByteArray all() const
    {
        QByteArray joined;
        for (const QByteArray &block : blocks)
            joined += block;
        return joined;
    }
    std::vector<QByteArray> blocks;
    qsizetype total = 0;
};

class CommTransfer : public ::testing::Test
{
protected:
    void open()
    {
        comm.setCommName(pty.slavePath);
        comm.OpenPort();
        ASSERT_TRUE(comm.PortOpen()) << qPrintable(comm.PortOpenError() + " " + comm.PortOpenErrorReason());
    }

    PtyPair pty;
    TComm comm;
};

// Counts the received-data notices the port's reader posts to the component.
class ReceivedNoticeCounter : public QObject
{
public:
    explicit ReceivedNoticeCounter(TComm &comm)
    {
        // The component's one child is the object its threads post their notices to.
        for (QObject *child : comm.children())
            child->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == TCommNotice::EventType()
            && static_cast<TCommNotice *>(event)->kind == TCommNotice::Kind::ReceivedData)
            ++notices;
        return false;
    }
    int notices = 0;
};

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST_F(CommTransfer, EachByteIsOneEventInReadOrder)
{
    ReceivedBlocks received(comm);
    open();
    const QByteArray reply = QByteArray::fromHex("0103020001790A84");
    pty.send(reply);
    ASSERT_TRUE(received.waitFor(reply.size()));
    ASSERT_EQ(received.blocks.size(), size_t(reply.size()));
    EXPECT_EQ(received.all(), reply);

    const QByteArray block = TestPattern(4096);
    pty.send(block);
    ASSERT_TRUE(received.waitFor(reply.size() + block.size()));
    EXPECT_EQ(received.blocks.size(), size_t(reply.size() + block.size()));
    EXPECT_EQ(received.all(), reply + block);
}

TEST_F(CommTransfer, BurstsTravelInFewNoticesButStillOneByteAnEventInReadOrder)
{
    ReceivedNoticeCounter counter(comm);
    ReceivedBlocks received(comm);
    open();

    // Writes of uneven sizes back to back, as a flooded line delivers them.
    std::mt19937 random(7);
    const QByteArray stream = TestPattern(64 * 1024, 5);
    for (qsizetype done = 0; done < stream.size();) {
        const qsizetype size = std::min<qsizetype>(std::uniform_int_distribution<int>(1, 3000)(random),
                                                   stream.size() - done);
        pty.send(stream.mid(done, size));
        done += size;
    }
    ASSERT_TRUE(received.waitFor(stream.size()));
    EXPECT_EQ(received.all(), stream);
    EXPECT_EQ(received.blocks.size(), size_t(stream.size())) << "each read of one byte is its own event";
    EXPECT_LT(counter.notices, stream.size() / 16) << "the reader posts a notice for each byte";

    // A lone byte on a quiet line is not held back waiting for company.
    for (const char byte : QByteArray("xyz")) {
        const qsizetype before = received.total;
        pty.send(QByteArray(1, byte));
        ASSERT_TRUE(received.waitFor(before + 1, 2000));
        EXPECT_EQ(received.blocks.back(), QByteArray(1, byte));
        QTest::qWait(20);
    }
}

TEST_F(CommTransfer, LargerInputLenDeliversSeveralBytesPerEventInOrder)
{
    comm.setInputLen(64);
    ReceivedBlocks received(comm);
    open();
    const QByteArray block = TestPattern(4096, 3);
    pty.send(block);
    ASSERT_TRUE(received.waitFor(block.size()));
    EXPECT_EQ(received.all(), block);
    EXPECT_LT(received.blocks.size(), size_t(block.size()));
    for (const QByteArray &piece : received.blocks)
        EXPECT_LE(piece.size(), 64);
}

TEST_F(CommTransfer, ReadIntervalJoinsBytesThatFollowQuicklyAndAppliesWhileOpen)
{
    comm.setInputLen(16);
    comm.setReadIntervalTimeout(1000);
    ReceivedBlocks received(comm);
    open();
    pty.send("ab");
    QTest::qWait(100);
    pty.send("cd");
    ASSERT_TRUE(received.waitFor(4));
    ASSERT_EQ(received.blocks.size(), 1u);
    EXPECT_EQ(received.blocks[0], "abcd");

    comm.setReadIntervalTimeout(0);           // each read now completes with what is there
    pty.send("ef");
    QTest::qWait(300);
    pty.send("gh");
    ASSERT_TRUE(received.waitFor(8));
    ASSERT_EQ(received.blocks.size(), 3u);
    EXPECT_EQ(received.blocks[1], "ef");
    EXPECT_EQ(received.blocks[2], "gh");
}

TEST_F(CommTransfer, WrittenBlocksArriveWholeAndNotInterleaved)
{
    open();
    QByteArray expected;
    for (int i = 1; i <= 300; ++i) {
        const QByteArray block = TestPattern(i, i);
        expected += block;
        ASSERT_TRUE(comm.WriteData(block.constData(), size_t(block.size())));
    }
    EXPECT_EQ(pty.receive(expected.size()), expected);

    // A block larger than the line takes at once: what follows it waits for its end, whether
    // written by the caller or the writer.
    expected = TestPattern(512 * 1024, 3);
    ASSERT_TRUE(comm.WriteData(expected.constData(), size_t(expected.size())));
    for (int i = 1; i <= 20; ++i) {
        const QByteArray block = TestPattern(i, i);
        expected += block;
        ASSERT_TRUE(comm.WriteData(block.constData(), size_t(block.size())));
    }
    EXPECT_EQ(pty.receive(expected.size()), expected);

    comm.setOutput(QStringLiteral(":010300"));
    EXPECT_EQ(comm.Output(), QStringLiteral(":010300"));
    EXPECT_EQ(pty.receive(100, 300), QByteArray(":010300")); // no terminator added
}

TEST_F(CommTransfer, WriteDataRefusesEmptyBlocksAndAClosedPort)
{
    const char byte = 0x55;
    EXPECT_FALSE(comm.WriteData(&byte, 1));
    open();
    EXPECT_FALSE(comm.WriteData(&byte, 0));
    comm.ClosePort();
    EXPECT_FALSE(comm.WriteData(&byte, 1));
    EXPECT_TRUE(pty.receive(1, 200).isEmpty());
}

TEST_F(CommTransfer, SendDataEmptyComesAtOpenAndAfterEachBurst)
{
    int notices = 0;
    comm.OnSendDataEmpty = [&](TComm *sender) {
        EXPECT_EQ(sender, &comm);
        ++notices;
    };
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices == 1; }, 5000));
    EXPECT_TRUE(comm.SendDataEmpty());

    // One notice a burst. Two writes in a row may or may not make one burst, depending on
    // whether the writer drained the first before the second came, so each burst is one write.
    const QByteArray frame = TestPattern(200);
    for (int burst = 1; burst <= 2; ++burst) {
        comm.WriteData(frame.constData(), size_t(frame.size()));
        EXPECT_EQ(pty.receive(200).size(), 200);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices == 1 + burst; }, 5000)) << "burst " << burst;
        EXPECT_TRUE(comm.SendDataEmpty());
    }
    QTest::qWait(50);
    EXPECT_EQ(notices, 3);
}

TEST_F(CommTransfer, ClosingWithAReadPendingIsQuickAndRaisesNoHangup)
{
    int hangups = 0;
    comm.OnRequestHangup = [&](TComm *) { ++hangups; };
    ReceivedBlocks received(comm);
    open();
    QTest::qWait(50);

    QElapsedTimer clock;
    clock.start();
    comm.ClosePort();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(comm.PortOpen());

    // The same port opens again and carries data.
    open();
    pty.send("x");
    ASSERT_TRUE(received.waitFor(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(hangups, 0);
}

TEST_F(CommTransfer, FarEndClosedIsReportedAtOnceWithoutBusyWaiting)
{
    int hangups = 0;
    comm.OnRequestHangup = [&](TComm *) { ++hangups; };
    ReceivedBlocks received(comm);
    open();
    pty.send("z");
    ASSERT_TRUE(received.waitFor(1));

    pty.closeMaster();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hangups > 0; }, 5000)) << "a hung-up line goes unnoticed";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(comm.HangupReason(), "the device hung up (unplugged, or its other end closed)");
    const double before = ProcessCpuSeconds();
    QTest::qWait(500);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.15) << "a port thread keeps running on a hung-up line";

    // The writer meets the hang-up too, ends, and from then on refuses blocks.
    const char byte = 1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !comm.WriteData(&byte, 1); }, 5000));
    EXPECT_TRUE(comm.PortOpen());             // open until closed, like after any thread failure
    comm.ClosePort();
}

TEST(CommLifetime, DestroyingAnOpenComponentStopsItsThreads)
{
    PtyPair pty;
    int received = 0;
    {
        TComm comm;
        comm.setCommName(pty.slavePath);
        comm.OnReceiveData = [&](TComm *, const uint8_t *, uint16_t) { ++received; };
        comm.OpenPort();
        ASSERT_TRUE(comm.PortOpen());
        const QByteArray block = TestPattern(3000);
        comm.WriteData(block.constData(), size_t(block.size()));
        pty.send(TestPattern(2000));          // notices pile up, nobody handles them yet
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Notices posted to the destroyed component are dropped without reaching it.
    const int beforePumping = received;
    QCoreApplication::processEvents();
    EXPECT_EQ(received, beforePumping);
}
