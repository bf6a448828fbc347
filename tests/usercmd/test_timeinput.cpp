/*
 * Tests the time-input dialog against an EngineState whose interval starts at 200 and whose
 * timeout starts at 300, with a scripted UI seam that records message boxes instead of showing
 * them. Each test prepares the dialog for one setting and puts text into its edit. It then leaves
 * the edit with Ok, Enter, Tab, a mouse click or a reject. Afterwards it checks which state field
 * changed, whether the dialog is still open, where the focus is and what the seam recorded. Values
 * from 50 to 100000 are stored, while empty or out-of-range text brings up the range message.
 */
#include "ui/window/UiSeam.h"
#include "modbus/EngineState.h"
#include "usercmd/window/TimeInput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class TimeInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installs the scripted seam for this test; TearDown sets the instance back to null.
        seam = ScriptedUiSeam::Install();
        // Distinct starting values let each test see which of the two fields a dialog wrote, if
        // any.
        state.packetIntervalMs = 200;
        state.replyTimeoutMs = 300;
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // The dialog on screen with the focus in its edit, holding `text`.
    void showWith(TTimeInput &dialog, const QString &text)
    {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The focus is put in the edit before the text, so the following Return or Tab keys act on
        // the edit.
        dialog.Edit1->setFocus();
        dialog.Edit1->setText(text);
    }

    EngineState state;
    ScriptedUiSeam *seam = nullptr;
};
} // namespace

TEST_F(TimeInputTest, OkStoresValuesInRangeIntoTheSettingOfThePrompt)
{
    // Both bounds and a middle value. Each accepted text is stored as its integer, e.g. "100000"
    // becomes 100000 in packetIntervalMs.
    for (const char *typed : {"50", "100000", "1234"}) {
        TTimeInput interval(state);
        interval.Prepare(TTimeInput::Setting::PacketInterval);
        EXPECT_EQ(interval.windowTitle(), "Time Control");
        EXPECT_EQ(interval.Label1->text(), "Please input the value of package timeinterval");
        interval.Edit1->setText(QString::fromLatin1(typed));
        // Button1Click is called directly, so this loop needs no shown or active window.
        interval.Button1Click();
        EXPECT_EQ(interval.result(), QDialog::Accepted);
        EXPECT_EQ(state.packetIntervalMs, QByteArray(typed).toInt());
    }
    // Prompts for the packet interval leave the reply timeout alone.
    EXPECT_EQ(state.replyTimeoutMs, 300);

    TTimeInput timeout(state);
    timeout.Prepare(TTimeInput::Setting::ReplyTimeout);
    EXPECT_EQ(timeout.Label1->text(), "Please input the value of package timeout");
    // Prepare fills the edit with the current value of the chosen setting: 300 from SetUp.
    EXPECT_EQ(timeout.Edit1->text(), "300");
    timeout.Edit1->setText(QStringLiteral("75"));
    timeout.Button1Click();
    EXPECT_EQ(state.replyTimeoutMs, 75);
    // No value in range produced a message.
    EXPECT_TRUE(seam->shown.isEmpty());
}

// "Ok" pressed with the focus still in the edit (Enter) refuses what leaving it refuses.
TEST_F(TimeInputTest, OkRefusesValuesOutOfRangeAndKeepsTheDialogOpen)
{
    // "49" and "100001" lie just outside the bounds, "" has no number and "5" is far below.
    for (const char *typed : {"49", "100001", "", "5"}) {
        TTimeInput dialog(state);
        dialog.Prepare(TTimeInput::Setting::ReplyTimeout);
        showWith(dialog, QString::fromLatin1(typed));
        QTest::keyClick(dialog.Edit1, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << typed;
        EXPECT_EQ(state.replyTimeoutMs, 300) << typed;
        // Exactly one message for each refused value, so the check runs once per Return.
        ASSERT_EQ(seam->shown.size(), 1) << typed;
        EXPECT_EQ(seam->shown[0].text, "Please input data! Range:50-100000.");
        EXPECT_EQ(QApplication::focusWidget(), dialog.Edit1);
        // Cleared so that the next typed value is counted from zero.
        seam->shown.clear();
    }
}

TEST_F(TimeInputTest, LeavingTheEditWithAValueOutOfRangeShowsTheRangeAndTakesTheFocusBack)
{
    TTimeInput dialog(state);
    dialog.Prepare(TTimeInput::Setting::PacketInterval);
    showWith(dialog, QStringLiteral("49"));
    // Tab tries to move the focus off the edit; with 49 the dialog shows the range and keeps the
    // edit focused.
    QTest::keyClick(dialog.Edit1, Qt::Key_Tab);
    // Lets the queued focus and message handling run before the checks.
    QCoreApplication::processEvents();
    ASSERT_EQ(seam->texts(), QStringList({"Please input data! Range:50-100000."}));
    EXPECT_EQ(QApplication::focusWidget(), dialog.Edit1);

    dialog.Edit1->setText(QStringLiteral("50"));
    QTest::keyClick(dialog.Edit1, Qt::Key_Tab);
    QCoreApplication::processEvents();
    // Still one message: 50 is accepted, so the focus moves on to Button1.
    EXPECT_EQ(seam->shown.size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), dialog.Button1);
}

TEST_F(TimeInputTest, MouseClickOnOkChecksTheValueOnce)
{
    TTimeInput dialog(state);
    dialog.Prepare(TTimeInput::Setting::PacketInterval);
    showWith(dialog, QStringLiteral("100001"));
    // The click takes the focus from the edit and also presses Ok; only one message must result
    // from the two.
    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(seam->shown.size(), 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(state.packetIntervalMs, 200);
}

TEST_F(TimeInputTest, EditTakesDigitsOnlyAndClosingChangesNothing)
{
    TTimeInput dialog(state);
    dialog.Prepare(TTimeInput::Setting::PacketInterval);
    showWith(dialog, QString());
    // Non-digits are dropped as typed: "1a2-3.4" leaves "1234".
    QTest::keyClicks(dialog.Edit1, QStringLiteral("1a2-3.4"));
    EXPECT_EQ(dialog.Edit1->text(), "1234");
    // reject closes the dialog without writing the setting or showing anything.
    dialog.reject();
    EXPECT_EQ(state.packetIntervalMs, 200);
    EXPECT_TRUE(seam->shown.isEmpty());
}
