/*
 * Drives a shown ClonePage with real key and clipboard events. It checks that pasted text passes
 * the same filter as typed keys, both in the list editor and in Edit2 to Edit4. SetUp fixes the
 * separator at a point and TearDown releases it. The page must be the active window so that key
 * events reach the focus widget.
 */
#include "ui/window/StringGrid.h"
#include "clone/window/ClonePage.h"
#include "modbus/FrameCodec.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class ClonePageWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }
    void TearDown() override { DecimalSeparator::OverrideForTests(QString()); }

    // Ctrl+V as a desktop delivers it: a control character with the key.
    static void CtrlV(QWidget *target)
    {
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_V, QString(QChar(0x16)), Qt::ControlModifier);
    }

    ClonePage page;
};
} // namespace

TEST_F(ClonePageWidgetTest, PastedValuesKeepWhatTheirKeysLetIn)
{
    StringGrid *list = page.StringGrid2;
    const QRect cell = list->visualRect(list->model()->index(1, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1);
    QWidget *editor = QApplication::focusWidget();
    ASSERT_NE(editor, list);
    // Only digits and the point survive, so 2,5 Hz-x.7 becomes 25.7; after the typed 1 that gives
    // 125.7.
    QApplication::clipboard()->setText(QStringLiteral("2,5 Hz-x.7"));
    CtrlV(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the list takes the edited text once the key is handled
    EXPECT_EQ(list->Cells(1, 1), QStringLiteral("125.7"));

    // Each field starts from 4, so the filtered paste must append 25.7.
    for (QLineEdit *field : {page.Edit2, page.Edit3, page.Edit4}) {
        field->setText(QStringLiteral("4"));
        CtrlV(field);
        EXPECT_EQ(field->text(), QStringLiteral("425.7"));
    }
}
