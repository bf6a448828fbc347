// kvt against a simulated drive that answers late or twice, over a pseudo-terminal at 9600
// baud with a 100 ms reply time-out, in ASCII and RTU, by the tick rule and in fast
// polling. Every parameter register R of the drive reads R, so a value that belongs to
// another parameter shows at once: a file read from the misbehaving drive must be the
// file read from a well-behaved one, or kvt must say which parameters it did not read.

#include "KvtProcess.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "support/TempDataFolder.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace simdrive;
using namespace std::chrono_literals;

namespace {

struct Line
{
    LineMode mode;
    bool fast;
};

class KvtOnMisbehavingDrive : public ::testing::TestWithParam<Line>
{
protected:
    // The drive, its registers set to their own addresses.
    void Start(const SimDriveLine::Options &faults)
    {
        SimDriveLine::Options options = faults;
        options.mode = GetParam().mode;
        options.realTime = false;
        line = std::make_unique<SimDriveLine>(SimDriveBus({1}, loadParameterTable(folder.dataFolder(), 0)), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        line->withDrive(1, [](SimDrive &d) {
            for (uint16_t reg = 0x0100; reg <= 0x0199; ++reg)
                d.setParameterRaw(reg, reg);
        });
    }

    QStringList Args(const QStringList &words, bool fast) const
    {
        QStringList args{"--port", line->ttyPath(), "--mode", GetParam().mode == LineMode::Rtu ? "rtu" : "ascii",
                         "--baud", QString::number(baud), "--timeout", QString::number(timeoutMs), "--series", "L", "--address", "1",
                         "--data-folder", folder.dataFolder()};
        if (fast)
            args << "--fast" << "--turnaround" << "0";
        return args + words;
    }

    // The parameters walked: all of F100-F140 in fast polling, fewer by the slower tick rule.
    QString Codes() const { return GetParam().fast ? QStringLiteral("F100-F140") : QStringLiteral("F100-F112"); }

    QByteArray ReadAll(const QString &name, const QString &codes, KvtResult *run, bool fast)
    {
        const QString path = files.filePath(name);
        *run = Kvt(Args({"read-all", "--force", "--out", path, "--codes", codes}, fast));
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What a well-behaved drive gives, read in fast polling.
    QByteArray Reference(const QString &codes)
    {
        KvtResult run;
        const QByteArray file = ReadAll(QStringLiteral("reference.csv"), codes, &run, true);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_GT(file.count('\n'), 2);
        return file;
    }

    void ExpectOwnValues(const SimDriveLine::Options &faults, const char *what)
    {
        SCOPED_TRACE(what);
        Start({});
        const QByteArray reference = Reference(Codes());
        line.reset();
        Start(faults);
        KvtResult run;
        const QByteArray file = ReadAll(QStringLiteral("faulty.csv"), Codes(), &run, GetParam().fast);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(QString::fromLatin1(file), QString::fromLatin1(reference)) << "every value is its own register's";
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    std::unique_ptr<SimDriveLine> line;
    int baud = 9600;
    int timeoutMs = 100;
};

} // namespace

// Every reply three time-outs late: no reply may pass for another parameter's. The rows are
// left behind and named, and `get` says how late the drive answers.
TEST_P(KvtOnMisbehavingDrive, EveryReplyLateByThreeTimeOutsIsNeverTakenForTheNextRows)
{
    Start({});
    const QList<QByteArray> reference = Reference(QStringLiteral("F100-F103")).split('\n');
    line.reset();
    SimDriveLine::Options faults;
    faults.late = GetParam().fast ? 300ms : 330ms;
    Start(faults);
    KvtResult run;
    const QByteArray file = ReadAll(QStringLiteral("late.csv"), QStringLiteral("F100-F103"), &run, GetParam().fast);
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("not read: F100, F102, F103"))) << run;
    for (const QByteArray &row : file.split('\n'))
        EXPECT_TRUE(reference.contains(row)) << "not its own value: " << row.toStdString();

    run = Kvt(Args({"get", "F103"}, GetParam().fast));
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_TRUE(run.err.contains(QRegularExpression(
        QStringLiteral("F103: the drive answers about 3[0-9]{2} ms after each request; the reply time-out is 100 ms"))))
        << run;
}

// Every third reply three time-outs late: those rows are read again, and the file is the
// well-behaved drive's.
TEST_P(KvtOnMisbehavingDrive, EveryThirdReplyLateIsReadAgainAndNoValueShifts)
{
    SimDriveLine::Options faults;
    faults.late = GetParam().fast ? 300ms : 330ms;
    faults.lateEvery = 3;
    ExpectOwnValues(faults, "every third reply late");
}

// Late by a little less than the time-out: still the reply, taken as always.
TEST_P(KvtOnMisbehavingDrive, ReplyJustInsideTheTimeOutIsTaken)
{
    SimDriveLine::Options faults;
    faults.late = 75ms;
    ExpectOwnValues(faults, "75 ms late");
}

// A second copy of each reply: by the tick rule it comes after the window and before the
// next request; in fast polling before the next request (in the gap) or while it goes out.
TEST_P(KvtOnMisbehavingDrive, SecondCopyBeforeOrWhileTheNextRequestGoesOutIsDropped)
{
    SimDriveLine::Options faults;
    if (!GetParam().fast) {
        faults.twice = 260ms;
        ExpectOwnValues(faults, "copy between the window and the next request");
        return;
    }
    // A copy that comes while the next request goes out is held until the time-out, in case it
    // is that request's reply on a line without wire timing; a loaded machine must not let the
    // drive's own answer miss the time-out, or the copy would be taken for it.
    timeoutMs = 1000;
    faults.twice = 2ms;
    ExpectOwnValues(faults, "copy in the gap");
    // At 4800 baud the gap is 7.3 ms and a read request takes 16.7 ms (RTU) or 35.4 ms
    // (ASCII) on the wire: the copy comes just after the next request was written.
    line.reset();
    baud = 4800;
    faults.twice = 9ms;
    ExpectOwnValues(faults, "copy while the next request goes out");
}

INSTANTIATE_TEST_SUITE_P(Lines, KvtOnMisbehavingDrive,
                         ::testing::Values(Line{LineMode::Ascii, false}, Line{LineMode::Rtu, false},
                                           Line{LineMode::Ascii, true}, Line{LineMode::Rtu, true}),
                         [](const auto &info) {
                             return std::string(info.param.mode == LineMode::Rtu ? "Rtu" : "Ascii")
                                    + (info.param.fast ? "Fast" : "Default");
                         });
