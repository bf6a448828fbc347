/*
 * Drives the parameter grid and its modify dialog through a ParamRig built from a fixed table. The
 * tests check which columns and records the grid lists and which cell opens the dialog. They also
 * check how limits and stored values appear under the current decimal separator, how modify checks
 * input before queuing a write, what the key filter lets through, and how the mouse wheel moves
 * the record and its highlight. Checks made while the dialog is up run through WhileDialogShown.
 */
#include "ParamTestRig.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QImage>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {
// Seven records, of which the grid lists six: F101 has no NAME, so every grid row after it is one
// lower than here. For example, grid row 2 is F103, 3 is F110 and 5 is F121.
std::vector<ParamRow> GridRows()
{
    return {
        {"F100", "User password", "0", "9999", "8", "", "", "T"},
        {"F101", "", "", "", "", "", "", "F"}, // no NAME: never listed
        {"F102", "Rated current", "--", "--", "17.0", "", "", "F"},
        {"F103", "Rated power", "", "", "7.50", "", "", "F"},
        {"F110", "Holding time of starting frequency", "0.0", "650.0", "0.0", "12,5", "12,5", "T"},
        {"F113", "Target frequency", "F112", "F111", "50.00", "", "", "T"},
        {"F121", "Reserved", "--", "--", "--", "", "", "F"},
    };
}

// Runs `inspect` while the modify dialog is on screen, then closes it; false when the
// dialog never opened.
bool WhileDialogShown(TInputBox &dialog, const std::function<void()> &inspect, const std::function<void()> &open)
{
    bool shown = false;
    // The zero-delay timer is queued before open(), so if open() waits in an event loop with the
    // dialog up, the timer fires inside that loop and sees it visible. Button3Click then closes
    // the dialog so it does not stay open into the next step.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        inspect();
        dialog.Button3Click();
    });
    open();
    QCoreApplication::processEvents(); // let the timer fire when nothing opened
    // When open() returned without showing anything, the timer ran only at processEvents above, so
    // shown stays false.
    return shown;
}
} // namespace

TEST(ParamGrid, ListsSevenColumnsWithoutWriteableAndWithoutNamelessRecords)
{
    ParamRig t(GridRows());
    const QAbstractItemModel *model = t.page.DBGrid1->model();
    ASSERT_EQ(model->columnCount(), 7);
    QStringList titles;
    // Titles are read in model order, so the joined string also checks the column order, not just
    // the names.
    for (int c = 0; c < 7; ++c)
        titles << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles.join(','), "CODE,NAME,MIN,MAX,DEFAULT,NOWDATA,MODIFY");
    // Six of the seven records; F101, which has no NAME, must be none of them.
    ASSERT_EQ(model->rowCount(), 6);
    for (int r = 0; r < 6; ++r)
        EXPECT_NE(model->data(model->index(r, 0)).toString(), "F101");
}

TEST(ParamGrid, OnlyTheModifyColumnOpensTheDialog)
{
    ParamRig t(GridRows());
    // A click or double click outside MODIFY must neither open the dialog nor choose a current
    // parameter.
    t.SelectCell(0, "NAME");
    EXPECT_FALSE(WhileDialogShown(t.dialog, [] {}, [&] { t.page.DBGrid1CellClick({}); }));
    EXPECT_FALSE(WhileDialogShown(t.dialog, [] {}, [&] { t.page.DBGrid1DblClick({}); }));
    EXPECT_TRUE(t.shared.currentParamCode.isEmpty());

    // On MODIFY the dialog shows F100's limits, and the current code is stored without its F:
    // "100".
    t.SelectCell(0, "MODIFY");
    QString range, code;
    EXPECT_TRUE(WhileDialogShown(
        t.dialog, [&] { range = t.dialog.Label3->text(); code = t.shared.currentParamCode; },
        [&] { t.page.DBGrid1CellClick({}); }));
    EXPECT_EQ(range, "Please input data (0----9999)");
    EXPECT_EQ(code, "100");
}

TEST(ParamGrid, RowSelectionLoadsLimitsAndStoredValueInTheLocalesSeparator)
{
    ParamRig t(GridRows());
    // Stored under a comma locale, shown now under a point locale.
    t.shared.storedDecimalSeparator = ",";
    // F110's stored values are "12,5", written under the comma set just above.
    t.SelectCell(3, "MODIFY"); // F110
    QString edit, hint;
    EXPECT_TRUE(WhileDialogShown(
        t.dialog, [&] { edit = t.dialog.UmodifyFunc->text(); hint = t.dialog.InputboxHint->text(); },
        [&] { t.page.SelectParameterRow(); }));
    // Under the point separator, the stored "12,5" appears as "12.5" in both the edit and the
    // shared current value, and the hint is reset to its bare "Hint:".
    EXPECT_EQ(edit, "12.5");
    EXPECT_EQ(hint, "Hint:");
    EXPECT_EQ(t.shared.currentParamValue, "12.5");

    // Limits written with "." appear with the locale's comma.
    DecimalSeparator::OverrideForTests(",");
    t.shared.storedDecimalSeparator = ",";
    // silentRowSelect loads the row without showing the dialog and is cleared by the call, so each
    // silent load must set it again.
    t.shared.silentRowSelect = true;
    t.page.SelectParameterRow();
    EXPECT_FALSE(t.shared.silentRowSelect);
    EXPECT_EQ(t.dialog.Label3->text(), "Please input data (0,0----650,0)");
    EXPECT_EQ(t.shared.currentParamMin, "0,0");
    EXPECT_EQ(t.shared.currentParamValue, "12,5");
    EXPECT_FALSE(t.dialog.isVisible());
}

TEST(ParamGrid, ReservedRowsAndRowsWithoutLimits)
{
    ParamRig t(GridRows());
    t.SelectCell(5, "MODIFY"); // F121 Reserved
    // A sentinel code that shows a reserved row leaves the current parameter as it was.
    t.shared.currentParamCode = "999";
    EXPECT_FALSE(WhileDialogShown(t.dialog, [] {}, [&] { t.page.SelectParameterRow(); }));
    ASSERT_EQ(t.seam->texts(), QStringList{"This parameter is not allowed to read or write!"});
    EXPECT_EQ(t.shared.currentParamCode, "999");

    // No limits: the dialog opens, reading is allowed, modifying is refused.
    t.SelectCell(2, "MODIFY"); // F103, MIN and MAX empty
    EXPECT_TRUE(WhileDialogShown(
        t.dialog,
        [&] {
            EXPECT_EQ(t.dialog.Label3->text(), "Please input data");
            // Modify with "7" is refused for want of limits; the read that follows still queues a
            // request for F103's register 0103.
            t.dialog.UmodifyFunc->setText("7");
            t.dialog.Button1Click();
            t.dialog.Button4Click();
        },
        [&] { t.page.SelectParameterRow(); }));
    EXPECT_EQ(t.seam->texts().last(), "This code is not allowed to modify!");
    EXPECT_FALSE(t.rig.state.paramWriteQueued);
    EXPECT_TRUE(t.rig.state.paramReadQueued);
    EXPECT_EQ(t.rig.state.paramReadRequest, "010301030001");
}

TEST(ParamGrid, ModifyChecksTheInputAndQueuesTheWrite)
{
    ParamRig t(GridRows());
    // The current parameter is set directly, with no grid selection, so Button1Click checks
    // against these limits alone.
    t.shared.currentParamCode = "110";
    t.shared.currentParamMin = "0.0";
    t.shared.currentParamMax = "650.0";
    TInputBox &d = t.dialog;

    d.UmodifyFunc->clear();
    d.Button1Click();
    EXPECT_EQ(d.InputboxHint->text(), "Hint: Please input data!");

    // 650.1 is above 650.0: the hint names the valid range, the input is left selected, and
    // nothing is queued.
    d.UmodifyFunc->setText("650.1");
    d.Button1Click();
    EXPECT_EQ(d.InputboxHint->text(), "Input data out of range!   Valid range:0.0----650.0");
    EXPECT_EQ(d.UmodifyFunc->selectedText(), "650.1");
    EXPECT_FALSE(t.rig.state.paramWriteQueued);

    // Machine id 2 becomes the request's first byte. "12.30" is normalised to "12.3" and sent as
    // word 007B (123, that is 12.3 at one decimal) to 010A, which is 0x100 plus 10 for F110.
    t.machineId = "2";
    d.UmodifyFunc->setText("12.30");
    d.Button1Click();
    EXPECT_EQ(d.InputboxHint->text(), "Hint:");
    EXPECT_EQ(d.UmodifyFunc->text(), "12.3");
    EXPECT_TRUE(t.rig.state.paramWriteQueued);
    EXPECT_EQ(t.rig.state.paramWriteRequest, "0206010A007B");
    EXPECT_EQ(d.queuedWriteText(), "12.3");

    // A limit naming another parameter: no range check, but no word above FFFF either.
    t.shared.currentParamCode = "113";
    // A MIN naming F112 turns off the range check. 700 at two decimals would be word 70000, above
    // 65535, so nothing is queued and only the seam message explains why, leaving the hint as it
    // was.
    t.shared.currentParamMin = "F112";
    t.rig.state.paramWriteQueued = false;
    d.InputboxHint->setText("Hint: before");
    d.UmodifyFunc->setText("700");
    d.Button1Click();
    EXPECT_FALSE(t.rig.state.paramWriteQueued);
    EXPECT_EQ(d.InputboxHint->text(), "Hint: before");
    EXPECT_EQ(t.seam->texts().last(), "700.00 is too large to send: this parameter carries at most 655.35.");

    // Two separators: the conversion error reaches the general error handler.
    d.UmodifyFunc->setText("1.2.3");
    EXPECT_THROW(d.Button1Click(), ConversionError);
}

TEST(ParamGrid, KeyFilterKeepsDigitsAndTheLocaleSeparator)
{
    ParamRig t(GridRows());
    // With "," as separator, only digits and the comma survive the typed keys: "1a2.,3-4 " gives
    // "12,34". Backspace still deletes.
    t.shared.decimalSeparator = ",";
    t.dialog.show();
    QTest::keyClicks(t.dialog.UmodifyFunc, "1a2.,3-4 ");
    EXPECT_EQ(t.dialog.UmodifyFunc->text(), "12,34");
    QTest::keyClick(t.dialog.UmodifyFunc, Qt::Key_Backspace);
    EXPECT_EQ(t.dialog.UmodifyFunc->text(), "12,3");
    // Button3 hides the dialog and clears the edit.
    t.dialog.Button3Click();
    EXPECT_TRUE(t.dialog.UmodifyFunc->text().isEmpty());
    EXPECT_FALSE(t.dialog.isVisible());
}

TEST(ParamGrid, WheelMovesOneRecordAndTheHighlightFollows)
{
    ParamRig t(GridRows());
    // The page is shown at a real size so the viewport can be grabbed and the rows have on-screen
    // rects.
    t.page.resize(1000, 400);
    t.page.show();
    t.SelectCell(1, "CODE");
    auto wheel = [&](int delta) {
        const QPointF at(20, 20);
        QWheelEvent event(at, t.page.DBGrid1->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(t.page.DBGrid1->viewport(), &event);
    };
    wheel(-120); // towards the user
    // recNo counts from 1 and follows the grid row: one notch down from grid row 1 (recNo 2) gives
    // recNo 3, and two notches up end at recNo 1, the first row.
    EXPECT_EQ(t.query.recNo(), 3);
    EXPECT_EQ(t.page.DBGrid1->currentIndex().row(), 2);
    wheel(120);
    wheel(120);
    EXPECT_EQ(t.query.recNo(), 1);

    // The whole current row is white on dark violet, the others are not.
    const QImage image = t.page.DBGrid1->viewport()->grab().toImage();
    const QTableView *grid = t.page.DBGrid1;
    for (int column = 0; column < 7; ++column) {
        const QRect current = grid->visualRect(grid->model()->index(0, column));
        const QRect other = grid->visualRect(grid->model()->index(1, column));
        // The sample point is one pixel inside each cell's bottom-left corner, clear of the grid
        // lines.
        EXPECT_EQ(image.pixelColor(current.left() + 1, current.bottom() - 1), QColor(64, 0, 128)) << column;
        EXPECT_NE(image.pixelColor(other.left() + 1, other.bottom() - 1), QColor(64, 0, 128)) << column;
    }
}
