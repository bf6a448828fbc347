/*
 * Drives a lone DrivePage, built on its own engine and shared state, with real focus changes and
 * key presses, and checks how a refused entry is handled. A scripted UI seam records each message
 * instead of showing a dialog, so the test reads the texts after a Tab. A refused field keeps the
 * focus with its text selected, so the next typing replaces it. A valid value then reaches the
 * engine or the shared state without a second message.
 */
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "drive/window/DrivePage.h"
#include "modbus/EngineState.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// The first page's fields as the user meets them: typed into, left with a real Tab,
// refused, and typed into again.
class DrivePageFieldsTest : public ::testing::Test
{
protected:
    // The window must be active for focus and key events to land on the fields.
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }
    // The seam is uninstalled so later tests do not see it.
    void TearDown() override { UiSeam::setInstance(nullptr); }

    // Empties the field, gives it the focus and types `text` into it.
    static void TypeInto(QWidget *field, QLineEdit *edit, const QString &text)
    {
        edit->clear();
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    static void Tab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }

    // engine and shared are declared before page, which is built on them.
    EngineState engine;
    WindowState shared;
    DrivePage page{engine, shared};
    ScriptedUiSeam *seam = nullptr;
};
} // namespace

TEST_F(DrivePageFieldsTest, RefusedFieldIsRetypedNotAppendedTo)
{
    QLineEdit *slave = page.MachineID->lineEdit();
    TypeInto(page.MachineID, slave, "300");
    Tab();
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input! Valid range:0-247!"});
    ASSERT_TRUE(page.MachineID->hasFocus());
    EXPECT_EQ(slave->selectedText(), QStringLiteral("300"));
    QTest::keyClicks(QApplication::focusWidget(), "7");
    EXPECT_EQ(page.MachineID->currentText(), QStringLiteral("7"));
    Tab();
    EXPECT_EQ(seam->shown.size(), 1);
    // The accepted address is stored in the shared window state.
    EXPECT_EQ(shared.savedSlaveAddress, QStringLiteral("7"));

    seam->shown.clear();
    TypeInto(page.ScanPeriod, page.ScanPeriod, "50");
    Tab();
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input data! Valid range: 100-360000."});
    ASSERT_TRUE(page.ScanPeriod->hasFocus());
    EXPECT_EQ(page.ScanPeriod->selectedText(), QStringLiteral("50"));
    QTest::keyClicks(QApplication::focusWidget(), "900");
    EXPECT_EQ(page.ScanPeriod->text(), QStringLiteral("900"));
    Tab();
    EXPECT_EQ(seam->shown.size(), 1);
    EXPECT_FALSE(page.ScanPeriod->hasFocus());
    EXPECT_EQ(engine.scanPeriodMs, 900);

    // The last entry of the list out of range is selected for correction.
    seam->shown.clear();
    TypeInto(page.ArbitraryNum, page.ArbitraryNum, "1,300");
    Tab();
    EXPECT_EQ(seam->texts(), QStringList{"Invalid input data! Valid range: 1-247."});
    ASSERT_TRUE(page.ArbitraryNum->hasFocus());
    EXPECT_EQ(page.ArbitraryNum->selectedText(), QStringLiteral("1,300"));
    QTest::keyClicks(QApplication::focusWidget(), "1,3");
    EXPECT_EQ(page.ArbitraryNum->text(), QStringLiteral("1,3"));
    Tab();
    EXPECT_EQ(seam->shown.size(), 1);
    EXPECT_EQ(page.scan.arbitraryList(), (QList<int>{1, 3}));
}
