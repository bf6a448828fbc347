// kvt, run as a process, warns before a job whose reply time-out cannot hold the job's
// longest exchange, with the time-out it needs, and goes on.
#include "KvtProcess.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "support/TempDataFolder.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace simdrive;

namespace {
// The fixture is one ASCII drive at slave 1 on a pseudo-terminal, built from only the first ten
// parameters of the loaded table.
class KvtTimeOut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<SimParameter> parameters = loadParameterTable(folder.dataFolder(), 0);
        // Cutting the table to ten entries means a job over the whole table makes at most ten
        // parameter exchanges.
        parameters.resize(10);
        SimDriveLine::Options options;
        options.mode = LineMode::Ascii;
        options.realTime = false;
        line = std::make_unique<SimDriveLine>(SimDriveBus({1}, parameters), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
    }

    // Baud and time-out vary from case to case. The mode, series, address and data folder are
    // fixed, and the command words come last.
    QStringList Args(const char *baud, const char *timeout, const QStringList &words) const
    {
        return QStringList{"--port", line->ttyPath(), "--mode", "ascii", "--baud", baud, "--timeout", timeout,
                           "--series", "L", "--address", "1", "--data-folder", folder.dataFolder()}
               + words;
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    std::unique_ptr<SimDriveLine> line;
};
} // namespace

// The warning must come first on stderr, and the job must still finish with status 0.
TEST_F(KvtTimeOut, AJobWhoseTimeOutCannotHoldItsExchangeIsWarnedOf)
{
    const QString clone = files.filePath(QStringLiteral("clone.xls"));
    KvtResult r = Kvt(Args("9600", "300", {"clone", "upload", "--out", clone}));
    EXPECT_EQ(r.status, 0) << r;
    // The needed time, 460 ms, is above the 300 ms given, so the clone upload is warned about.
    EXPECT_TRUE(r.err.startsWith("kvt: warning: At 9600 baud in ASCII a clone packet needs about 460 ms; the reply "
                                 "time-out is 300 ms. Give --timeout 460 or more, or each one ends as a bad reply.\n"))
        << r;

    const QString values = files.filePath(QStringLiteral("values.csv"));
    r = Kvt(Args("2400", "100", {"read-all", "--out", values, "--codes", "F100"}));
    EXPECT_EQ(r.status, 0) << r;
    // At 2400 baud a single read needs about 140 ms, so 100 ms draws the warning.
    EXPECT_TRUE(r.err.startsWith("kvt: warning: At 2400 baud in ASCII a parameter read needs about 140 ms; the "
                                 "reply time-out is 100 ms. Give --timeout 140 or more"))
        << r;

    // The time-out it asks for is enough.
    r = Kvt(Args("2400", "140", {"read-all", "--force", "--out", values, "--codes", "F100"}));
    // Giving exactly the 140 ms the warning asked for must silence it.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_FALSE(r.err.contains("warning")) << r;
}

// 20 ms ticks and a 200 ms time-out hold each read for 260 ms.
TEST_F(KvtTimeOut, ReadAllTellsTheTimeLeftOnItsProgressLines)
{
    const QString values = files.filePath(QStringLiteral("values.csv"));
    // The range F100-F109 makes ten reads, so the progress lines count to 10.
    const KvtResult r = Kvt(Args("115200", "200", {"read-all", "--out", values, "--codes", "F100-F109"}));
    ASSERT_EQ(r.status, 0) << r;
    const QRegularExpression withTimeLeft(QStringLiteral("Reading: (\\d+) of (\\d+), about (\\d+) s left\n"));
    const QRegularExpressionMatch match = withTimeLeft.match(r.err);
    ASSERT_TRUE(match.hasMatch()) << r;
    // Example: "Reading: 3 of 10, about 2 s left" gives 7 reads left, so 2 lies between 1 and 7
    // and passes, while 8 would fail.
    const int left = match.captured(2).toInt() - match.captured(1).toInt();
    EXPECT_GE(match.captured(3).toInt(), 1);
    EXPECT_LE(match.captured(3).toInt(), left) << r;
    EXPECT_FALSE(r.err.contains(QStringLiteral("warning"))) << r;
}
