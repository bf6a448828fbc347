// Values the modify dialog refuses, typed into the dialog opened from the parameter grid of
// the real window; the drive at the far end of a pseudo-terminal shows what was sent.
#include "ParamLine.h"

#include "params/window/InputBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// Types `value` over the dialog's edit, clicks "Modify" and waits for the hint to leave
// "Hint:"; returns the hint then.
QString ModifyFromRow(ParamWindowOnLine &t, int row, const QString &value, QString *editAfter = nullptr)
{
    QString hint;
    WithModifyDialog(*t.form, row, [&](TInputBox &dialog) {
        QLineEdit *edit = dialog.UmodifyFunc;
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClicks(edit, value);
        QTest::mouseClick(dialog.Button1, Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return dialog.InputboxHint->text() != QLatin1String("Hint:"); }, 2000);
        hint = dialog.InputboxHint->text();
        if (editAfter)
            *editAfter = dialog.UmodifyFunc->text();
    });
    return hint;
}

std::vector<ParamRow> Table()
{
    return {Row("F113", "Target frequency", "0.50", "400.00", "50.00"),
            Row("F114", "1st acceleration time", "0.1", "3000.0", "5.0")};
}
} // namespace

TEST(ModifyDialogValues, MoreDecimalsThanTheParameterCarriesAreRefusedNotCut)
{
    ParamWindowOnLine t(Table());
    ASSERT_TRUE(t.started && t.exposed);
    QString edit;
    EXPECT_EQ(ModifyFromRow(t, 1, QStringLiteral("7.55"), &edit), "F114 carries 1 decimal(s); 7.55 has more.");
    EXPECT_EQ(edit, "7.55");
    EXPECT_EQ(ModifyFromRow(t, 0, QStringLiteral("12.345")), "F113 carries 2 decimal(s); 12.345 has more.");
    QTest::qWait(150);
    EXPECT_TRUE(t.line.Requests("06").isEmpty()) << t.line.Requests("06").join(' ').toStdString();

    EXPECT_EQ(ModifyFromRow(t, 1, QStringLiteral("7.5")), "Hint: Modify successfully!");
    EXPECT_EQ(t.line.Requests("06"), QStringList{"010E:004B"});
}

TEST(ModifyDialogValues, AValueBelowTheMinimumIsRefused)
{
    ParamWindowOnLine t(Table());
    ASSERT_TRUE(t.started && t.exposed);
    EXPECT_EQ(ModifyFromRow(t, 1, QStringLiteral("0")), "Input data out of range!   Valid range:0.1----3000.0");
    EXPECT_EQ(ModifyFromRow(t, 0, QStringLiteral("0.49")), "Input data out of range!   Valid range:0.50----400.00");
    QTest::qWait(150);
    EXPECT_TRUE(t.line.Requests("06").isEmpty()) << t.line.Requests("06").join(' ').toStdString();
    // The minimum itself is in range.
    EXPECT_EQ(ModifyFromRow(t, 0, QStringLiteral("0.50")), "Hint: Modify successfully!");
    EXPECT_EQ(t.line.Requests("06"), QStringList{"010D:0032"});
}
