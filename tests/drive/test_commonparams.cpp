#include "params/ParamTestRig.h"

#include "drive/CommonParams.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// The common parameter fields over a copy of a shipped series table.
struct CommonRig
{
    explicit CommonRig(const char *table = "QX70_L.DBF")
    {
        DbfTestTables::copySeedTable(QString::fromLatin1(table), t.folder.path(), QStringLiteral("QX70_L.DBF"));
        t.page.DriveSeriesExit(0);
        for (const char *text : {"40.00", "30.0", "30.0", "5.00", "10.0", "10.0"}) {
            auto *edit = new QLineEdit(QString::fromLatin1(text), &t.page);
            edit->setReadOnly(true);
            edits.append(edit);
        }
        panel = std::make_unique<CommonParams>(t.shared, t.query, t.page, t.dialog, edits);
        panel->DriveSeriesSelected = [this] { return seriesSelected; };
        t.pageIndex = 0;
    }

    // Clicks a field; `inDialog` runs while the modify dialog is open, which then closes.
    void Click(int field, const std::function<void()> &inDialog = [] {})
    {
        dialogShown = false;
        QTimer::singleShot(0, &t.dialog, [this, inDialog] {
            dialogShown = t.dialog.isVisible();
            dialogValue = t.dialog.UmodifyFunc->text();
            inDialog();
            t.dialog.Button3Click();
        });
        QTest::mouseClick(edits[field], Qt::LeftButton);
    }

    ParamRig t{{}};
    QList<QLineEdit *> edits;
    std::unique_ptr<CommonParams> panel;
    bool seriesSelected = true;
    bool dialogShown = false;
    QString dialogValue;
};
} // namespace

TEST(CommonParams, FieldClickPreparesItsRowAndOpensTheDialogWithTheLocalesSeparator)
{
    CommonRig c;
    DecimalSeparator::OverrideForTests(",");
    c.t.shared.storedDecimalSeparator = ".";
    c.t.SelectCell(5, "CODE");
    c.Click(0);
    EXPECT_TRUE(c.dialogShown);
    EXPECT_EQ(c.edits[0]->text(), "40,00");
    EXPECT_EQ(c.dialogValue, "40,00");
    EXPECT_EQ(c.t.shared.currentParamCode, "113");
    EXPECT_EQ(c.t.shared.commonParamRow, 11);
    EXPECT_EQ(c.t.shared.currentParamMin, "F112");
    EXPECT_EQ(c.t.dialog.Label3->text(), "Please input data (F112----F111)");
    EXPECT_EQ(c.t.query.recNo(), 6); // the grid stays where it was
    EXPECT_FALSE(c.t.shared.silentRowSelect);
}

TEST(CommonParams, EachFieldStandsForItsParameterInBothSeriesTables)
{
    for (const char *table : {"QX70_L.DBF", "QX70_H.DBF"}) {
        CommonRig c(table);
        const QStringList codes = {"113", "114", "115", "124", "125", "126"};
        for (int field = 0; field < 6; ++field) {
            c.t.shared.currentParamCode.clear();
            c.Click(field);
            EXPECT_EQ(c.t.shared.currentParamCode, codes[field]) << table;
            EXPECT_EQ(c.t.shared.commonParamRow, CommonParams::Fields[field].row);
        }
        EXPECT_EQ(c.t.dialog.Label3->text(), "Please input data (0.1----3000.0)") << table;
    }
}

TEST(CommonParams, WithoutASeriesTheDialogOpensWithTheFieldsCodeAndNoRange)
{
    CommonRig c;
    c.Click(1); // a series row first: its limits must not stay
    c.seriesSelected = false;
    c.t.shared.commonParamRow = 12;
    c.Click(3);
    EXPECT_TRUE(c.dialogShown);
    EXPECT_EQ(c.t.shared.currentParamCode, "124");
    EXPECT_EQ(c.t.shared.commonParamRow, 12);
    EXPECT_EQ(c.t.dialog.Label3->text(), "Please input data");
    EXPECT_TRUE(c.t.shared.currentParamMin.isEmpty());
}

TEST(CommonParams, ModifyFromAFieldStoresIntoThatParametersRow)
{
    CommonRig c;
    c.t.SelectCell(2, "CODE");
    c.Click(3, [&] {
        c.t.dialog.UmodifyFunc->setText("7.5");
        c.t.dialog.Button1Click();
    });
    EXPECT_EQ(c.t.rig.state.paramWriteRequest, "0106011802EE"); // F124, 7.50 Hz
    ASSERT_GT(c.t.TickUntilExamined(), 0);
    EXPECT_EQ(c.t.Text(21, "NOWDATA"), "7.50");
    EXPECT_EQ(c.t.Text(21, "MODIFY"), "7.50");
    EXPECT_TRUE(c.t.query.valueAt(2, "NOWDATA").isNull());
    EXPECT_EQ(c.edits[3]->text(), "5.00"); // the field is not updated from the drive

    // A read from the field's dialog goes to the same row.
    c.t.drive.registers[0x0119] = 300; // F125
    c.Click(4, [&] { c.t.dialog.Button4Click(); });
    ASSERT_GT(c.t.TickUntilExamined(), 0);
    EXPECT_EQ(c.t.Text(22, "NOWDATA"), "30.0");
}
