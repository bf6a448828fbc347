/*
 * Widget tests for the value-entry dialog as a real shown window. The fixture fills the shared
 * window state with F113 (limits 0.00 and 400.00, value 40.00), forces "." as the decimal
 * separator, installs a scripted UI seam and waits for the dialog to be active. Teardown undoes
 * the separator override and the seam so they do not reach later tests. One test checks that
 * re-activating the dialog reloads the value from the shared state. The other checks that pasted
 * text passes the same key filter as typed text.
 */
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/window/InputBox.h"
#include "support/ContextMenuPaste.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class InputBoxWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        shared.decimalSeparator = QStringLiteral(".");
        shared.currentParamCode = QStringLiteral("113");
        shared.currentParamMin = QStringLiteral("0.00");
        shared.currentParamMax = QStringLiteral("400.00");
        shared.currentParamValue = QStringLiteral("40.00");
        // The dialog's callbacks report machine 1 and series 0.
        dialog.MachineIdText = [] { return QStringLiteral("1"); };
        dialog.SeriesIndex = [] { return 0; };
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    void TearDown() override
    {
        DecimalSeparator::OverrideForTests(QString());
        UiSeam::setInstance(nullptr);
    }

    WindowState shared;
    EngineState engine;
    // Declared after shared and engine, so both are constructed before the dialog that is given
    // them.
    TInputBox dialog{shared, engine};
    ScriptedUiSeam *seam = nullptr;
};
} // namespace

TEST_F(InputBoxWidgetTest, ComingBackFromAnotherWindowOfTheProgramReloadsTheValue)
{
    EXPECT_EQ(dialog.UmodifyFunc->text(), QStringLiteral("40.00"));
    dialog.UmodifyFunc->setFocus();
    QTest::keyClicks(dialog.UmodifyFunc, "12");
    // Typing appends at the cursor, so the edit holds "40.0012" before the window is left.
    EXPECT_EQ(dialog.UmodifyFunc->text(), QStringLiteral("40.0012"));

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    shared.currentParamValue = QStringLiteral("35.00");
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.UmodifyFunc->text(), QStringLiteral("35.00"));
}

TEST_F(InputBoxWidgetTest, PasteKeepsWhatTheKeyFilterLetsIn)
{
    dialog.UmodifyFunc->clear();
    dialog.UmodifyFunc->setFocus();
    ASSERT_TRUE(PasteFromContextMenu(dialog.UmodifyFunc, QStringLiteral("-5")));
    // The filter drops "-", so only "5" lands.
    EXPECT_EQ(dialog.UmodifyFunc->text(), QStringLiteral("5"));
    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
    EXPECT_TRUE(seam->shown.isEmpty());
    EXPECT_TRUE(engine.paramWriteQueued);
    // The frame reads as slave 01, function 06, register 010D (F113) and the value 01F4. 0x01F4 is
    // 500, which is 5 scaled by the two decimals of "0.00".
    EXPECT_EQ(engine.paramWriteRequest, QStringLiteral("0106010D01F4"));

    // Ctrl+V (a control character on a desktop) pastes through the same filter.
    dialog.UmodifyFunc->clear();
    QApplication::clipboard()->setText(QStringLiteral("1,2a.5"));
    QTest::sendKeyEvent(QTest::Click, dialog.UmodifyFunc, Qt::Key_V, QString(QChar(0x16)), Qt::ControlModifier);
    // The comma and the "a" are dropped by the filter, leaving "12.5".
    EXPECT_EQ(dialog.UmodifyFunc->text(), QStringLiteral("12.5"));
}
