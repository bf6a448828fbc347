// kvt on a line that never falls quiet: nothing can be sent, so kvt ends with status 1 and
// says the line is busy, instead of waiting for ever or blaming the drive.

#include "KvtProcess.h"
#include "support/PtyPair.h"
#include "support/LineNoise.h"
#include "support/TempDataFolder.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class KvtOnANoisyLine : public ::testing::TestWithParam<bool>
{
protected:
    QStringList Args(const QStringList &words) const
    {
        QStringList args{"--port", pty.slavePath, "--mode", "ascii", "--baud", "9600", "--timeout", "100",
                         "--series", "L", "--address", "1", "--data-folder", folder.dataFolder()};
        if (GetParam())
            args << "--fast" << "--turnaround" << "0";
        return args + words;
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    PtyPair pty;
};

} // namespace

TEST_P(KvtOnANoisyLine, EndsWithStatusOneAndSaysTheLineIsBusy)
{
    LineNoise noise(pty.master);
    const QString busy = QStringLiteral("The line is busy: bytes keep arriving and nothing can be sent. ")
                       + QStringLiteral("Check the wiring and that no other master is on the line.");
    QElapsedTimer clock;
    clock.start();
    KvtResult run = Kvt(Args({"get", "F113"}), 20000);
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("F113: ") + busy)) << run;
    EXPECT_LT(clock.elapsed(), 10000);

    // A walk is given up as a whole; the tick rule alone keeps the test short.
    if (GetParam())
        return;
    const QString out = files.filePath(QStringLiteral("values.csv"));
    run = Kvt(Args({"read-all", "--force", "--out", out, "--codes", "F100-F105"}), 20000);
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(run.err.endsWith(busy + QStringLiteral(" ") + out + QStringLiteral(" was not written.\n"))) << run;
    EXPECT_FALSE(QFile::exists(out));
}

INSTANTIATE_TEST_SUITE_P(TickRuleAndFastPolling, KvtOnANoisyLine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "FastPolling" : "TickRule";
                         });
