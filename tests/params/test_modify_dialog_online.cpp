// The modify dialog as the user meets it over a pseudo-terminal, with clicks and keys: the
// range line shows limits set by other parameters as the drive holds them, the dialog names
// the parameter it edits, it stays usable while those limits are read and when they cannot
// be, and a write the drive refuses says why.
#include "ParamLine.h"

#include "drive/window/DrivePage.h"
#include "drive/window/LampPanel.h"
#include "params/window/InputBox.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Every text the dialog shows in a label, so that a test asks what the user sees wherever
// it stands.
QStringList LabelTexts(const QDialog &dialog)
{
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// Types over whatever the value field holds and clicks "Modify".
void TypeAndModify(TInputBox &dialog, const char *value)
{
    QTest::mouseClick(dialog.UmodifyFunc, Qt::LeftButton);
    QTest::keyClick(dialog.UmodifyFunc, Qt::Key_End);
    QTest::keyClick(dialog.UmodifyFunc, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClicks(dialog.UmodifyFunc, value);
    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
}

// The window on a line with the simulated drive at address 1, both with the shipped
// tables of the first series (F113 lies between F112 = 0.50 and F111 = 50.00).
class ModifyDialogOnSimulatedDrive : public WindowOnSimDriveTest
{
protected:
    void Start(std::chrono::milliseconds turnaround = 0ms, int replyTimeoutMs = 100)
    {
        simdrive::SimDriveLine::Options options;
        options.turnaround = turnaround;
        ASSERT_NO_FATAL_FAILURE(StartWindow(WindowOnLine::Framing::Ascii, replyTimeoutMs, options));
        ASSERT_TRUE(window->ShowActive(1));
    }

    int RowOf(const char *code) const
    {
        for (int row = 0; row < form->ADOQuery1.recordCount(); ++row)
            if (form->ADOQuery1.textAt(row, QStringLiteral("CODE")) == QLatin1String(code))
                return row;
        ADD_FAILURE() << code << " is not in the table shown";
        return 0;
    }
    unsigned Raw(const char *code) const
    {
        return line->withDrive(1, [&](simdrive::SimDrive &d) { return unsigned(d.parameter(QString(code))->raw); });
    }
    QString Stored(const char *code) const { return form->ADOQuery1.textAt(RowOf(code), QStringLiteral("NOWDATA")); }
};
} // namespace

TEST_F(ModifyDialogOnSimulatedDrive, TheRangeLineShowsLimitsSetByOtherParametersAsTheDriveHoldsThem)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    WithModifyDialog(*form, RowOf("F113"), [&](TInputBox &dialog) {
        EXPECT_TRUE(LabelTexts(dialog).contains("F113  Target frequency")) << LabelTexts(dialog).join('|').toStdString();
        EXPECT_WAIT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (F112----F111)  =  0.50----50.00"), 3000);
    });
    // One limit a number, the other a parameter, which the drive now holds at another value.
    line->withDrive(1, [](simdrive::SimDrive &d) { return d.setParameterRaw(0x010B, 6000); });
    WithModifyDialog(*form, RowOf("F124"), [&](TInputBox &dialog) {
        EXPECT_TRUE(LabelTexts(dialog).contains("F124  Jog frequency"));
        EXPECT_WAIT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (0.10----F111)  =  0.10----60.00"), 3000);
    });
    // Limits that are numbers ask the drive nothing.
    const int asked = line->requestsHandled();
    WithModifyDialog(*form, RowOf("F100"), [&](TInputBox &dialog) {
        EXPECT_TRUE(LabelTexts(dialog).contains("F100  User password"));
        QTest::qWait(300);
        EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (0----9999)"));
    });
    EXPECT_EQ(line->requestsHandled(), asked);

    // The first page's "Frequency" field opens the same dialog for F113.
    form->PageControl1->setCurrentIndex(0);
    TInputBox &dialog = *form->InputBox;
    bool opened = false;
    QString name, range;
    QTimer::singleShot(0, &dialog, [&] {
        opened = QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 5000);
        (void)QTest::qWaitFor([&] { return dialog.Label3->text().contains(u'='); }, 3000);
        name = LabelTexts(dialog).filter(QStringLiteral("F113")).join('|');
        range = dialog.Label3->text();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QLineEdit *frequency = form->TabSheet1->commonParameterEdits().at(0);
    QTest::mouseClick(frequency, Qt::LeftButton);
    EXPECT_TRUE(opened);
    EXPECT_EQ(name, QStringLiteral("F113  Target frequency"));
    EXPECT_EQ(range, QStringLiteral("Please input data (F112----F111)  =  0.50----60.00"));
    EXPECT_TRUE(seam->texts().isEmpty()) << seam->texts().join('|').toStdString();
}

TEST_F(ModifyDialogOnSimulatedDrive, AValueTheDriveRefusesSaysSoLightsFaultAndIsNotStored)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    WithModifyDialog(*form, RowOf("F113"), [&](TInputBox &dialog) {
        ASSERT_WAIT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (F112----F111)  =  0.50----50.00"), 3000);
        // The window leaves limits set by other parameters to the drive, which refuses 60.
        TypeAndModify(dialog, "60");
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Failure! Invalid data !"), 3000);
        EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Fault), LampColour::Red);
        EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Com), LampColour::Red);
        EXPECT_EQ(Stored("F113"), QString());
        EXPECT_EQ(Raw("F113"), 5000u);

        TypeAndModify(dialog, "45");
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Modify successfully!"), 3000);
        EXPECT_EQ(Stored("F113"), QStringLiteral("45.00"));
        EXPECT_EQ(Raw("F113"), 4500u);
        EXPECT_EQ(form->Lamps->LampColourOf(Lamp::Com), LampColour::White);
    });
}

TEST_F(ModifyDialogOnSimulatedDrive, TheDialogStaysUsableWhileItsLimitsAreReadAndWhenTheyCannotBe)
{
    // The drive takes 150 ms to answer: the user types and writes before the limits came.
    ASSERT_NO_FATAL_FAILURE(Start(150ms, 400));
    WithModifyDialog(*form, RowOf("F113"), [&](TInputBox &dialog) {
        TypeAndModify(dialog, "45");
        EXPECT_EQ(dialog.UmodifyFunc->text(), QStringLiteral("45.00"));
        EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (F112----F111)"));
        EXPECT_WAIT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (F112----F111)  =  0.50----50.00"), 3000);
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Modify successfully!"), 3000);
        EXPECT_EQ(Raw("F113"), 4500u);
    });

    // "read" clicked while a limit is on the line: the user's read is answered, and the
    // limit not yet read is not asked for.
    WithModifyDialog(*form, RowOf("F113"), [&](TInputBox &dialog) {
        ASSERT_WAIT_FOR(form->engineState.awaitingReply, 3000);
        QTest::mouseClick(dialog.Button4, Qt::LeftButton);
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Read successfully!"), 3000);
        EXPECT_EQ(dialog.UreadFunc->text(), QStringLiteral("45.00"));
        QTest::qWait(600);
        EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (F112----F111)"));
    });

    // Closed while its limits are on the line: what comes for them shows in no later dialog.
    WithModifyDialog(*form, RowOf("F113"), [](TInputBox &) {});
    WithModifyDialog(*form, RowOf("F100"), [&](TInputBox &dialog) {
        QTest::qWait(600);
        EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (0----9999)"));
        TypeAndModify(dialog, "8");
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Modify successfully!"), 3000);
    });

    // A drive in fault reports no parameter: the range line stays as the table gives it
    // and the value is written all the same.
    line->withDrive(1, [](simdrive::SimDrive &d) { d.injectFault(simdrive::StatusOvercurrent); });
    const int asked = line->requestsHandled();
    WithModifyDialog(*form, RowOf("F113"), [&](TInputBox &dialog) {
        ASSERT_WAIT_FOR(line->requestsHandled() > asked && !form->engineState.awaitingReply, 3000);
        QTest::qWait(400);
        EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Please input data (F112----F111)"));
        TypeAndModify(dialog, "40");
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Modify successfully!"), 3000);
        EXPECT_EQ(Raw("F113"), 4000u);
    });
}

// Each exception code of a refused write has its own words; the drive is scripted.
TEST(ModifyDialogOnTheLine, EachExceptionToAWriteHasItsWordsAndLightsFault)
{
    ParamWindowOnLine t({Row("F100", "User password", "0", "9999", "8")});
    ASSERT_TRUE(t.started && t.exposed);
    const std::vector<std::pair<int, QString>> refusals = {
        {1, "Hint: Failure! Invalid function code !"},
        {2, "Hint: Failure! Invalid address !"},
        {3, "Hint: Failure! Invalid data !"},
        {4, "Hint: Failure! Slave inverter is in fault status !"},
        // A code without words of its own leaves the engine's hint for a bad reply.
        {0x0B, "Hint: Error!   Please check!"},
    };
    WithModifyDialog(*t.form, 0, [&](TInputBox &dialog) {
        for (const auto &[code, hint] : refusals) {
            t.form->Lamps->SetLampColour(Lamp::Fault, LampColour::White);
            dialog.InputboxHint->setText(QStringLiteral("Hint:"));
            t.line.drive.exceptionFor[0x0100] = code;
            const qsizetype asked = t.line.drive.requests.size();
            TypeAndModify(dialog, "5");
            ASSERT_WAIT_FOR(t.line.drive.requests.size() > asked && !t.form->engineState.awaitingReply
                                && t.form->Lamps->LampColourOf(Lamp::Fault) == LampColour::Red,
                            3000);
            EXPECT_EQ(dialog.InputboxHint->text(), hint) << code;
            EXPECT_EQ(t.Stored(0, "NOWDATA"), QStringLiteral("8")) << code;
        }
        t.line.drive.exceptionFor.clear();
        TypeAndModify(dialog, "5");
        EXPECT_WAIT_EQ(dialog.InputboxHint->text(), QStringLiteral("Hint: Modify successfully!"), 3000);
        EXPECT_EQ(t.Stored(0, "NOWDATA"), QStringLiteral("5"));
    });
}
