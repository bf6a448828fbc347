#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "dbf/DbfQuery.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/CloneModule.h"
#include "clone/window/ClonePage.h"
#include "drive/window/DrivePage.h"
#include "modbus/FastPolling.h"
#include "modbus/FrameCodec.h"
#include "params/window/ParamPage.h"
#include "params/window/ReadWriteAll.h"
#include "serial/Comm.h"
#include "support/WaitFor.h"
#include "support/WindowOnSimDriveTest.h"
#include "usercmd/window/RadioGroup.h"
#include "usercmd/UserCommandGrid.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace simdrive;

// The program with fast polling on, against the simulated drive paced at 115200 baud with
// a drive turnaround of 1 ms: what runs through the engine runs on top unchanged.
namespace {
class FastPollingOverTheLine : public WindowOnSimDriveTest, public ::testing::WithParamInterface<const char *>
{
protected:
    // Long enough for a drive on a busy test machine; fast polling does not wait for it.
    static constexpr int ReplyTimeoutMs = 300;

    bool Rtu() const { return QString::fromLatin1(GetParam()) == QLatin1String("rtu"); }

    // Starts the drive with `parameters` and the window on its line, fast polling on.
    TForm1 *Start(std::vector<SimParameter> parameters)
    {
        SimDriveLine::Options options;
        options.baud = 115200;
        options.turnaround = std::chrono::milliseconds(1);
        options.realTime = false;
        StartWindow(Rtu() ? WindowOnLine::Framing::Rtu : WindowOnLine::Framing::Ascii, ReplyTimeoutMs, options, {1},
                    std::move(parameters));
        if (HasFatalFailure())
            return nullptr;
        form->TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        form->fastPolling->Switch->setChecked(true);
        return form;
    }
};
} // namespace

// Every row of the shipped table is read without a fault, in far less time than the tick
// rule gives.
TEST_P(FastPollingOverTheLine, ReadAllOfTheShippedTable)
{
    TForm1 *form = Start(ShippedDriveParameters());
    ASSERT_TRUE(form);
    form->PageControl1->setCurrentIndex(1);
    DbfQuery &table = form->ADOQuery1;
    int reads = 0;
    for (int row = 0; row < table.recordCount(); ++row)
        reads += table.textAt(row, QStringLiteral("NAME")) != QLatin1String("Reserved");
    ASSERT_GT(reads, 400);

    const QAbstractItemModel &grid = *form->TabSheet2->DBGrid1->model();
    QSignalSpy gridResets(&grid, &QAbstractItemModel::modelReset);

    QElapsedTimer clock;
    clock.start();
    form->TabSheet2->ReadAll->click();
    const EngineState &s = form->engineState;
    ASSERT_WAIT_FOR(!form->paramWalks->reading() && !s.awaitingReply, 120000);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(s.errorCount, 0);
    EXPECT_EQ(s.timeoutCount, 0);
    EXPECT_EQ(line->repliesSent(), reads);
    EXPECT_TRUE(seam->texts().contains(QStringLiteral("Have finished reading all codes!")));
    // Re-opening the table re-lays out the whole grid: once at the end, not once a row.
    EXPECT_LE(gridResets.count(), 3);

    // What was read is in the file, in the grid and in the query alike.
    DbfQuery file;
    file.setFolder(table.folder());
    file.setSql(table.sql());
    file.open();
    ASSERT_EQ(file.recordCount(), table.recordCount());
    const int nowdataColumn = int(table.visibleFieldNames().indexOf(QStringLiteral("NOWDATA")));
    for (int row = 0; row < table.recordCount(); ++row) {
        if (table.textAt(row, QStringLiteral("NAME")) == QLatin1String("Reserved"))
            continue;
        const QString value = table.textAt(row, QStringLiteral("NOWDATA"));
        EXPECT_FALSE(value.isEmpty()) << row;
        EXPECT_EQ(file.textAt(row, QStringLiteral("NOWDATA")), value) << row;
        EXPECT_EQ(file.textAt(row, QStringLiteral("MODIFY")), value) << row;
        EXPECT_EQ(grid.index(row, nowdataColumn).data().toString(), value) << row;
    }
    const int tickRuleMs = reads * (ReplyTimeoutMs / 20 + 3) * 20;
    EXPECT_LT(ms, tickRuleMs / 4) << "not even four times as fast as the tick rule";
}

// A clone upload of 300 parameters and their download to the drive again.
TEST_P(FastPollingOverTheLine, CloneUploadAndDownload)
{
    std::vector<SimParameter> parameters;
    for (int i = 0; i < 300; ++i) {
        const QString code = QStringLiteral("F%1%2").arg(1 + i / 100).arg(i % 100, 2, 10, QChar('0'));
        parameters.push_back(*parameterFromRow(code, "Parameter", "0", "65535", QString::number(i * 7), 0));
    }
    TForm1 *form = Start(parameters);
    ASSERT_TRUE(form);
    ClonePage &page = *form->TabSheet4;
    const EngineState &s = form->engineState;
    form->cloneModule->Button1Click();
    ASSERT_WAIT_FOR(page.Button2->isEnabled() && !form->cloneModule->TransferRunning() && !s.awaitingReply,
                    20000);
    ASSERT_EQ(page.StringGrid2->RowCount(), 300 + 2);
    EXPECT_EQ(page.StringGrid2->Cells(0, 300), QStringLiteral("F399"));
    EXPECT_EQ(page.StringGrid2->Cells(1, 300), QString::number(299 * 7));

    form->cloneModule->Button2Click();
    ASSERT_WAIT_FOR(line->withDrive(1, [](SimDrive &d) { return d.cloneDownload().complete(); })
                        && !form->cloneModule->TransferRunning() && !s.awaitingReply,
                    20000);
    line->withDrive(1, [](SimDrive &d) { EXPECT_EQ(d.cloneDownload().entries.size(), 300u); });
    EXPECT_EQ(s.errorCount, 0);
    EXPECT_EQ(s.timeoutCount, 0);
}

// A sequence keeps its packet interval between steps, and its replies fill the grid.
TEST_P(FastPollingOverTheLine, SequenceKeepsItsPacketInterval)
{
    using namespace UserCommandGrid;
    TForm1 *form = Start(ShippedDriveParameters());
    ASSERT_TRUE(form);
    form->PageControl1->setCurrentIndex(EngineContext::UserDefinePage);
    form->UAddChecksum->setChecked(true);
    form->URepeatTimes->setText(QStringLiteral("1"));
    form->engineState.packetIntervalMs = 200;
    StringGrid *grid = form->TabSheet3->StringGrid1;
    form->TabSheet3->RadioGroup1->setItemIndex(0); // Read
    for (int row = 1; row <= 4; ++row) {
        grid->setCells(SelectColumn, row, QStringLiteral("Yes"));
        grid->setCells(FunctionColumn, row, QStringLiteral("F103"));
    }
    QElapsedTimer clock;
    clock.start();
    form->UdefRun->click();
    ASSERT_TRUE(form->engineState.sequenceRunning);
    ASSERT_WAIT_FOR(!form->engineState.sequenceRunning, 10000);
    EXPECT_GE(clock.elapsed(), 3 * 200);
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(grid->Cells(ReplyColumn, row), QStringLiteral("7.50")) << row;
    EXPECT_EQ(form->engineState.errorCount, 0);
    EXPECT_EQ(form->engineState.timeoutCount, 0);
}

INSTANTIATE_TEST_SUITE_P(AsciiAndRtu, FastPollingOverTheLine, ::testing::Values("ascii", "rtu"));
