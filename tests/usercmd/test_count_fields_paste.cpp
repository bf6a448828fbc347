/*
 * Checks that numeric fields keep the digits of a pasted text instead of refusing it: the delay
 * field of TTimeInput and a line edit given the repeat-count key filter. Pasting goes through the
 * context menu with the scripted UI seam installed, and the seam is removed at the end.
 */
#include "ui/window/UiSeam.h"
#include "modbus/EngineState.h"
#include "support/ContextMenuPaste.h"
#include "usercmd/window/SequenceControls.h"
#include "usercmd/window/TimeInput.h"

#include <gtest/gtest.h>

// A pasted number keeps its digits, as typing it would, instead of being refused whole.
TEST(CountFieldsPaste, PastedNumbersKeepTheirDigits)
{
    ScriptedUiSeam::Install();
    EngineState state;
    TTimeInput dialog(state);
    dialog.show();
    dialog.Edit1->clear();
    dialog.Edit1->setFocus();
    ASSERT_TRUE(PasteFromContextMenu(dialog.Edit1, QStringLiteral("1 000 ms")));
    EXPECT_EQ(dialog.Edit1->text(), QStringLiteral("1000"));
    dialog.Edit1->clear();
    // Eleven digits paste as their first nine, so the field caps the length rather than refusing
    // the paste.
    ASSERT_TRUE(PasteFromContextMenu(dialog.Edit1, QStringLiteral("12345678901")));
    EXPECT_EQ(dialog.Edit1->text(), QStringLiteral("123456789"));
    dialog.close();

    QLineEdit repeatTimes;
    SequenceControls::InstallRepeatTimesKeyFilter(&repeatTimes);
    repeatTimes.show();
    repeatTimes.setFocus();
    ASSERT_TRUE(PasteFromContextMenu(&repeatTimes, QStringLiteral("x3\n")));
    EXPECT_EQ(repeatTimes.text(), QStringLiteral("3"));
    UiSeam::setInstance(nullptr);
}
