/*
 * Tests for the user-command group. Each test fills the slave combo, function combo, address and
 * data fields, presses Send, and reads what was queued on the shared EngineState. Field checks
 * report through the scripted UI seam, and the tests compare its shown list with the expected
 * messages. Most tests look only at the queued body text. The last one puts the group on an
 * EngineRig from the engine fakes to see the command leave as a frame.
 */
#include "ui/window/UiSeam.h"
#include "drive/window/UserCommandGroup.h"
#include "modbus/EngineState.h"
#include "modbus/test_engine_fakes.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class UserCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // Function index 0 gives the "Length" label (read) and 1 gives "Data" (write). Label44 shows
    // "D" in decimal and "H" in hex, so the radix button is clicked only when the current radix
    // differs from the one asked for. Clicking every time would flip it back on alternate calls.
    void Fill(const QString &slave, int function, const QString &address, const QString &lengthOrData,
              bool decimal = false)
    {
        group.UdefineMachine->setEditText(slave);
        group.RandW->setCurrentIndex(function);
        group.UdefineAddr->setText(address);
        group.Edit7->setText(lengthOrData);
        if (decimal != (group.Label44->text() == QLatin1String("D")))
            QTest::mouseClick(group.DecOrHex, Qt::LeftButton);
    }

    // Sends the queued body, or an empty text when nothing was queued.
    QString Send()
    {
        // Clearing the flag and the body first means a refused send comes back empty instead of
        // repeating the previous step's body.
        state.userCommandQueued = false;
        state.userCommandRequest.clear();
        QTest::mouseClick(group.UserDefineSend, Qt::LeftButton);
        return state.userCommandQueued ? state.userCommandRequest : QString();
    }

    // Delivers a tab-reason focus-out straight to the field, so the field's leave check runs
    // without real focus having to move.
    static void LeaveByTab(QWidget *field)
    {
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(field, &leave);
    }

    EngineState state;
    UserCommandGroup group{state};
    ScriptedUiSeam *seam = nullptr;
};
} // namespace

TEST_F(UserCommandTest, StartsWithItsControls)
{
    EXPECT_EQ(group.title(), QStringLiteral("User's Command"));
    EXPECT_EQ(group.UdefineMachine->count(), 61);
    EXPECT_EQ(group.UdefineMachine->itemText(60), QStringLiteral("60"));
    EXPECT_EQ(group.UdefineMachine->currentText(), QStringLiteral("1"));
    EXPECT_EQ(group.RandW->currentText(), QStringLiteral("Read"));
    EXPECT_EQ(group.UdefineAddr->text(), QStringLiteral("1000"));
    EXPECT_EQ(group.LengthOrData->text(), QStringLiteral("Length"));
    EXPECT_EQ(group.Edit7->text(), QStringLiteral("1"));
    EXPECT_EQ(group.Label44->text(), QStringLiteral("H"));
    EXPECT_EQ(group.DecOrHex->toolTip(), QStringLiteral("Dec or Hex"));
    EXPECT_EQ(group.UserDefineSend->text(), QStringLiteral("Se&nd"));

    group.RandW->setCurrentIndex(1);
    EXPECT_EQ(group.LengthOrData->text(), QStringLiteral("Data"));
    group.RandW->setCurrentIndex(0);
    EXPECT_EQ(group.LengthOrData->text(), QStringLiteral("Length"));
}

TEST_F(UserCommandTest, SendQueuesTheBodyBuiltFromTheFields)
{
    // Worked example: slave 1 → 01, Read → 03, address 1000, length 6 → 0006, giving 010310000006.
    Fill("1", 0, "1000", "6");
    EXPECT_EQ(Send(), QStringLiteral("010310000006"));
    // In decimal the slave 247 becomes F7 and the data 1 becomes 0001; function Write gives 06.
    Fill("247", 1, "2000", "1", true);
    EXPECT_EQ(Send(), QStringLiteral("F70620000001"));
    // The slave is always read as decimal, so "10" becomes 0A even with the data field in hex.
    Fill("10", 1, "2000", "1");
    EXPECT_EQ(Send(), QStringLiteral("0A0620000001"));
    // Short hex fields are padded to four digits and "ff" comes out as 00FF. The padded address is
    // also written back into its field.
    Fill("0", 0, "A", "ff");
    EXPECT_EQ(Send(), QStringLiteral("0003000A00FF"));
    EXPECT_EQ(group.UdefineAddr->text(), QStringLiteral("000A"));
    EXPECT_TRUE(seam->shown.isEmpty());
}

TEST_F(UserCommandTest, RadixToggleKeepsTheDigitsAndChangesTheirReading)
{
    // "10" read as hex gives 0010; after the toggle the same digits read as decimal give 000A.
    Fill("1", 1, "2000", "10");
    EXPECT_EQ(Send(), QStringLiteral("010620000010"));
    QTest::mouseClick(group.DecOrHex, Qt::LeftButton);
    EXPECT_EQ(group.Label44->text(), QStringLiteral("D"));
    EXPECT_EQ(group.Edit7->text(), QStringLiteral("10"));
    EXPECT_EQ(Send(), QStringLiteral("01062000000A"));
    QTest::mouseClick(group.DecOrHex, Qt::LeftButton);
    EXPECT_EQ(group.Label44->text(), QStringLiteral("H"));
}

TEST_F(UserCommandTest, FieldChecksRefuseWithTheirMessagesAndQueueNothing)
{
    struct Case
    {
        QString slave, address, data;
        bool decimal;
        QString message;
    };
    // One case per refusal: decimal data above 65535, five hex data digits, empty data, five hex
    // address digits, empty address, slave above 247, a non-numeric slave and an empty slave. Each
    // case shows exactly one message.
    const QList<Case> cases{
        {"1", "1000", "65536", true, "Invalid input! Valid range:0000-65535!"},
        {"1", "1000", "12345", false, "Invalid input! Valid range:0000-FFFF!"},
        {"1", "1000", "", false, "Invalid input! "},
        {"1", "12345", "1", false, "Error input! Please input hex data range:0000-FFFF!"},
        {"1", "", "1", false, "Invalid input! "},
        {"248", "1000", "1", false, "Invalid input! Valid range:0-247!"},
        {"x", "1000", "1", false, "Invalid input! Valid range:0-247!"},
        {"", "1000", "1", false, "Invalid input! Valid range:0-247!"},
    };
    for (const Case &c : cases) {
        seam->shown.clear();
        Fill(c.slave, 0, c.address, c.data, c.decimal);
        EXPECT_TRUE(Send().isEmpty()) << c.message.toStdString();
        EXPECT_EQ(seam->texts(), QStringList{c.message});
    }
    // inputInvalid stays set after refusals; the accepted send at the end clears it again.
    EXPECT_TRUE(group.inputInvalid);

    // Blanks and letters past F never reach the fields, however the text comes in.
    Fill("1", 0, "10G", "1 2");
    // Text set programmatically is filtered too: "G" is dropped from the address and the blank
    // from the data.
    EXPECT_EQ(group.UdefineAddr->text(), QStringLiteral("10"));
    EXPECT_EQ(group.Edit7->text(), QStringLiteral("12"));

    seam->shown.clear();
    Fill("1", 1, "1000", "65535", true);
    // 65535 is the top of the decimal range and comes out as FFFF.
    EXPECT_EQ(Send(), QStringLiteral("01061000FFFF"));
    EXPECT_FALSE(group.inputInvalid);
}

TEST_F(UserCommandTest, LeavingAFieldChecksItAndGivesItTheFocusBack)
{
    // The group must be the active window so that a real Tab key press moves focus and runs the
    // check.
    group.show();
    group.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&group));

    group.UdefineAddr->setText("A");
    LeaveByTab(group.UdefineAddr);
    EXPECT_EQ(group.UdefineAddr->text(), QStringLiteral("000A"));
    EXPECT_TRUE(seam->shown.isEmpty());

    group.UdefineMachine->setFocus(Qt::OtherFocusReason);
    group.UdefineMachine->setEditText("248");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input! Valid range:0-247!"});
    // After a refusal the field takes the focus back with its whole text selected, ready to be
    // typed over.
    EXPECT_TRUE(group.UdefineMachine->hasFocus());
    EXPECT_EQ(group.UdefineMachine->lineEdit()->selectedText(), QStringLiteral("248"));

    seam->shown.clear();
    group.UdefineMachine->setEditText("0"); // broadcast is a valid address
    LeaveByTab(group.UdefineMachine);
    EXPECT_TRUE(seam->shown.isEmpty());

    group.Edit7->setText("12345");
    LeaveByTab(group.Edit7);
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input! Valid range:0000-FFFF!"});
    EXPECT_TRUE(group.Edit7->hasFocus());
    EXPECT_EQ(group.Edit7->selectedText(), QStringLiteral("12345"));

    // A message box or another window taking the focus checks nothing.
    seam->shown.clear();
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(group.Edit7, &away);
    EXPECT_TRUE(seam->shown.isEmpty());
}

TEST_F(UserCommandTest, KeyFiltersAcceptOnlyWhatTheFieldMayHold)
{
    group.UdefineAddr->clear();
    // Lower-case hex letters are upper-cased, while "-" and "g" are dropped.
    QTest::keyClicks(group.UdefineAddr, "1a-g2F");
    EXPECT_EQ(group.UdefineAddr->text(), QStringLiteral("1A2F"));

    group.Edit7->clear();
    QTest::keyClicks(group.Edit7, "b9z");
    EXPECT_EQ(group.Edit7->text(), QStringLiteral("B9"));
    QTest::keyClick(group.Edit7, Qt::Key_Backspace);
    EXPECT_EQ(group.Edit7->text(), QStringLiteral("B"));
    // Switching to decimal changes the data filter: "b" and the blank are refused and only digits
    // remain.
    QTest::mouseClick(group.DecOrHex, Qt::LeftButton);
    group.Edit7->clear();
    QTest::keyClicks(group.Edit7, "1b2 3");
    EXPECT_EQ(group.Edit7->text(), QStringLiteral("123"));

    group.UdefineMachine->setEditText(QString());
    // The slave combo accepts digits only.
    QTest::keyClicks(group.UdefineMachine, "2a4.7");
    EXPECT_EQ(group.UdefineMachine->currentText(), QStringLiteral("247"));
}

TEST_F(UserCommandTest, BroadcastUserCommandIsSentWithoutAwaitingAReply)
{
    EngineRig rig(8);
    UserCommandGroup onEngine(rig.state);
    // The group's slave field says 5 and the body starts with 05. The engine's not waiting for a
    // reply therefore follows the rig's machineId of 0, not the address inside the command.
    rig.context.machineId = QStringLiteral("0");
    onEngine.UdefineMachine->setEditText("5");
    onEngine.Edit7->setText("1");
    // The click handler is called directly. Nothing was filled, so the default address 1000 and
    // the Read function make up the rest of the body.
    onEngine.UserDefineSendClick();
    // A single tick sends the queued command, compared here with its RTU framing.
    rig.Tick();
    ASSERT_EQ(rig.port.frames.size(), 1);
    EXPECT_EQ(rig.port.frames.first(), FrameCodec::RtuFrame(QStringLiteral("050310000001")));
    EXPECT_FALSE(rig.state.awaitingReply);
    EXPECT_TRUE(rig.state.singleCommandPending);
}
