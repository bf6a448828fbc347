/*
 * Checks that pasting through a field's context menu filters the clipboard text the way each
 * field's key filter filters typing, on the drive page and on the user command group. Each case
 * empties one field, gives it focus, pastes a single string and compares the text that is left.
 */
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "drive/window/DrivePage.h"
#include "drive/window/UserCommandGroup.h"
#include "modbus/EngineState.h"
#include "support/ContextMenuPaste.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// Pastes into the field that has the focus, first emptied.
QString PastedInto(QLineEdit *edit, const QString &clipboard)
{
    edit->clear();
    edit->setFocus();
    // A paste that does not happen returns a marker text, so it fails as a mismatch instead of
    // looking like an empty field.
    return PasteFromContextMenu(edit, clipboard) ? edit->text() : QStringLiteral("<no paste>");
}
} // namespace

TEST(FieldPaste, FirstPageFieldsKeepWhatTheirKeysLetIn)
{
    ScriptedUiSeam::Install();
    EngineState engine;
    WindowState shared;
    DrivePage page(engine, shared);
    page.show();
    EXPECT_EQ(PastedInto(page.MachineID->lineEdit(), "-1a2"), QStringLiteral("12"));
    EXPECT_EQ(PastedInto(page.ScanPeriod, "1 000 ms"), QStringLiteral("1000"));
    EXPECT_EQ(PastedInto(page.SeriesStart, "+5"), QStringLiteral("5"));
    EXPECT_EQ(PastedInto(page.SeriesStop, "2.0"), QStringLiteral("20"));
    EXPECT_EQ(PastedInto(page.ArbitraryNum, "1, 3;4-20"), QStringLiteral("1,3420"));
    UiSeam::setInstance(nullptr);
}

TEST(FieldPaste, UserCommandFieldsKeepWhatTheirKeysLetIn)
{
    ScriptedUiSeam::Install();
    EngineState engine;
    UserCommandGroup group(engine);
    group.show();
    EXPECT_EQ(PastedInto(group.UdefineMachine->lineEdit(), "x247"), QStringLiteral("247"));
    // Lower-case hexadecimal digits become capitals, as typed ones do.
    EXPECT_EQ(PastedInto(group.UdefineAddr, "0x1a2f"), QStringLiteral("01A2F"));
    EXPECT_EQ(PastedInto(group.Edit7, "ff-g"), QStringLiteral("FF"));
    // Before this click Edit7 kept the letters ff, and after it the f in "1f 5" is dropped, so the
    // toggle moves the field's filter from hexadecimal digits to decimal ones.
    QTest::mouseClick(group.DecOrHex, Qt::LeftButton);
    EXPECT_EQ(PastedInto(group.Edit7, "1f 5"), QStringLiteral("15"));
    UiSeam::setInstance(nullptr);
}
