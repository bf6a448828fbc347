/*
 * Tests SequenceRunner on SequenceRig. A fake surface stands in for the command grid and the
 * page's choices, the engine ticks every 80 ms, and the rig answers each request at once unless
 * answering is off. Each test fills the surface, calls Run(), advances with Tick or
 * TickUntilStopped, and then checks the request bodies sent, the ticks they went out on, the reply
 * cells, the messages and the engine-state flags. The groups cover passes and the repeat count,
 * stop conditions, framing, the codes and scaling of function mode, and checks of the command
 * text.
 */
#include "usercmd/SequenceRig.h"

#include <gtest/gtest.h>

using namespace UserCommandGrid;

namespace {
// Modbus bodies without framing: slave 01, function 03, one register at 1000, 1001 or 1002 hex.
const QString Read1000 = QStringLiteral("010310000001");
const QString Read1001 = QStringLiteral("010310010001");
const QString Read1002 = QStringLiteral("010310020001");

// Pins the decimal separator to '.' so that scaled values do not depend on the machine's locale,
// and clears the override afterwards so later tests are not affected.
class SeparatorPinned : public ::testing::Test
{
protected:
    void SetUp() override { DecimalSeparator::OverrideForTests(QStringLiteral(".")); }
    void TearDown() override { DecimalSeparator::OverrideForTests(QString()); }
};
} // namespace

// ---------------------------------------------------------------------------------------
// Passes and the repeat count

TEST(SequencePasses, RepeatOnceSendsEachSelectedRowOnceThenStops)
{
    SequenceRig r;
    r.surface.Select(1, Read1000);
    r.surface.Select(2, Read1001);
    r.surface.Select(5, Read1002);
    r.runner.Run();
    // Run turns the run controls off at once, before any tick.
    EXPECT_FALSE(r.surface.runControlsEnabled);
    ASSERT_TRUE(r.TickUntilStopped());
    // The unselected rows 3 and 4 are skipped, and the rows go out in list order.
    EXPECT_EQ(r.SentBodies(), QStringList({Read1000, Read1001, Read1002}));
    EXPECT_TRUE(r.surface.messages.isEmpty());
    EXPECT_TRUE(r.surface.runControlsEnabled);
    EXPECT_FALSE(r.rig.state.sequenceReplyPending);
    // Row 5 shows the default answer 01F4 as 500.
    EXPECT_EQ(r.surface.Reply(5), "500");
}

TEST(SequencePasses, RepeatTwiceWithOnlyTheFirstRowSendsItTwice)
{
    SequenceRig r;
    // The default count is "1"; a count of 2 with one selected row gives exactly two sends.
    r.surface.repeatTimes = QStringLiteral("2");
    r.surface.Select(1, Read1000);
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    EXPECT_EQ(r.SentBodies(), QStringList({Read1000, Read1000}));
}

// Each step sweeps the list once and counts a pass; the step after the last pass ends the run.
TEST(SequencePasses, NothingSelectedSweepsOncePerStepAndStopsAfterTheRepeatCountWithoutAMessage)
{
    SequenceRig r;
    r.surface.repeatTimes = QStringLiteral("3");
    r.runner.Run();
    for (int pass = 1; pass <= 3; ++pass) {
        r.Tick();
        EXPECT_TRUE(r.rig.state.sequenceRunning);
        EXPECT_EQ(r.runner.sequencePass(), pass);
    }
    // The fourth step finds the count already reached and ends the run. Nothing went out, and an
    // empty selection raises no message.
    r.Tick();
    EXPECT_FALSE(r.rig.state.sequenceRunning);
    EXPECT_TRUE(r.rig.port.frames.isEmpty());
    EXPECT_TRUE(r.surface.messages.isEmpty());
}

// A large repeat count must not turn one tick into millions of sweeps: the window would
// not answer until they were done.
TEST(SequencePasses, ALargeRepeatCountWithNothingSelectedKeepsEachStepToOneSweep)
{
    // Data bits 7 and a grid of four rows, with a count of one million.
    SequenceRig r(7, 4);
    r.surface.repeatTimes = QStringLiteral("1000000");
    r.runner.Run();
    r.Tick();
    EXPECT_EQ(r.runner.sequencePass(), 1);
    r.Tick();
    // Each tick advances exactly one pass, so after two ticks the run is still far from its end.
    EXPECT_EQ(r.runner.sequencePass(), 2);
    EXPECT_TRUE(r.rig.state.sequenceRunning);
    // With no reply outstanding, Stop ends the run at once, with no stopping phase.
    r.runner.Stop();
    EXPECT_FALSE(r.rig.state.sequenceRunning);
}

// A sweep may start in the middle of the list: it goes round once, back to where it began.
TEST(SequencePasses, ASweepFromTheMiddleWrapsToTheSelectedFirstRowWithinTheStep)
{
    SequenceRig r(7, 5);
    r.surface.repeatTimes = QStringLiteral("3");
    r.surface.Select(1, Read1000);
    r.surface.Select(2, Read1001);
    r.runner.Run();
    r.Tick(9); // a reply window takes four ticks
    // Row 1 goes out at tick 1 and row 2 at tick 5. At tick 9 the sweep from row 3 passes rows 3
    // and 4, wraps, and sends row 1 again. By then sequencePass reads 1.
    EXPECT_EQ(r.SentBodies(), QStringList({Read1000, Read1001, Read1000}));
    EXPECT_EQ(r.sendTicks, QList<int>({1, 5, 9})) << "rows 3 and 4 are skipped and row 1 goes out in the same step";
    EXPECT_EQ(r.runner.sequencePass(), 1);
}

TEST(SequencePasses, RepeatZeroRunsUntilStop)
{
    SequenceRig r;
    r.surface.repeatTimes = QStringLiteral("0");
    r.surface.Select(1, Read1000);
    r.surface.Select(2, Read1001);
    r.runner.Run();
    r.Tick(200);
    // Ticks on until a request is in flight, so that the Stop below lands while a reply is
    // awaited.
    while (!r.rig.state.awaitingReply)
        r.Tick();
    EXPECT_TRUE(r.rig.state.sequenceRunning);
    const QStringList sent = r.SentBodies();
    // With two rows alternating, 40 sends mean at least 20 passes.
    ASSERT_GE(sent.size(), 40);
    for (int i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], i % 2 ? Read1001 : Read1000) << i;
    EXPECT_GE(r.runner.sequencePass(), 20);

    r.runner.Stop();
    EXPECT_TRUE(r.rig.state.sequenceStopping) << "the last request is still on the line";
    // The reply already received is examined within ten ticks and the run ends; the twenty ticks
    // after it send nothing more.
    ASSERT_TRUE(r.TickUntilStopped(10));
    const qsizetype sentAtStop = r.rig.port.frames.size();
    r.Tick(20);
    EXPECT_EQ(r.rig.port.frames.size(), sentAtStop);
    EXPECT_TRUE(r.surface.runControlsEnabled);
}

// The last row's reply lands in the last row; the wrap after it starts the next pass at row 1.
TEST(SequencePasses, LastRowOfTheListIsAnsweredInItsOwnRow)
{
    // Rows 1 and 3 of four are selected, and the answer 0007 is shown as "7".
    SequenceRig r(7, 4);
    r.surface.repeatTimes = QStringLiteral("2");
    r.surface.Select(1, Read1000);
    r.surface.Select(3, Read1002);
    r.readValue = QStringLiteral("0007");
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    EXPECT_EQ(r.SentBodies(), QStringList({Read1000, Read1002, Read1000, Read1002}));
    EXPECT_EQ(r.surface.Reply(3), "7");
    // The unselected row 2 stays empty, so no reply was written to a neighbouring row.
    EXPECT_EQ(r.surface.Reply(2), "");
}

// The interval runs from one step to the next, the wait for the reply included. Running
// until stopped, the wrap past unselected last rows is a step of its own without a send.
TEST(SequencePasses, PacketIntervalIsMeasuredFromThePreviousStep)
{
    for (int selectedRows : {3, 1}) {
        SequenceRig r;
        r.rig.state.packetIntervalMs = 400; // five ticks of 80 ms; a reply window takes three
        r.surface.repeatTimes = QStringLiteral("0");
        for (int row = 1; row <= selectedRows; ++row)
            r.surface.Select(row, Read1000);
        r.runner.Run();
        r.Tick(26);
        // The first step also waits the interval, so nothing goes out before tick 5. With three
        // rows, sends fall at 5, 10 and 15, the wrap past the unselected rows takes tick 20, and
        // row 1 goes again at 25. With one row, the wraps take ticks 10 and 20.
        EXPECT_EQ(r.sendTicks, selectedRows == 3 ? QList<int>({5, 10, 15, 25}) : QList<int>({5, 15, 25}));
    }
}

TEST(SequencePasses, StopWhileAReplyIsOutstandingEndsAfterTheReplyIsShown)
{
    SequenceRig r;
    // With answering off, the request at the first tick stays unanswered until the test feeds a
    // reply by hand.
    r.answering = false;
    r.surface.repeatTimes = QStringLiteral("0");
    r.surface.Select(4, Read1000);
    r.runner.Run();
    r.Tick();
    ASSERT_TRUE(r.rig.state.awaitingReply);
    r.runner.Stop();
    // Stop with a reply outstanding only marks the run as stopping; the controls stay off until
    // the reply is handled.
    EXPECT_TRUE(r.rig.state.sequenceRunning);
    EXPECT_TRUE(r.rig.state.sequenceStopping);
    EXPECT_FALSE(r.surface.runControlsEnabled);

    r.rig.Receive(r.rig.Framed(QStringLiteral("0103020123")));
    r.rig.TickUntilExamined();
    // The hand-fed value 0123 is 291, and it lands in row 4 even though the run is stopping.
    EXPECT_EQ(r.surface.Reply(4), "291");
    r.Tick();
    EXPECT_FALSE(r.rig.state.sequenceRunning);
    EXPECT_FALSE(r.rig.state.sequenceStopping);
    EXPECT_TRUE(r.surface.runControlsEnabled);
    // Only the one request went out; nothing is sent while the run is stopping.
    EXPECT_EQ(r.rig.port.frames.size(), 1);

    // A stop pressed while nothing runs leaves nothing behind for the next run.
    r.answering = true;
    // awaitingReply is forced on so that Stop is pressed as if a reply were outstanding while no
    // run exists. It is cleared before Run, and the new run must still start and send on its first
    // tick.
    r.rig.state.awaitingReply = true;
    r.runner.Stop();
    r.rig.state.awaitingReply = false;
    r.runner.Run();
    r.Tick();
    EXPECT_TRUE(r.rig.state.sequenceRunning);
    EXPECT_EQ(r.rig.port.frames.size(), 2);
}

TEST(SequencePasses, StopDuringAStepThatTimesOutEndsWithoutWritingTheRow)
{
    SequenceRig r;
    r.answering = false;
    r.surface.repeatTimes = QStringLiteral("0");
    r.surface.Select(1, Read1000);
    // The old text shows whether the timed-out step overwrote the reply cell.
    r.surface.rows[1][ReplyColumn] = QStringLiteral("old");
    r.runner.Run();
    r.Tick();
    r.runner.Stop();
    ASSERT_TRUE(r.TickUntilStopped(10));
    // The step ends through the engine's timeout, which is counted once.
    EXPECT_EQ(r.rig.state.timeoutCount, 1);
    EXPECT_EQ(r.surface.Reply(1), "old");
}

TEST(SequencePasses, PausesWhileAnotherPageIsShown)
{
    SequenceRig r;
    r.surface.repeatTimes = QStringLiteral("0");
    r.surface.Select(1, Read1000);
    r.runner.Run();
    // Page 0 is not the user-defined page, so ten ticks send nothing; one tick back on the page
    // sends.
    r.rig.context.page = 0;
    r.Tick(10);
    EXPECT_TRUE(r.rig.port.frames.isEmpty());
    r.rig.context.page = EngineContext::UserDefinePage;
    r.Tick();
    EXPECT_EQ(r.rig.port.frames.size(), 1);
}

// ---------------------------------------------------------------------------------------
// Stop conditions

TEST(SequenceStopConditions, ErrorOccurStopsAtABadReplyWhoseTextGoesIntoTheRow)
{
    SequenceRig r;
    r.answering = false;
    r.rig.context.errorCheck = true;
    r.surface.repeatTimes = QStringLiteral("0");
    r.surface.Select(2, Read1000);
    r.runner.Run();
    r.Tick();
    r.rig.Receive(":0203020001F8\r\n"); // another slave answers
    r.rig.TickUntilExamined();
    EXPECT_FALSE(r.rig.state.sequenceRunning);
    // The bad reply is written into the row as its raw text, with CR and LF spelled /x0D and /x0A.
    EXPECT_EQ(r.surface.Reply(2), ":0203020001F8/x0D/x0A");
    EXPECT_EQ(r.rig.state.errorCount, 1);
}

TEST(SequenceStopConditions, WithoutErrorOccurTheRunGoesOnAfterABadReply)
{
    SequenceRig r;
    r.answering = false;
    r.surface.repeatTimes = QStringLiteral("0");
    r.surface.Select(1, Read1000);
    r.surface.Select(2, Read1001);
    r.runner.Run();
    r.Tick();
    r.rig.Receive(":0203020001F8\r\n");
    r.rig.TickUntilExamined();
    EXPECT_TRUE(r.rig.state.sequenceRunning);
    r.rig.TickThroughQuietWait(); // the line is held quiet after the bad reply
    // After the quiet wait, row 2 goes out, so the bad reply on row 1 did not end the run.
    EXPECT_EQ(r.rig.port.frames.size(), 2);
}

TEST(SequenceStopConditions, TimeOutStopsOnlyWhenChecked)
{
    // Whatever the setting, a timed-out step leaves its reply cell empty; the run carries on only
    // when "Time Out" is unchecked.
    for (bool timeoutCheck : {false, true}) {
        SequenceRig r;
        r.answering = false;
        r.rig.context.timeoutCheck = timeoutCheck;
        r.surface.repeatTimes = QStringLiteral("0");
        r.surface.Select(1, Read1000);
        r.runner.Run();
        r.Tick();
        r.rig.TickUntilExamined();
        EXPECT_EQ(r.rig.state.sequenceRunning, !timeoutCheck);
        EXPECT_EQ(r.surface.Reply(1), "");
    }
}

// ---------------------------------------------------------------------------------------
// Framing of sequence requests

struct FramingCase
{
    // 7 means ASCII and 8 means RTU, the same split SentBodies uses.
    int dataBits;
    bool addChecksum;
    bool commandMode;
    // The exact bytes expected on the port.
    QByteArray wire;
};

class SequenceFraming : public ::testing::TestWithParam<FramingCase>
{
};

// With Add Checksum off, the body goes out bare, as ASCII text or, under RTU, as raw bytes from
// its hex; with it on, it gets the ASCII or RTU frame.
TEST_P(SequenceFraming, AddChecksumDecidesWhetherTheStepIsFramed)
{
    const FramingCase c = GetParam();
    SequenceRig r(c.dataBits);
    r.rig.context.addChecksum = c.addChecksum;
    r.surface.commandMode = c.commandMode;
    // In function mode, F103 becomes a read of one word at register 0103 from slave 1, body
    // 010301030001.
    r.surface.Select(1, c.commandMode ? Read1000 : QStringLiteral("F103"));
    r.runner.Run();
    r.Tick();
    ASSERT_EQ(r.rig.port.frames.size(), 1);
    EXPECT_EQ(r.rig.port.frames[0].toHex(), c.wire.toHex());
}

INSTANTIATE_TEST_SUITE_P(
    AsciiAndRtu, SequenceFraming,
    ::testing::Values(FramingCase{7, false, true, QByteArray("010310000001")},
                      FramingCase{7, true, true, FrameCodec::AsciiFrame(QStringLiteral("010310000001"))},
                      FramingCase{8, false, true, QByteArray::fromHex("010310000001")},
                      FramingCase{8, true, true, FrameCodec::RtuFrame(QStringLiteral("010310000001"))},
                      // A request built from a parameter code follows the same rule.
                      FramingCase{7, false, false, QByteArray("010301030001")},
                      FramingCase{8, false, false, QByteArray::fromHex("010301030001")},
                      FramingCase{8, true, false, FrameCodec::RtuFrame(QStringLiteral("010301030001"))}));

// ---------------------------------------------------------------------------------------
// Function mode: requests from parameter codes and scaled replies

class FunctionMode : public SeparatorPinned
{
protected:
    SequenceRig r;
    void SetUp() override
    {
        SeparatorPinned::SetUp();
        // Every test of this fixture builds requests from parameter codes, not from command text.
        r.surface.commandMode = false;
    }
};

TEST_F(FunctionMode, ReadUsesTheLastThreeCharactersAndScalesTheReplyBySeries)
{
    struct Expect { int series; QString reply; };
    // The answer 01F4 is 500: series 0 shows two decimals, "5.00"; series 1 shows one, "50.0";
    // series -1 shows none, "500".
    for (const Expect &e : {Expect{0, "5.00"}, Expect{1, "50.0"}, Expect{-1, "500"}}) {
        SequenceRig rig;
        rig.surface.commandMode = false;
        rig.surface.seriesIndex = e.series;
        rig.surface.machineId = QStringLiteral("17");
        // The id is set on both the surface and the engine context; 17 goes out as slave 11 hex.
        rig.rig.context.machineId = QStringLiteral("17");
        rig.surface.Select(1, QStringLiteral("F103"));
        rig.runner.Run();
        ASSERT_TRUE(rig.TickUntilStopped());
        EXPECT_EQ(rig.SentBodies(), QStringList({"110301030001"}));
        EXPECT_EQ(rig.surface.Reply(1), e.reply) << e.series;
    }
}

TEST_F(FunctionMode, GroupLettersAndPCodesGiveTheirRegisters)
{
    r.surface.Select(1, QStringLiteral("FA05"));
    r.surface.Select(2, QStringLiteral("P45"));
    r.surface.Select(3, QStringLiteral("145"));
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    // FA05 gives group A and 05, register 0A05. 145 gives group 1 and 45, which is 2D hex,
    // register 012D. P45 gives 112D.
    EXPECT_EQ(r.SentBodies(), QStringList({"01030A050001", "0103112D0001", "0103012D0001"}));
}

TEST_F(FunctionMode, WriteNormalisesTheDataCellAndSendsTheScaledWord)
{
    r.surface.writeChosen = true;
    r.surface.Select(1, QStringLiteral("F103"), QStringLiteral("5"));      // p = 2
    r.surface.Select(2, QStringLiteral("F103"), QStringLiteral("1.157"));  // cut, not rounded
    r.surface.Select(3, QStringLiteral("F001"), QStringLiteral("12.9"));   // p = 0
    r.surface.Select(4, QStringLiteral("F134"), QStringLiteral(".5"));     // p = 3
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    // 5 at p = 2 is 500 = 01F4. 1.157 is cut to 1.15, that is 115 = 0073. 12.9 at p = 0 is cut to
    // 12 = 000C. For F134 (register 0122), .5 at p = 3 is 500 = 01F4. The data cells are rewritten
    // to the value that was sent.
    EXPECT_EQ(r.SentBodies(), QStringList({"0106010301F4", "010601030073", "01060001000C", "0106012201F4"}));
    EXPECT_EQ(r.surface.Cell(DataColumn, 1), "5.00");
    EXPECT_EQ(r.surface.Cell(DataColumn, 2), "1.15");
    EXPECT_EQ(r.surface.Cell(DataColumn, 3), "12");
    EXPECT_EQ(r.surface.Cell(DataColumn, 4), "0.500");
    EXPECT_EQ(r.surface.Reply(1), "5.00");
    EXPECT_EQ(r.surface.Reply(4), "0.500");
    EXPECT_TRUE(r.surface.messages.isEmpty());
}

TEST_F(FunctionMode, CommaLocaleIsReadAnewForEveryWrite)
{
    DecimalSeparator::OverrideForTests(QStringLiteral(","));
    r.surface.writeChosen = true;
    r.surface.Select(1, QStringLiteral("F103"), QStringLiteral("1,5"));
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    // 1,5 at p = 2 is 150, which is 0096 hex; the rewritten cell keeps the comma.
    EXPECT_EQ(r.SentBodies(), QStringList({"010601030096"}));
    EXPECT_EQ(r.surface.Cell(DataColumn, 1), "1,50");
    EXPECT_EQ(r.surface.Reply(1), "1,50");
}

// An empty value writes nothing (never a 0), and the run goes on with the next row.
TEST_F(FunctionMode, WriteWithoutAValueSendsNothingForThatRow)
{
    r.surface.writeChosen = true;
    r.surface.Select(1, QStringLiteral("F001"), QString());
    r.surface.Select(2, QStringLiteral("F103"), QString());
    r.surface.Select(3, QStringLiteral("F001"), QStringLiteral("."));
    r.surface.Select(4, QStringLiteral("F001"), QStringLiteral("3"));
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    // Only row 4 goes out, writing 3 to register 0001; rows 1 to 3 are passed over without a
    // message.
    EXPECT_EQ(r.SentBodies(), QStringList({"010600010003"}));
    // A lone "." is cleared from its cell, since it holds no value.
    EXPECT_EQ(r.surface.Cell(DataColumn, 3), "");
    EXPECT_TRUE(r.surface.messages.isEmpty());
}

// A row whose text cannot become a request stops the run once, naming the row, instead of
// failing again at every step.
TEST_F(FunctionMode, TextThatDoesNotConvertStopsTheRunNamingTheRow)
{
    struct Case { QString function; QString data; bool write; int series; QString machineId; QString says; };
    const QList<Case> cases = {
        {"F1", "", false, 0, "1", "is not a parameter code"},
        {"F1X3", "", false, 0, "1", "is not a parameter code"},
        {"F103", "1.2.3", true, 0, "1", "\"1.2.3\""},
        {"F001", "70000", true, 0, "1", "too large"},
        {"P05", "1", true, 0, "1", "P05"},
        {"F103", "", false, 0, "x", "'x'"},
    };
    for (const Case &c : cases) {
        SequenceRig rig;
        rig.surface.commandMode = false;
        rig.surface.writeChosen = c.write;
        rig.surface.seriesIndex = c.series;
        rig.surface.machineId = c.machineId;
        rig.surface.repeatTimes = QStringLiteral("0");
        rig.surface.Select(6, c.function, c.data);
        rig.runner.Run();
        // With a count of 0 the run would otherwise go on, so twenty ticks show that it stopped
        // and that the message came only once.
        rig.Tick(20);
        EXPECT_FALSE(rig.rig.state.sequenceRunning) << c.function.toStdString();
        ASSERT_EQ(rig.surface.messages.size(), 1) << c.function.toStdString();
        EXPECT_TRUE(rig.surface.messages[0].startsWith("Row 6: ")) << rig.surface.messages[0].toStdString();
        EXPECT_TRUE(rig.surface.messages[0].contains(c.says)) << rig.surface.messages[0].toStdString();
        EXPECT_FALSE(rig.rig.state.sequenceReplyPending);
        EXPECT_FALSE(rig.rig.state.awaitingReply);
        // The row's own data is left as typed, even when it failed to convert.
        EXPECT_EQ(rig.surface.Cell(DataColumn, 6), c.data) << "the typed value is kept";
    }
}

TEST_F(FunctionMode, PCodeWriteWithoutADriveSeriesHasNoDecimals)
{
    r.surface.writeChosen = true;
    r.surface.seriesIndex = -1;
    r.surface.Select(1, QStringLiteral("P05"), QStringLiteral("300"));
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    // With no series, 300 is sent as it is, 012C, to the P05 register 1105.
    EXPECT_EQ(r.SentBodies(), QStringList({"01061105012C"}));
}

// ---------------------------------------------------------------------------------------
// Command mode replies and checks of the command text

TEST_F(SeparatorPinned, CommandModeRepliesShowScaledRegistersOrTheDataBytes)
{
    for (int dataBits : {7, 8}) {
        SequenceRig r(dataBits);
        r.answering = false;
        r.surface.repeatTimes = QStringLiteral("0");
        r.surface.Select(1, QStringLiteral("010301030002"));
        r.surface.Select(2, QStringLiteral("0106010301F4"));
        r.surface.Select(3, QStringLiteral("01641234"));
        r.runner.Run();
        // Each reply is fed right after the tick that sends its row, under both ASCII and RTU.
        const QStringList replies = {"010304048800FF", "0106010301F4", "0164ABCDEF"};
        for (const QString &reply : replies) {
            r.Tick();
            r.rig.Receive(r.rig.Framed(reply));
            r.rig.TickUntilExamined();
        }
        EXPECT_EQ(r.surface.Reply(1), "11.60") << dataBits; // first register 0488, p = 2
        EXPECT_EQ(r.surface.Reply(2), "5.00") << dataBits;
        // A reply to function 64 is shown as its data bytes, unscaled.
        EXPECT_EQ(r.surface.Reply(3), "ABCDEF") << dataBits;
    }
}

TEST(SequenceChecks, EmptyCommandCellStopsWithItsMessageAndSelectsTheCell)
{
    SequenceRig r;
    r.surface.Select(1, Read1000);
    r.surface.Select(2, QString());
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    EXPECT_EQ(r.surface.messages, QStringList({"Selected checkbox is empty! Please input data!"}));
    // The empty cell of row 2 becomes the current cell, and only row 1 had gone out.
    EXPECT_EQ(r.surface.currentCell, QPoint(CommandColumn, 2));
    EXPECT_EQ(r.rig.port.frames.size(), 1);
}

TEST(SequenceChecks, CharacterAbove128StopsWithItsMessage)
{
    SequenceRig r;
    // 0xE9 is above 128, so the text is refused before anything is sent.
    r.surface.Select(1, QStringLiteral("0103") + QChar(0xE9));
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    EXPECT_EQ(r.surface.messages, QStringList({"Invalid input! Please check!"}));
    EXPECT_TRUE(r.rig.port.frames.isEmpty());
}

TEST(SequenceChecks, RtuCommandThatIsNotHexStopsBeforeAnythingIsSent)
{
    SequenceRig r(8);
    // Under RTU the body must be hex, and the '.' is not.
    r.surface.Select(3, QStringLiteral("0103.0000001"));
    r.runner.Run();
    ASSERT_TRUE(r.TickUntilStopped());
    ASSERT_EQ(r.surface.messages.size(), 1);
    EXPECT_TRUE(r.surface.messages[0].startsWith("Row 3: ")) << r.surface.messages[0].toStdString();
    EXPECT_FALSE(r.rig.state.awaitingReply);
    // Nothing was counted as sent and no reply is awaited, so the check ran before the send.
    EXPECT_EQ(r.rig.state.totalCount, 0);
    EXPECT_TRUE(r.rig.port.frames.isEmpty());
}

TEST(SequenceChecks, EmptyRepeatCountStopsWithAMessage)
{
    SequenceRig r;
    r.surface.repeatTimes = QString();
    r.surface.Select(1, Read1000);
    r.runner.Run();
    // The empty count is caught on the first tick, before any request goes out.
    r.Tick();
    EXPECT_FALSE(r.rig.state.sequenceRunning);
    ASSERT_EQ(r.surface.messages.size(), 1);
    EXPECT_TRUE(r.surface.messages[0].contains("Repeat Times"));
    EXPECT_TRUE(r.rig.port.frames.isEmpty());
}

// The list is stored with the reply cut to its field, so a long bad reply cannot make the
// whole list fail to save.
TEST(SequenceChecks, ReplyCellHoldsNoMoreThanTheStoredListKeeps)
{
    SequenceRig r;
    r.answering = false;
    r.surface.Select(1, Read1000);
    r.runner.Run();
    r.Tick();
    // A 600-byte reply that is not valid.
    r.rig.Receive(QByteArray(600, 'Z'));
    r.rig.TickUntilExamined();
    // The cell is cut to the width the stored list gives the reply column.
    EXPECT_EQ(r.surface.Reply(1), QString(StoredWidth(ReplyColumn), u'Z'));
}
