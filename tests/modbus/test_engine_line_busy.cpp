// A line that never falls quiet: bytes that answer no request hold the line, so nothing is
// sent. The engine says so once they have kept coming for a while, and says it no more once
// the line is quiet again and the waiting request goes out.
#include "modbus/LineTiming.h"
#include "modbus/test_engine_fakes.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
const QString StatusRead1 = QStringLiteral("010310000006");
const QByteArray Noise = QByteArray("\x13\x7f\x00\x55", 4);

// The tick rule on a clock the test moves: every tick is one tickMs later.
struct BusyRig : EngineRig
{
    FakeWakeup wakeup;
    int changes = 0;

    explicit BusyRig(bool fast = false, int replyTimeoutMs = 100) : EngineRig(7, 80, replyTimeoutMs)
    {
        state.fastPolling = fast;
        engine.UseWakeup(&wakeup);
        engine.hooks.LineBusyChanged = [this] { ++changes; };
    }

    // One tick, with `bytes` arriving during it.
    void NoisyTick(const QByteArray &bytes = Noise)
    {
        wakeup.now += std::chrono::milliseconds(state.tickMs);
        Receive(bytes);
        engine.UpcSendTimer();
    }
    void QuietTick()
    {
        wakeup.now += std::chrono::milliseconds(state.tickMs);
        engine.UpcSendTimer();
    }
    int LinesContaining(const QString &text) const
    {
        int n = 0;
        for (int i = 0; i < log.LineCount(); ++i)
            n += log.Line(i).contains(text) ? 1 : 0;
        return n;
    }
};

const QString BusyText = QString::fromLatin1(ModbusEngine::LineBusyText);
} // namespace

TEST(LineBusy, BytesThatNeverStopMakeTheLineBusyUntilItFallsQuiet)
{
    BusyRig rig;
    rig.QueueControl(StatusRead1);
    const int busyAfterTicks = rig.engine.LineBusyAfterMs() / rig.state.tickMs;
    ASSERT_GE(rig.engine.LineBusyAfterMs(), 2000);
    ASSERT_LE(rig.engine.LineBusyAfterMs(), 2200) << "about two seconds at 9600 baud with a 100 ms time-out";

    for (int i = 0; i < busyAfterTicks; ++i)
        rig.NoisyTick();
    EXPECT_TRUE(rig.port.frames.isEmpty()) << "a request went out on a line that never fell quiet";
    EXPECT_FALSE(rig.engine.LineBusy()) << "busy before the line was held for " << rig.engine.LineBusyAfterMs() << " ms";
    EXPECT_EQ(rig.changes, 0);

    rig.NoisyTick();
    rig.NoisyTick();
    EXPECT_TRUE(rig.engine.LineBusy());
    EXPECT_EQ(rig.changes, 1);
    EXPECT_EQ(rig.lamps.LampColourOf(Lamp::Com), LampColour::Red);
    ASSERT_EQ(rig.LinesContaining(BusyText), 1);
    EXPECT_TRUE(rig.LastLine().startsWith(QStringLiteral("[2026-12-08 05:04:08:007] Line  >   ") + BusyText))
        << rig.LastLine().toStdString();
    EXPECT_TRUE(rig.LastLineRed());

    // Said once: what keeps coming goes onto that line, which the log caps.
    for (int i = 0; i < 200; ++i)
        rig.NoisyTick();
    EXPECT_EQ(rig.LinesContaining(BusyText), 1);
    EXPECT_EQ(rig.changes, 1);
    EXPECT_LE(rig.LastLine().size(), CommLog::MaxLineLength + 40);
    EXPECT_TRUE(rig.port.frames.isEmpty());

    // The noise stops: the first quiet tick drops what came last, the next one is free.
    rig.QuietTick();
    rig.QuietTick();
    EXPECT_FALSE(rig.engine.LineBusy());
    EXPECT_EQ(rig.changes, 2);
    ASSERT_EQ(rig.port.frames.size(), 1) << "the waiting request did not go out once the line was quiet";
    EXPECT_EQ(rig.port.frames[0], FrameCodec::AsciiFrame(StatusRead1));
}

// A drive that answers late, or twice, holds the line only for its quiet wait; a line with
// pauses between bursts frees between them. Neither is busy, however long it goes on.
TEST(LineBusy, LateRepliesAndBurstsWithPausesNeverMakeTheLineBusy)
{
    BusyRig rig;
    for (int round = 0; round < 60; ++round) {
        rig.QueueControl(StatusRead1);
        rig.QuietTick();
        ASSERT_EQ(rig.port.frames.size(), round + 1) << "round " << round;
        while (rig.state.awaitingReply)
            rig.QuietTick();
        // The reply comes after its window, in pieces over the quiet wait.
        rig.NoisyTick(FrameCodec::AsciiFrame(QStringLiteral("0103021388")));
        rig.NoisyTick();
        while (rig.engine.HoldingLineQuiet())
            rig.QuietTick();
    }
    EXPECT_FALSE(rig.engine.LineBusy());
    EXPECT_EQ(rig.changes, 0);
    EXPECT_EQ(rig.LinesContaining(BusyText), 0);

    // Bursts of several ticks each, one quiet tick between them, for a minute.
    for (int burst = 0; burst < 100; ++burst) {
        for (int i = 0; i < 6; ++i)
            rig.NoisyTick();
        rig.QuietTick();
    }
    EXPECT_FALSE(rig.engine.LineBusy());
    EXPECT_EQ(rig.changes, 0);
}

// In fast polling every byte pushes the free line ahead, so no tick or wake-up ever finds
// the line free; the arrivals themselves show the line held.
TEST(LineBusy, FastPollingFindsTheBusyLineByTheBytesArriving)
{
    BusyRig rig(true);
    rig.state.characterUs = LineTiming::CharacterUs(9600, 10);
    rig.state.interFrameGapUs = LineTiming::InterFrameGapUs(9600, 10);
    rig.QueueControl(StatusRead1);
    for (int ms = 0; ms <= rig.engine.LineBusyAfterMs() + 10; ms += 2) {
        rig.wakeup.now += 2ms;
        rig.Receive(Noise);
        if (rig.wakeup.asked && *rig.wakeup.asked <= rig.wakeup.now)
            rig.engine.Wake();
        if (ms % 80 == 0)
            rig.engine.UpcSendTimer();
    }
    EXPECT_TRUE(rig.port.frames.isEmpty());
    EXPECT_TRUE(rig.engine.LineBusy());
    EXPECT_EQ(rig.changes, 1);

    // The first wake-up after the noise may still find its last bytes and drop them.
    for (int wake = 0; wake < 3 && rig.port.frames.isEmpty(); ++wake) {
        ASSERT_TRUE(rig.wakeup.asked.has_value());
        rig.wakeup.now = *rig.wakeup.asked + 1ms;
        rig.engine.Wake();
    }
    EXPECT_FALSE(rig.engine.LineBusy());
    EXPECT_EQ(rig.port.frames.size(), 1);
}

// The lost port says why on its own; the busy line it was is forgotten without a word.
TEST(LineBusy, APortLostOnABusyLineEndsTheBusyStateQuietly)
{
    BusyRig rig;
    for (int i = 0; i < 40; ++i)
        rig.NoisyTick();
    ASSERT_TRUE(rig.engine.LineBusy());
    rig.engine.PortLost(QStringLiteral("COM1 lost: the line hung up"));
    EXPECT_FALSE(rig.engine.LineBusy());
    EXPECT_EQ(rig.changes, 1);
    EXPECT_TRUE(rig.LastLine().endsWith(QStringLiteral("Port  >   COM1 lost: the line hung up")));
}

// Slow lines and long time-outs give late replies more time on the wire.
TEST(LineBusy, TheTimeBeforeBusyGrowsWithTheTimeOutAndTheLongestReply)
{
    BusyRig rig(false, 1000);
    rig.state.characterUs = LineTiming::CharacterUs(9600, 10);
    EXPECT_GE(rig.engine.LineBusyAfterMs(), 4000);
    const int at9600 = rig.engine.LineBusyAfterMs();
    rig.state.characterUs = LineTiming::CharacterUs(1200, 10);
    EXPECT_GT(rig.engine.LineBusyAfterMs(), at9600 + 4000)
        << "the longest ASCII reply takes seconds at 1200 baud";
}
