// A user command sequence says on its page where it stands and, when it ends, which end it
// took: its repeat count, a stop condition or STOP.
#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "ui/StringGrid.h"
#include "ui/UiSeam.h"
#include "drive/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"
#include "usercmd/RadioGroup.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/UserDefinePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace simdrive;
using namespace UserCommandGrid;

namespace {
class SequenceEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        SimDriveLine::Options options;
        options.mode = LineMode::Ascii;
        line = std::make_unique<SimDriveLine>(SimDriveBus({1}, loadParameterTable(QStringLiteral(KV_SEED_DATA_DIR), 0)),
                                              options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        window = std::make_unique<WindowOnLine>(line->ttyPath(), WindowOnLine::Framing::Ascii);
        ASSERT_TRUE(window->started);
        TForm1 &f = form();
        f.PageControl1->setCurrentIndex(EngineContext::UserDefinePage);
        f.resize(1200, 800);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        f.UAddChecksum->setChecked(true);
        StringGrid *grid = f.TabSheet3->StringGrid1;
        for (int row : {1, 2}) {
            grid->setCells(SelectColumn, row, QStringLiteral("Yes"));
            grid->setCells(FunctionColumn, row, QStringLiteral("F114"));
        }
    }
    void TearDown() override
    {
        window.reset();
        if (line)
            line->stop();
        DecimalSeparator::OverrideForTests(QString());
        UiSeam::setInstance(nullptr);
    }

    TForm1 &form() { return *window->form; }
    QString note() { return form().TabSheet3->RunNote->text(); }
    void repeatTimes(const char *text)
    {
        form().URepeatTimes->clear();
        QTest::keyClicks(form().URepeatTimes, QString::fromLatin1(text));
    }
    void run() { QTest::mouseClick(form().UdefRun, Qt::LeftButton); }
    bool ended() { return !form().engineState.sequenceRunning; }

    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<SimDriveLine> line;
    std::unique_ptr<WindowOnLine> window;
};
} // namespace

TEST_F(SequenceEnd, TheRepeatCountEndsTheRunAndSaysSo)
{
    repeatTimes("2");
    run();
    EXPECT_EQ(note(), "Sequence running: pass 1 of 2");
    ASSERT_WAIT_FOR(note() == "Sequence running: pass 2 of 2" || ended(), 10000);
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_EQ(note(), "Sequence finished: the list was sent 2 times, as \"Repeat Times\" asks.");
    EXPECT_TRUE(seam->shown.isEmpty()) << seam->texts().join('|').toStdString();
}

TEST_F(SequenceEnd, StopConditionsAndStopEachNameTheirEnd)
{
    repeatTimes("0");
    run();
    EXPECT_EQ(note(), "Sequence running: pass 1 (until STOP)");
    ASSERT_WAIT_FOR(form().commLog.LineCount() >= 3, 10000);
    QTest::mouseClick(form().UdefStop, Qt::LeftButton);
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_TRUE(note().startsWith("Sequence stopped by STOP in pass ")) << note().toStdString();

    // Nobody answers slave 5: "Time Out" stops the run at its first step.
    form().TabSheet1->MachineID->setEditText(QStringLiteral("5"));
    QTest::mouseClick(form().UTimeoutCheck, Qt::LeftButton);
    ASSERT_TRUE(form().UTimeoutCheck->isChecked());
    run();
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_EQ(note(), "Sequence stopped at row 1: the step got no reply in time (\"Time Out\" is checked).");

    // The drive refuses an unknown register: "Error Occur" stops the run there.
    QTest::mouseClick(form().UTimeoutCheck, Qt::LeftButton);
    QTest::mouseClick(form().UErrorCheck, Qt::LeftButton);
    ASSERT_TRUE(form().UErrorCheck->isChecked());
    form().TabSheet1->MachineID->setEditText(QStringLiteral("1"));
    form().TabSheet3->StringGrid1->setCells(FunctionColumn, 2, QStringLiteral("FF99"));
    ASSERT_WAIT_FOR(!form().engineState.awaitingReply, 5000);
    run();
    ASSERT_WAIT_FOR(ended(), 10000);
    EXPECT_EQ(note(), "Sequence stopped at row 2: the step's reply was not valid (\"Error Occur\" is checked).");
    EXPECT_GE(form().engineState.errorCount, 1);
}
