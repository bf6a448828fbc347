/*
 * Drives the checksum dialog through its widgets as a user would: keys and context-menu pastes
 * into the input box, the calculate button or Return, and the close button. Each test builds its
 * own dialog, and those that rely on focus, shortcuts or a popup menu show it first. Results are
 * read back from the labels, so captions and result texts are compared word for word.
 */
#include "modbus/window/CheckSumBox.h"
#include "modbus/FrameCodec.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(CheckSumBox, StartsWithItsCaptionsAndSize)
{
    TCheckSumBox box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Check Sum"));
    // The dialog opens at this fixed size, and the calculate button is the default one, which is
    // why Return in the input box calculates further down.
    EXPECT_EQ(box.size(), QSize(612, 328));
    EXPECT_EQ(box.Label2->text(),
              QStringLiteral("Input hexacecimal value series in the follow text.Eech character should show by two digital. "));
    EXPECT_EQ(box.Label5->text(), QStringLiteral("EX:   1,2 20,0(Dec) input as 01021400(Hex).        The number of Max "
                                                 "input character is 60."));
    EXPECT_EQ(box.Label6->text(), QStringLiteral("Hint: "));
    EXPECT_TRUE(box.CalButton->isDefault());
}

TEST(CheckSumBox, TypingKeepsOnlyUpperCaseHexDigits)
{
    TCheckSumBox box;
    // Lowercase "a" is dropped rather than upper-cased, as are "G" and "x": of "01a0G2x1F" only 0,
    // 1, 0, 2, 1 and F remain.
    QTest::keyClicks(box.UinputText, "01a0G2x1F");
    EXPECT_EQ(box.UinputText->text(), QStringLiteral("01021F"));
    QTest::keyClick(box.UinputText, Qt::Key_Backspace);
    EXPECT_EQ(box.UinputText->text(), QStringLiteral("01021"));
}

// Control keys arrive as control characters (Ctrl+V as 0x16) on a desktop: they must not
// paste or copy around the filter.
TEST(CheckSumBox, ControlKeysDoNotReachTheInput)
{
    TCheckSumBox box;
    box.show();
    box.UinputText->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("zz 01"));
    QTest::keyClicks(box.UinputText, "0102");
    QTest::sendKeyEvent(QTest::Click, box.UinputText, Qt::Key_V, QString(QChar(0x16)), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Click, box.UinputText, Qt::Key_A, QString(QChar(0x01)), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Click, box.UinputText, Qt::Key_C, QString(QChar(0x03)), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Click, box.UinputText, Qt::Key_V, QString(QChar(0x16)), Qt::ControlModifier);
    // The box still holds exactly what was typed, so neither paste, select-all, copy nor the
    // control characters themselves got into it.
    EXPECT_EQ(box.UinputText->text(), QStringLiteral("0102"));
}

// What the context menu pastes is filtered as typed text would be.
TEST(CheckSumBox, PasteFromTheContextMenuKeepsOnlyHexDigits)
{
    TCheckSumBox box;
    box.show();
    box.UinputText->setFocus();
    QTest::keyClicks(box.UinputText, "01");
    QApplication::clipboard()->setText(QStringLiteral("0a 14-x00"));
    const QPoint inside = box.UinputText->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, box.UinputText->mapToGlobal(inside));
    QApplication::sendEvent(box.UinputText, &rightClick);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    bool pasted = false;
    // Only the first action whose text contains "Paste" is clicked; the flag keeps a second match
    // from pasting twice.
    for (QAction *action : menu->actions()) {
        if (!pasted && action->text().contains(QStringLiteral("Paste"))) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            pasted = true;
        }
    }
    ASSERT_TRUE(pasted);
    // "0a 14-x00" loses a, the space, the dash and x, leaving "01400", which the paste puts after
    // the typed "01".
    EXPECT_EQ(box.UinputText->text(), QStringLiteral("0101400"));
}

TEST(CheckSumBox, CalculatesBothChecksumsOnEnter)
{
    TCheckSumBox box;
    box.show();
    box.UinputText->setFocus();
    QTest::keyClicks(box.UinputText, "01021400");
    QTest::keyClick(box.UinputText, Qt::Key_Return);
    // LRC of the bytes 01 02 14 00: they sum to 17H, and the two's complement of 17H is E9H.
    EXPECT_EQ(box.UlrcSum->text(), QStringLiteral("LRC checksum =E9"));
    EXPECT_EQ(box.UcrcSum->text(), QStringLiteral("CRC_16 checksum =AF18"));

    box.UinputText->setText(QString());
    box.CalButtonClick();
    // With no bytes the sum is 0, so the LRC is 00, and the Modbus CRC keeps its starting value
    // FFFF.
    EXPECT_EQ(box.UlrcSum->text(), QStringLiteral("LRC checksum =00"));
    EXPECT_EQ(box.UcrcSum->text(), QStringLiteral("CRC_16 checksum =FFFF"));

    box.UinputText->setText(QStringLiteral("010214000")); // the odd digit is ignored by both
    box.CalButtonClick();
    EXPECT_EQ(box.UlrcSum->text(), QStringLiteral("LRC checksum =E9"));
    EXPECT_EQ(box.UcrcSum->text(), QStringLiteral("CRC_16 checksum =AF18"));
}

TEST(CheckSumBox, InputOver120CharactersOnlyChangesTheHint)
{
    TCheckSumBox box;
    box.UinputText->setText(QStringLiteral("01021400"));
    box.CalButtonClick();
    // 121 digits are one over the 120 allowed (60 bytes of two digits each): only the hint
    // changes, and the LRC label keeps E9 from the run before.
    box.UinputText->setText(QString(121, u'1'));
    box.CalButtonClick();
    EXPECT_EQ(box.Label6->text(), QStringLiteral("Hint: Input data length out of range!"));
    EXPECT_EQ(box.UlrcSum->text(), QStringLiteral("LRC checksum =E9"));

    const QString longest(120, u'1');
    box.UinputText->setText(longest);
    box.CalButtonClick();
    // Exactly 120 digits are accepted, and the expected LRC comes from the frame codec itself
    // rather than from a hand-worked number.
    EXPECT_EQ(box.UlrcSum->text(), QStringLiteral("LRC checksum =") + FrameCodec::LrcOfHexText(longest));
    EXPECT_EQ(box.Label6->text(), QStringLiteral("Hint: Input data length out of range!"))
        << "a good calculation leaves the hint alone";
}

TEST(CheckSumBox, CloseEndsTheDialog)
{
    TCheckSumBox box;
    box.show();
    QTest::mouseClick(box.Uclose, Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
}
