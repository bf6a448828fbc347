#include "params/ParamTestRig.h"

#include "drive/window/CommonParams.h"
#include "drive/window/DrivePage.h"
#include "serial/Comm.h"
#include "support/WaitFor.h"
#include "support/WindowOnPtyTest.h"

#include <QAction>
#include <QPushButton>
#include <QTabWidget>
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
            EXPECT_EQ(c.t.Text(c.t.shared.commonParamRow, "CODE"), "F" + codes[field]) << table;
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

namespace {
// The main window on a pseudo-terminal whose far end the test plays.
class CommonParamsOnTheLine : public WindowOnPtyTest
{
protected:
    void SetUp() override
    {
        WindowOnPtyTest::SetUp();
        if (HasFatalFailure())
            return;
        form->show();
    }

    // Clicks a common parameter field; `inDialog` runs while the modify dialog is open,
    // which is closed with its "Close" button afterwards. False when no dialog opened.
    bool ClickField(QLineEdit *field, const std::function<void()> &inDialog)
    {
        auto shown = std::make_shared<bool>(false);
        QTimer::singleShot(0, form->InputBox, [this, inDialog, shown] {
            *shown = form->InputBox->isVisible();
            if (*shown) {
                inDialog();
                QTest::mouseClick(form->InputBox->Button3, Qt::LeftButton);
            }
        });
        QTest::mouseClick(field, Qt::LeftButton);
        QCoreApplication::processEvents();
        return *shown;
    }

    // The next frame the drive receives, while the window goes on running.
    QString NextFrame(int ms = 3000) { return QString::fromLatin1(pty.nextFrame(received, ms)); }

    QByteArray received;
};
} // namespace

// An imported table holds other rows than a series table: the fields still act on their
// own parameters, and refuse when the table lacks them.
TEST_F(CommonParamsOnTheLine, FieldsOfAnImportedTableActOnTheirOwnCodes)
{
    QTemporaryDir elsewhere;
    const QString imported = elsewhere.filePath(QStringLiteral("SHOP.DBF"));
    std::vector<ParamRow> rows = {{"F000", "Keypad lock", "0", "1", "0", "", "", "T"},
                                  {"F001", "", "", "", "", "", "", "F"}, // no name: shown after an import
                                  {"F002", "Display", "0", "9", "0", "", "", "T"}};
    for (int index = 0; index <= 13; ++index)
        rows.push_back({QStringLiteral("F1%1").arg(index, 2, 10, QChar('0')), "Parameter", "0.00", "400.00", "1",
                        "", "", "T"});
    rows.push_back({"F115", "Dec time", "0.1", "3000.0", "30.0", "", "", "T"}); // no F114
    rows.push_back({"F125", "Jog acc time", "0.1", "3000.0", "10.0", "", "", "T"}); // no F124, F126
    const int f125 = int(rows.size()) - 1;
    for (int index = 0; index < 10; ++index)
        rows.push_back({QStringLiteral("F2%1").arg(index, 2, 10, QChar('0')), "Parameter", "0", "9", "0", "", "", "T"});
    WriteParamTable(imported, rows);
    seam->fileNames << imported;
    form->PageControl1->setCurrentIndex(1); // the menu entry serves the parameter page
    form->ImportFunctions1->trigger();
    form->PageControl1->setCurrentIndex(0);
    ASSERT_EQ(form->ADOQuery1.recordCount(), int(rows.size()));
    ASSERT_NE(form->ADOQuery1.textAt(11, QStringLiteral("CODE")), "F113");

    // "Frequency" writes its 40.00 into F113.
    EXPECT_TRUE(
        ClickField(form->TabSheet1->Edit9, [&] { QTest::mouseClick(form->InputBox->Button1, Qt::LeftButton); }));
    EXPECT_EQ(NextFrame(), QString::fromLatin1(FrameCodec::AsciiFrame(QStringLiteral("0106010D0FA0"))));

    // "Jog AccTime" reads F125 and stores the value in that row of the imported file.
    EXPECT_TRUE(
        ClickField(form->TabSheet1->Edit13, [&] { QTest::mouseClick(form->InputBox->Button4, Qt::LeftButton); }));
    ASSERT_EQ(NextFrame(), QString::fromLatin1(FrameCodec::AsciiFrame(QStringLiteral("010301190001"))));
    pty.send(FrameCodec::AsciiFrame(QStringLiteral("01030200C8")));
    ASSERT_WAIT_EQ(form->ADOQuery1.textAt(f125, QStringLiteral("NOWDATA")), QStringLiteral("20.0"), 3000);

    // "Acc Time" and "Jog Frequency" have no row: refused, nothing goes out.
    seam->shown.clear();
    EXPECT_FALSE(
        ClickField(form->TabSheet1->Edit10, [&] { QTest::mouseClick(form->InputBox->Button1, Qt::LeftButton); }));
    EXPECT_FALSE(
        ClickField(form->TabSheet1->Edit12, [&] { QTest::mouseClick(form->InputBox->Button4, Qt::LeftButton); }));
    EXPECT_EQ(seam->texts(),
              QStringList({"The parameter table shown has no row for F114 (\"Acc Time\"), so it cannot be read or "
                           "modified from here. Open the drive series' table again or import a table that holds F114.",
                           "The parameter table shown has no row for F124 (\"Jog Frequency\"), so it cannot be read "
                           "or modified from here. Open the drive series' table again or import a table that holds "
                           "F124."}));
    EXPECT_TRUE(NextFrame(600).isEmpty());
}

// The value typed into the dialog a field opens goes through the dialog's checks: more
// decimals than the parameter carries, or a value under its minimum, is refused and
// nothing goes out.
TEST_F(CommonParamsOnTheLine, ValuesTheParameterCannotTakeAreRefused)
{
    QLineEdit *accTime = form->TabSheet1->Edit10; // F114: one decimal, 0.1 to 3000.0
    const auto modifyWith = [&](const QString &typed) {
        QString hint;
        EXPECT_TRUE(ClickField(accTime, [&] {
            QLineEdit *edit = form->InputBox->UmodifyFunc;
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClick(edit, Qt::Key_Home, Qt::ShiftModifier);
            QTest::keyClicks(edit, typed);
            QTest::mouseClick(form->InputBox->Button1, Qt::LeftButton);
            hint = form->InputBox->InputboxHint->text();
        }));
        return hint;
    };
    EXPECT_EQ(modifyWith(QStringLiteral("7.55")), "F114 carries 1 decimal(s); 7.55 has more.");
    EXPECT_EQ(modifyWith(QStringLiteral("0")), "Input data out of range!   Valid range:0.1----3000.0");
    EXPECT_EQ(modifyWith(QStringLiteral("0.05")), "Input data out of range!   Valid range:0.1----3000.0");
    EXPECT_TRUE(NextFrame(400).isEmpty());
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();

    EXPECT_EQ(modifyWith(QStringLiteral("0.1")), "Hint:");
    EXPECT_EQ(NextFrame(), QString::fromLatin1(FrameCodec::AsciiFrame(QStringLiteral("0106010E0001"))));
}
