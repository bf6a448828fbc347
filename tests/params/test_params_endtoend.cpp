/*
 * Runs the parameter page inside a real window. One fixture starts the simulated drive program on
 * a pseudo-terminal and works the parameter dialog and read-all over the serial line, once in
 * ASCII and once in RTU framing. The other builds the main window with no drive attached. It
 * checks that walks are refused or lock the other pages, that leaving the series box switches the
 * parameter table, and that export and import work. Results are read back from the NOWDATA and
 * MODIFY columns of the query, the dialog's hint line and the texts recorded by the scripted UI
 * seam.
 */
#include "ParamTestRig.h"

#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "drive/window/DrivePage.h"
#include "drive/window/LampPanel.h"
#include "serial/Comm.h"
#include "usercmd/window/UserDefinePage.h"
#include "support/TempDataFolder.h"
#include "support/WaitUntil.h"
#include "support/WindowOnSimDriveTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// The simulated drive program on its own pseudo-terminal, linked as COM1 of the folder.
class SimulatedDrive
{
public:
    // Polls the program's merged output for up to 10 seconds and returns true only once "Linked
    // as" appears. A missing binary or an early exit returns false, with the reason left in why.
    bool Start(const QString &dataFolder, const QString &mode, QString *why)
    {
        const QString program = QStringLiteral(KV_BIN_DIR "/korvan-veltaro-simdrive");
        if (!QFileInfo::exists(program)) {
            *why = program + QStringLiteral(" has not been built");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The link path places the program's terminal in the folder as COM1, which is the port the
        // window opens through comLink.
        m_process.start(program, {QStringLiteral("--mode"), mode, QStringLiteral("--addresses"), QStringLiteral("1"),
                                  QStringLiteral("--tables"), dataFolder, QStringLiteral("--baud"),
                                  QStringLiteral("115200"), QStringLiteral("--link"),
                                  dataFolder + QStringLiteral("/ports/COM1")});
        QByteArray said;
        kvtest::WaitUntil(
            [&] {
                said += m_process.readAll();
                return said.contains("Linked as") || m_process.state() == QProcess::NotRunning;
            },
            10000);
        *why = QString::fromLocal8Bit(said);
        return said.contains("Linked as");
    }
    // The program is asked to terminate and is killed only if it has not finished within 5
    // seconds.
    ~SimulatedDrive()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

private:
    QProcess m_process;
};

using kvtest::WaitUntil;
} // namespace

class ParamsEndToEnd : public WindowOnSimDriveTest, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        WindowOnSimDriveTest::SetUp();
        const QString mode = QString::fromLatin1(GetParam());
        QString why;
        bool driveStarted = false;
        // The drive program links itself as COM1 of the folder; 115200 baud, 50 ms reply time-out.
        WindowOnLine::Options options;
        // The framing is chosen from the test parameter, so each test runs once in each mode.
        options.framing = mode == QLatin1String("rtu") ? WindowOnLine::Framing::Rtu : WindowOnLine::Framing::Ascii;
        options.replyTimeoutMs = 50;
        options.comLink = 1;
        // The three-row table is written and the drive started from inside prepare, because the
        // drive reads its tables from the folder's data folder.
        options.prepare = [&](TempProgramFolder &folder) {
            WriteParamTable(folder.table(QStringLiteral("QX70_L.DBF")),
                            {{"F100", "User password", "0", "9999", "8", "", "", "T"},
                             {"F101", "Reserved", "--", "--", "--", "", "", "F"},
                             {"F102", "Rated current", "0.0", "100.0", "17.0", "", "", "T"}});
            driveStarted = drive.Start(folder.dataFolder(), mode, &why);
        };
        window = std::make_unique<WindowOnLine>(QString(), options);
        // Without a linked drive the test is skipped instead of failing.
        if (!driveStarted)
            GTEST_SKIP() << "no simulated drive: " << why.toStdString();
        ASSERT_NO_FATAL_FAILURE(WindowStarted());
        form->PageControl1->setCurrentIndex(1);
    }

    QString Stored(int row) const { return form->ADOQuery1.textAt(row, QStringLiteral("NOWDATA")); }

    SimulatedDrive drive;
};

TEST_P(ParamsEndToEnd, ReadWriteAndReadAllOverTheLine)
{
    // One parameter read from the dialog of the third row.
    DbfQuery &query = form->ADOQuery1;
    query.first();
    query.moveBy(2);
    // The row is selected silently, so the dialog opens on the third row without the usual side
    // effects.
    form->shared.silentRowSelect = true;
    form->TabSheet2->SelectParameterRow();
    form->InputBox->Button4Click();
    // Replies arrive asynchronously, so the test waits until the stored value is filled in.
    ASSERT_TRUE(WaitUntil([&] { return !Stored(2).isEmpty(); }));
    EXPECT_EQ(Stored(2), "17.0");
    EXPECT_EQ(form->InputBox->InputboxHint->text(), "Hint: Read successfully!");

    // A write, then the drive is asked again.
    form->InputBox->UmodifyFunc->setText("22.5");
    form->InputBox->Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return form->InputBox->InputboxHint->text() == "Hint: Modify successfully!"; }))
        << form->InputBox->InputboxHint->text().toStdString();
    EXPECT_EQ(Stored(2), "22.5");

    // Read all: two reads for three rows with a reserved one in the middle.
    const int sentBefore = form->engineState.totalCount;
    form->TabSheet2->ReadAll->click();
    ASSERT_TRUE(WaitUntil([&] { return seam->texts().contains("Have finished reading all codes!"); }))
        << seam->texts().join('|').toStdString();
    // The finish message can appear before the last reply is handled, so the test also waits until
    // no reply is awaited.
    ASSERT_TRUE(WaitUntil([&] { return !form->engineState.awaitingReply; }));
    EXPECT_EQ(form->engineState.totalCount - sentBefore, 2);
    EXPECT_EQ(form->engineState.timeoutCount, 0);
    EXPECT_EQ(Stored(0), "8");
    // Reading 22.5 back shows that the earlier write reached the drive.
    EXPECT_EQ(Stored(2), "22.5");
    EXPECT_EQ(query.textAt(2, QStringLiteral("MODIFY")), "22.5");
    EXPECT_EQ(form->TabSheet2->ReadAll->text(), "Read all functions_ok");
}

INSTANTIATE_TEST_SUITE_P(Modes, ParamsEndToEnd, ::testing::Values("ascii", "rtu"));

// The parameter page's wiring in the main window, without a drive on the line.
class ParamsInMainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        form = std::make_unique<TForm1>(folder.path());
        ASSERT_TRUE(RunHandler([&] { form->FormActivate(); })) << seam->texts().join('|').toStdString();
        form->PageControl1->setCurrentIndex(1);
    }
    void TearDown() override
    {
        // The form is destroyed before the seam instance is cleared.
        form.reset();
        UiSeam::setInstance(nullptr);
    }

    TempProgramFolder folder;
    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<TForm1> form;
};

TEST_F(ParamsInMainWindow, WalksRefuseWhileBroadcastingOrRunningAndLockTheOtherPages)
{
    QPushButton *readAll = form->TabSheet2->ReadAll;
    form->TabSheet1->CheckBox1->setChecked(true);
    readAll->click();
    form->TabSheet1->CheckBox1->setChecked(false);
    form->Lamps->SetLampColour(Lamp::Run, LampColour::Lime);
    form->TabSheet2->WriteAll->click();
    // Both messages name read-all, although the second comes from the write-all button.
    EXPECT_EQ(seam->texts(), (QStringList{"Please stop broadcast before you start read all function!",
                                          "Please stop running before you start read all function!"}));

    form->Lamps->SetLampColour(Lamp::Run, LampColour::White);
    // With the run lamp white the walk starts; its button becomes a cancel and the other pages
    // stay disabled until the second click.
    readAll->click();
    EXPECT_EQ(readAll->text(), "Read all functions_cancel");
    EXPECT_FALSE(form->TabSheet1->isEnabled());
    EXPECT_FALSE(form->TabSheet3->isEnabled());
    EXPECT_FALSE(form->UProtocol->isEnabled());
    EXPECT_FALSE(form->TabSheet2->WriteAll->isEnabled());
    readAll->click();
    EXPECT_TRUE(form->TabSheet1->isEnabled());
    EXPECT_TRUE(form->UProtocol->isEnabled());
    EXPECT_TRUE(form->TabSheet1->Edit9->isEnabled());
}

TEST_F(ParamsInMainWindow, SeriesBoxExitMenuItemsAndTheEnginesHintLine)
{
    EXPECT_TRUE(form->ADOQuery1.tablePath().endsWith("QX70_L.DBF"));
    form->TabSheet1->DriveSeries->setCurrentIndex(1);
    // A focus-out caused by the combo opening its own list leaves the table unchanged; only a real
    // focus-out loads the table of the chosen series.
    QFocusEvent toItsList(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(form->TabSheet1->DriveSeries, &toItsList);
    EXPECT_TRUE(form->ADOQuery1.tablePath().endsWith("QX70_L.DBF"));
    QFocusEvent leave(QEvent::FocusOut);
    QCoreApplication::sendEvent(form->TabSheet1->DriveSeries, &leave);
    EXPECT_TRUE(form->ADOQuery1.tablePath().endsWith("QX70_H.DBF"));
    EXPECT_EQ(form->TabSheet2->paramTableName, "QX70_H.DBF");

    QTemporaryDir target;
    // The export is given a name without an extension, and the file is written with ".dbf" added.
    seam->fileNames = {target.filePath("h-series")};
    form->ExportFunctions1->trigger();
    EXPECT_TRUE(QFileInfo::exists(target.filePath("h-series.dbf")));
    seam->fileNames = {target.filePath("h-series.dbf")};
    form->ImportFunctions1->trigger();
    EXPECT_EQ(form->ADOQuery1.recordCount(), 523); // every record, also those without a NAME

    // An error reply from the engine is shown on the dialog's hint line, and the dialog keeps its
    // title.
    form->engine->ReplyError();
    EXPECT_EQ(form->InputBox->InputboxHint->text(), "Hint: Error!   Please check!");
    EXPECT_EQ(form->InputBox->windowTitle(), "Input Box");
}
