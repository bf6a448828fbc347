/*
 * Tests ControlCommands. It turns clicks on the drive page's control buttons into request bodies
 * queued on the EngineState, and sets the LampPanel lamps when a reply arrives. The fixture builds
 * the page, lamps and commands over one shared EngineState and WindowState, and installs a
 * scripted UiSeam that records each message shown instead of displaying it. Queued reports what
 * one action put in the engine. The later tests cover the check of the slave address and how the
 * broadcast checkbox, address 0 and a running scan affect each other.
 */
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "drive/window/ControlCommands.h"
#include "drive/window/DrivePage.h"
#include "drive/window/LampPanel.h"
#include "modbus/EngineState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
using Kind = ControlCommands::Kind;

class ControlCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        // The saved address starts as the page's current one, since turning broadcast off goes
        // back to a saved address.
        shared.savedSlaveAddress = page.MachineID->currentText();
    }
    // Clearing the seam instance keeps the scripted seam of this test from reaching the next one.
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // The body queued by the action, or an empty text when nothing was queued.
    template <typename Action>
    QString Queued(Action action)
    {
        // Both the flag and the body are cleared first, so a body left by an earlier action is not
        // taken for this action's.
        engine.controlQueued = false;
        engine.controlRequest.clear();
        action();
        return engine.controlQueued ? engine.controlRequest : QString();
    }

    void SetAllLamps(LampColour colour)
    {
        // Same seven lamps in the same order as LampColours, which is the order of every expected
        // list.
        for (Lamp lamp : {Lamp::Run, Lamp::Stop, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault, Lamp::Com})
            lamps.SetLampColour(lamp, colour);
    }

    QList<LampColour> LampColours() const
    {
        QList<LampColour> colours;
        for (Lamp lamp : {Lamp::Run, Lamp::Stop, Lamp::Fwd, Lamp::Rev, Lamp::Jog, Lamp::Fault, Lamp::Com})
            colours << lamps.LampColourOf(lamp);
        return colours;
    }

    EngineState engine;
    WindowState shared;
    DrivePage page{engine, shared};
    LampPanel lamps;
    ControlCommands commands{page, engine, shared, lamps};
    ScriptedUiSeam *seam = nullptr;
};

// One-letter names keep the rows of expected lamp colours short enough to read.
constexpr LampColour W = LampColour::White;
constexpr LampColour L = LampColour::Lime;
constexpr LampColour O = LampColour::Olive;
} // namespace

TEST_F(ControlCommandsTest, EachButtonQueuesItsCodeToRegister2000H)
{
    struct Case
    {
        QPushButton *button;
        const char *body;
    };
    // With the page's default address, each body starts with 01; only the last digits change from
    // button to button.
    for (const Case &c : {Case{page.UFwdStart, "010620000001"}, Case{page.URevStart, "010620000002"},
                          Case{page.UDecStop, "010620000003"}, Case{page.UFreeStop, "010620000004"},
                          Case{page.UStart, "010620000008"}, Case{page.UReset, "010620000009"}}) {
        EXPECT_EQ(Queued([&] { QTest::mouseClick(c.button, Qt::LeftButton); }), c.body) << c.body;
    }
    page.MachineID->setEditText("5");
    // The slave address leads the body as two hex digits: 5 gives 05, and 247 gives F7.
    EXPECT_EQ(Queued([&] { page.UReset->click(); }), "050620000009");
    // The kind of the last command is kept, because CommandReply picks the lamp colours from it.
    EXPECT_EQ(commands.lastControlCommand, Kind::Reset);
    page.MachineID->setEditText("247");
    EXPECT_EQ(Queued([&] { commands.UStartClick(); }), "F70620000008");
    EXPECT_EQ(Queued([&] { commands.UDecStopClick(); }), "F70620000003");
}

TEST_F(ControlCommandsTest, ResetReplyLightsStopOnly)
{
    page.MachineID->setEditText("5");
    page.UReset->click();
    SetAllLamps(LampColour::Red);
    // All lamps are first set to red, so the expected white shows that CommandReply rewrote every
    // lamp.
    commands.CommandReply();
    EXPECT_EQ(LampColours(), (QList<LampColour>{W, O, W, W, W, W, W}));
}

TEST_F(ControlCommandsTest, ReplyLampsFollowTheLastCommand)
{
    struct Case
    {
        int kind;
        QList<LampColour> colours; // RUN STOP FWD REV JOG FAULT COM
    };
    const Case cases[] = {
        {Kind::FwdStart, {L, W, L, W, W, W, W}},      {Kind::RevStart, {L, W, W, L, W, W, W}},
        {Kind::DecStop, {W, O, W, W, W, W, W}},       {Kind::FreeStop, {W, O, W, W, W, W, W}},
        {Kind::FwdJogPress, {L, W, L, W, L, W, W}},   {Kind::FwdJogRelease, {W, O, W, W, W, W, W}},
        {Kind::Start, {L, W, W, W, W, W, W}},         {Kind::RevJogPress, {L, W, W, L, L, W, W}},
        {Kind::RevJogRelease, {W, O, W, W, W, W, W}},
    };
    for (const Case &c : cases) {
        SetAllLamps(LampColour::Red);
        // The kind is set directly with no click, so only the reply's choice of lamps is tested.
        commands.lastControlCommand = c.kind;
        commands.CommandReply();
        EXPECT_EQ(LampColours(), c.colours) << c.kind;
    }
    SetAllLamps(LampColour::Red);
    // The test uses 7 as a value that matches none of the kinds; CommandReply then leaves every
    // lamp as it was.
    commands.lastControlCommand = 7;
    commands.CommandReply();
    EXPECT_EQ(LampColours(), QList<LampColour>(7, LampColour::Red)) << "unknown kind leaves the lamps";
}

TEST_F(ControlCommandsTest, ReplyLeavesTheLampsToTheRunningScan)
{
    page.UFwdStart->click();
    SetAllLamps(LampColour::Red);
    // While the periodic scan runs, CommandReply leaves the lamps untouched, even after a forward
    // start.
    engine.periodScanRunning = true;
    commands.CommandReply();
    EXPECT_EQ(LampColours(), QList<LampColour>(7, LampColour::Red));
}

TEST_F(ControlCommandsTest, JogActsOnPressAndReleaseOfAnyMouseButton)
{
    // Press and release each queue their own body, whichever mouse button is used.
    EXPECT_EQ(Queued([&] { QTest::mousePress(page.UFwdJog, Qt::LeftButton); }), "010620000005");
    EXPECT_EQ(Queued([&] { QTest::mouseRelease(page.UFwdJog, Qt::LeftButton); }), "010620000006");
    EXPECT_EQ(Queued([&] { QTest::mousePress(page.URevJog, Qt::RightButton); }), "01062000000A");
    EXPECT_EQ(Queued([&] { QTest::mouseRelease(page.URevJog, Qt::RightButton); }), "01062000000B");
    EXPECT_EQ(Queued([&] { QTest::mousePress(page.UFwdJog, Qt::MiddleButton); }), "010620000005");
    // Released away from the button, the button still gets the release.
    EXPECT_EQ(Queued([&] { QTest::mouseRelease(page.UFwdJog, Qt::MiddleButton, {}, QPoint(-50, -50)); }),
              "010620000006");
    // A click is press and release; nothing else.
    EXPECT_EQ(Queued([&] { page.UFwdJog->click(); }), "");
}

TEST_F(ControlCommandsTest, BadSlaveAddressQueuesNothing)
{
    // An empty address and two values above 247 are each refused with exactly one message.
    for (const char *address : {"", "248", "999"}) {
        seam->shown.clear();
        page.MachineID->setEditText(address);
        EXPECT_EQ(Queued([&] { page.UFwdStart->click(); }), "") << address;
        EXPECT_EQ(seam->texts(), QStringList{"Invalid input! Valid range:0-247!"}) << address;
    }
    // A jog press that was refused sends no release of its own.
    seam->shown.clear();
    // The refused press shows its message, and the later release neither queues anything nor shows
    // a second message.
    EXPECT_EQ(Queued([&] { QTest::mousePress(page.UFwdJog, Qt::LeftButton); }), "");
    EXPECT_EQ(Queued([&] { QTest::mouseRelease(page.UFwdJog, Qt::LeftButton); }), "");
    EXPECT_EQ(seam->shown.size(), 1);
}

TEST_F(ControlCommandsTest, BroadcastSwitchesTheAddressToZeroAndBack)
{
    page.MachineID->setEditText("12");
    // Checking broadcast shows 0 and disables the address box, so the next bodies start with 00.
    page.CheckBox1->setChecked(true);
    EXPECT_EQ(page.MachineID->currentText(), "0");
    EXPECT_FALSE(page.MachineID->isEnabled());
    EXPECT_EQ(Queued([&] { page.URevStart->click(); }), "000620000002");
    EXPECT_EQ(Queued([&] { QTest::mousePress(page.URevJog, Qt::LeftButton); }), "00062000000A");
    QTest::mouseRelease(page.URevJog, Qt::LeftButton);

    page.CheckBox1->setChecked(false);
    // Unchecking brings back the address that was in the box before broadcast, and no message is
    // shown.
    EXPECT_EQ(page.MachineID->currentText(), "12");
    EXPECT_TRUE(page.MachineID->isEnabled());
    EXPECT_TRUE(seam->shown.isEmpty());
}

TEST_F(ControlCommandsTest, TypingZeroSwitchesBroadcastOnAndLeavingItGivesOne)
{
    page.MachineID->setEditText("");
    // Typing 0 into the emptied box turns broadcast on and saves "0". Turning broadcast off then
    // gives 1, not 0.
    QTest::keyClicks(page.MachineID, "0");
    EXPECT_TRUE(page.CheckBox1->isChecked());
    EXPECT_EQ(shared.savedSlaveAddress, "0");
    page.CheckBox1->setChecked(false);
    EXPECT_EQ(page.MachineID->currentText(), "1");

    // Digits after a leading zero, or a zero inside a number, are no broadcast.
    page.MachineID->setEditText("10");
    EXPECT_FALSE(page.CheckBox1->isChecked());
}

TEST_F(ControlCommandsTest, BroadcastIsRefusedWhileScanning)
{
    page.MachineID->setEditText("12");
    shared.savedSlaveAddress = "12";
    engine.periodScanRunning = true;

    // While scanning, checking the box is refused: it stays unchecked, and the address returns to
    // 12.
    page.CheckBox1->setChecked(true);
    EXPECT_EQ(seam->texts(), QStringList{"Scanning!Plese close Scan before starting broadcast!"});
    EXPECT_FALSE(page.CheckBox1->isChecked());
    EXPECT_EQ(page.MachineID->currentText(), "12");
    EXPECT_TRUE(page.MachineID->isEnabled());

    seam->shown.clear();
    // Typing 0 is refused in the same way and falls back to the saved 12.
    page.MachineID->setEditText("0");
    EXPECT_EQ(seam->texts(), QStringList{"Scanning!Plese close Scan before starting broadcast!"});
    EXPECT_EQ(page.MachineID->currentText(), "12");
    EXPECT_FALSE(page.CheckBox1->isChecked());
}

TEST_F(ControlCommandsTest, RefusalWhileScanningNeverGoesBackToAddressZero)
{
    // The last accepted address was 0 (broadcast before the scan).
    shared.savedSlaveAddress = "0";
    page.MachineID->setEditText("3");
    engine.periodScanRunning = true;
    // The saved address is 0 here, but the refusal falls back to 1, so a refusal never lands on
    // the broadcast address.
    page.MachineID->setEditText("0");
    EXPECT_EQ(seam->shown.size(), 1);
    EXPECT_EQ(page.MachineID->currentText(), "1");
    EXPECT_FALSE(page.CheckBox1->isChecked());
}
