// kvt, the program, against the simulated drive on a pseudo-terminal (ASCII and RTU) and
// against a pymodbus slave; bad input must give its message and status and put no byte on
// the line.

#include "KvtProcess.h"
#include "SimDriveLine.h"
#include "base/AtomicFile.h"
#include "SimDriveServer.h"
#include "SimParameterTable.h"
#include "support/PtyPair.h"
#include "support/WaitUntil.h"
#include "support/TempDataFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace simdrive;

namespace {

// Only the framing is set; every other line option keeps its default.
SimDriveLine::Options LineOptions(LineMode mode)
{
    SimDriveLine::Options options;
    options.mode = mode;
    return options;
}

// A broadcast gets no reply: kvt may end before the drive's line has taken the frame.
template <typename F>
auto Eventually(F read, decltype(read()) expected)
{
    // Waits up to 3 seconds for read() to reach the expected value, then reads once more so a
    // failing EXPECT shows the value actually reached.
    kvtest::WaitUntil([&] { return read() == expected; }, 3000);
    return read();
}

uint16_t Register(const QString &code)
{
    // The second character of a code is the group in hex and the rest is a decimal index: "F113"
    // gives group 1, index 13, so 1 * 256 + 13 = 269 = 0x10D.
    const int group = QString(code.at(1)).toInt(nullptr, 16);
    return uint16_t(group * 256 + code.mid(2).toInt());
}

class KvtOnSimulatedDrive : public ::testing::TestWithParam<LineMode>
{
protected:
    void SetUp() override
    {
        // The simulated bus answers at addresses 1 and 2 only, so any other address is silent.
        line = std::make_unique<SimDriveLine>(SimDriveBus({1, 2}, loadParameterTable(folder.dataFolder(), 0)),
                                              LineOptions(GetParam()));
        QString error;
        // Each test gets a fresh pseudo-terminal; kvt is pointed at its path through Args.
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
    }

    // The words come last, so that their options override the connection's.
    QStringList Args(const QStringList &words) const
    {
        return QStringList{} << QStringLiteral("--port") << line->ttyPath() << QStringLiteral("--mode")
                     << (GetParam() == LineMode::Rtu ? QStringLiteral("rtu") : QStringLiteral("ascii"))
                     << QStringLiteral("--baud") << QStringLiteral("115200") << QStringLiteral("--timeout")
                     << QStringLiteral("40") << QStringLiteral("--series") << QStringLiteral("L")
                     << QStringLiteral("--address") << QStringLiteral("1") << QStringLiteral("--data-folder")
                     << folder.dataFolder() << words;
    }

    uint16_t Raw(const QString &code)
    {
        // Reads the stored raw value of drive 1 directly from the simulation, without going
        // through kvt or the line.
        return line->withDrive(1, [&](SimDrive &d) { return d.parameter(Register(code))->raw; });
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    std::unique_ptr<SimDriveLine> line;
};

TEST_P(KvtOnSimulatedDrive, StatusGetAndSetUseTheTableAndTheModifyChecks)
{
    // Asks both drives at once; JSON output is one array element per address, in the order given.
    KvtResult r = Kvt(Args({"status", "1", "2", "--json"}));
    ASSERT_EQ(r.status, 0) << r;
    const QJsonArray status = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(status.size(), 2) << r;
    EXPECT_EQ(status[1].toObject()[QStringLiteral("address")].toString(), QStringLiteral("2"));
    EXPECT_EQ(status[0].toObject()[QStringLiteral("lamps")].toString(), QStringLiteral("STOP"));

    r = Kvt(Args({"get", "F113", "109"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("F113 +Target frequency +50\\.00 +F112 +F111"))))
        << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("F109 +Starting frequency +0\\.50 "))));

    // Limits named by other parameters are read from the drive: F113 lies between F112 and F111.
    r = Kvt(Args({"set", "F113", "45.5"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("F113 +Target frequency +45\\.50 +45\\.50")))) << r;
    // The value has two decimals, so 45.5 is stored as raw 4550.
    EXPECT_EQ(Raw(QStringLiteral("F113")), 4550);
    r = Kvt(Args({"set", "F113", "60"}));
    EXPECT_EQ(r.status, 3) << r;
    // The upper limit 50.00 comes from F111 on the drive, so 60 is refused with status 3 and the
    // stored value stays 4550.
    EXPECT_TRUE(r.err.contains(QStringLiteral("out of range 0.50 .. 50.00"))) << r;
    EXPECT_EQ(Raw(QStringLiteral("F113")), 4550);

    // Address 0 broadcasts the write; nothing is read back.
    r = Kvt(Args({"set", "F114", "7.5", "--address", "0", "--csv"}));
    ASSERT_EQ(r.status, 0) << r;
    // The read_back column is empty because a broadcast gets no reply to read back.
    EXPECT_EQ(r.out, QStringLiteral("code,name,written,read_back\nF114,1st acceleration time,7.5,\n"));
    // Drive 2 also took the broadcast: F114 carries one decimal, so 7.5 is stored as 75.
    EXPECT_EQ(Eventually([&] { return line->withDrive(2, [](SimDrive &d) { return d.parameter(Register("F114"))->raw; }); },
                         uint16_t(75)),
              75);
}

// A drive in fault reports every parameter as FFFF, which is no limit: set says which limit
// it could not read and writes nothing.
TEST_P(KvtOnSimulatedDrive, SetWritesNothingWhenTheDriveWillNotReportALimit)
{
    // With drive 1 in fault, every parameter reads as FFFF, including the limit F112 that set
    // needs before writing.
    line->withDrive(1, [](SimDrive &d) { d.injectFault(StatusOvercurrent); });
    const KvtResult r = Kvt(Args({"set", "F113", "45"}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("The limit F112 of F113 cannot be read: the drive does not allow F112 to be read."))) << r;
    // F113 keeps its starting raw value 5000 (50.00), so nothing was written.
    EXPECT_EQ(Raw(QStringLiteral("F113")), 5000);
}

TEST_P(KvtOnSimulatedDrive, ReadAllWriteAllAndCompareRoundTripThroughEachFileKind)
{
    const QStringList codes = {QStringLiteral("--codes"), QStringLiteral("F100-F120,F131")};
    // The file extension selects the file kind that read-all writes and compare and write-all
    // read.
    for (const QString name : {"set.dbf", "set.xls", "set.csv"}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = files.filePath(name);
        KvtResult r = Kvt(Args(QStringList{"read-all", "--out", file} + codes));
        ASSERT_EQ(r.status, 0) << r;
        // The count of 20 comes from the 21 codes in F100-F120 plus F131, minus the two hidden
        // ones.
        EXPECT_TRUE(r.err.contains(QStringLiteral("Reading: 20 of 20"))) << r; // F101 and F108 are hidden

        r = Kvt(Args({"compare", "--in", file}));
        EXPECT_EQ(r.status, 0) << r;

        // The drive drifts from the file; compare names the parameter, write-all puts it back.
        line->withDrive(1, [](SimDrive &d) { d.setParameterRaw(Register(QStringLiteral("F114")), 123); });
        r = Kvt(Args({"compare", "--in", file, "--csv"}));
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, QStringLiteral("code,name,drive,expected\nF114,1st acceleration time,12.3,5.0\n"));

        // The request count is taken before the dry run, so the check below proves the dry run
        // sent nothing on the line.
        const int handled = line->requestsHandled();
        r = Kvt(Args(QStringList{"write-all", "--in", file, "--dry-run"} + codes));
        ASSERT_EQ(r.status, 0) << r;
        // The dry run prints each write request in hex instead of sending it.
        EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("F114 +1st acceleration time +5\\.0 +01060[0-9A-F]+"))))
            << r;
        EXPECT_FALSE(r.out.contains(QStringLiteral("F102"))) << "read-only parameters are not written";
        EXPECT_EQ(line->requestsHandled(), handled);

        r = Kvt(Args(QStringList{"write-all", "--in", file} + codes));
        ASSERT_EQ(r.status, 0) << r;
        // write-all restores the file's 5.0, stored as raw 50.
        EXPECT_EQ(Raw(QStringLiteral("F114")), 50);
        EXPECT_EQ(Kvt(Args({"compare", "--in", file})).status, 0);
    }
    // The defaults of the table: F113 was left at its default by this test.
    KvtResult r = Kvt(Args(QStringList{"compare", "--defaults"} + codes));
    EXPECT_EQ(r.status, 0) << r;
}

// A list may come from a PC that writes "," as the decimal point: compare reads its values
// as the window's compare does, taking "." or ",", and refuses a value the parameter cannot
// hold rather than cutting it to fit.
TEST_P(KvtOnSimulatedDrive, CompareTakesEitherDecimalPointAndRefusesExtraDecimals)
{
    const QString path = files.filePath(QStringLiteral("comma.csv"));
    // Writes a one-row CSV with the given value for F114 and runs compare against drive 1.
    const auto compareWith = [&](const QByteArray &value) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("code,value\nF114," + value + "\n");
        file.close();
        return Kvt(Args({"compare", "--in", path}));
    };
    EXPECT_EQ(Raw(QStringLiteral("F114")), 50);
    // The value is quoted so that the comma inside it is read as a decimal point, not as a field
    // separator.
    KvtResult r = compareWith("\"5,0\"");
    EXPECT_EQ(r.status, 0) << r;
    r = compareWith("\"5,00\"");
    EXPECT_EQ(r.status, 0) << r;
    r = compareWith("\"6,5\"");
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("F114"))) << r;

    const int handled = line->requestsHandled();
    // 5.05 has two decimals but F114 carries one, so the list is refused as bad input (status 2)
    // before anything is sent.
    r = compareWith("5.05");
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("holds values with more decimals than their parameter carries: F114"))) << r;
    EXPECT_EQ(line->requestsHandled(), handled) << "nothing is read for a list that is refused";
}

TEST_P(KvtOnSimulatedDrive, RunCommandsRawRequestsAndScan)
{
    KvtResult r = Kvt(Args({"command", "1", "fwd"}));
    ASSERT_EQ(r.status, 0) << r;
    // The simulated drive reports running after the fwd command.
    EXPECT_EQ(line->withDrive(1, [](SimDrive &d) { return d.isRunning(); }), true);
    r = Kvt(Args({"status", "1"}));
    EXPECT_TRUE(r.out.contains(QStringLiteral("RUN FWD"))) << r;

    r = Kvt(Args({"command", "0", "free-stop"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("broadcast"))) << r;
    // Both drives on the bus record the same broadcast command, checked one by one with Eventually
    // because no reply confirms it.
    for (int address : {1, 2})
        EXPECT_EQ(Eventually([&] { return line->withDrive(address, [](SimDrive &d) { return d.lastCommand(); }); },
                             uint16_t(4)),
                  4);

    r = Kvt(Args({"raw", "1", "read", "10d", "1", "--json"}));
    ASSERT_EQ(r.status, 0) << r;
    const QJsonObject raw = QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject();
    // 10D is F113's register (see Register), read with a count of 1; the reply 5000 is F113's
    // default raw value.
    EXPECT_EQ(raw[QStringLiteral("request")].toString(), QStringLiteral("0103010D0001"));
    EXPECT_EQ(raw[QStringLiteral("registers")].toString(), QStringLiteral("5000"));
    r = Kvt(Args({"raw", "1", "write", "10D", "0x0FA0"}));
    ASSERT_EQ(r.status, 0) << r;
    // Hex 0FA0 is 4000, written straight to the register with no table check.
    EXPECT_EQ(Raw(QStringLiteral("F113")), 4000);
    // An unknown register is refused by the drive with an exception reply.
    r = Kvt(Args({"raw", "1", "read", "0F63", "1"}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("exception 02"))) << r;

    // Addresses 1 to 3: the output is a header plus one row for each drive that answers, so
    // address 3 adds no row.
    r = Kvt(Args({"scan", "1-3", "--csv"}));
    ASSERT_EQ(r.status, 0) << r;
    const QStringList rows = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << r;
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("1,")));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("2,")));
}

TEST_P(KvtOnSimulatedDrive, CloneUploadAndDownloadThroughAWorkbook)
{
    const QString file = files.filePath(QStringLiteral("clone.xls"));
    // An upload reads the drive's parameters into the workbook and leaves the drive's clone module
    // switched off afterwards.
    KvtResult r = Kvt(Args({"clone", "upload", "--out", file, "--csv"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral(",496,1,380,750\n"))) << r;
    EXPECT_FALSE(line->withDrive(1, [](SimDrive &d) { return d.cloneModuleEnabled(); }));

    // F114 is changed after the upload so that the download has something to put back.
    line->withDrive(1, [](SimDrive &d) { d.setParameterRaw(Register(QStringLiteral("F114")), 99); });
    r = Kvt(Args({"clone", "download", "--in", file}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Downloading: 10 of 10"))) << r;
    EXPECT_EQ(line->withDrive(1, [](SimDrive &d) { return d.cloneDownload().entries.size(); }), 496u);
    EXPECT_EQ(Raw(QStringLiteral("F114")), 50);
}

TEST_P(KvtOnSimulatedDrive, WatchStreamsOneLinePerPollUntilInterrupted)
{
    QProcess watch;
    // Polls both drives every 100 ms and writes CSV lines until the process is stopped.
    watch.start(QStringLiteral(KV_BIN_DIR "/kvt"), Args({"status", "1", "2", "--watch", "100", "--csv"}));
    ASSERT_TRUE(watch.waitForStarted());
    QByteArray out;
    // Reads until seven lines have arrived, a header and three polls of two drives, or until 5
    // seconds pass with no output.
    while (out.count('\n') < 7 && watch.waitForReadyRead(5000))
        out += watch.readAllStandardOutput();
    // The test requires kvt to end on SIGTERM with a normal exit and status 0, and to report a
    // summary on stderr.
    watch.terminate();
    ASSERT_TRUE(watch.waitForFinished(5000));
    out += watch.readAllStandardOutput();
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[0], "time,address,frequency,dc_voltage,speed,current,voltage,status,lamps");
    EXPECT_TRUE(lines[1].contains(",1,0.00,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(",2,0.00,")) << lines[2].toStdString();
    EXPECT_TRUE(watch.readAllStandardError().contains(" answered, 0 without a valid answer."));
}

TEST_P(KvtOnSimulatedDrive, ADriveThatDoesNotAnswerEndsWithStatusOne)
{
    // Nothing answers at address 9, which is a failure of the connection (status 1), not bad
    // input.
    KvtResult r = Kvt(Args({"get", "F113", "--address", "9"}));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("F113: no reply from the drive"))) << r;
    r = Kvt(Args({"scan", "5,6"}));
    EXPECT_EQ(r.status, 1) << r;
}

// Without a drive at the address the walks stop after five silent rows, naming the line,
// instead of trying every row of the table.
TEST_P(KvtOnSimulatedDrive, WalksWithNoDriveAtTheAddressStopEarlyNamingTheLine)
{
    // The expected message names the framing with its data bits: 8 for RTU, 7 for ASCII.
    const QString mode = GetParam() == LineMode::Rtu ? QStringLiteral("RTU 115200 8") : QStringLiteral("ASCII 115200 7");
    const QStringList options = {"--codes", "F100-F140", "--address", "9"};
    const QString values = files.filePath(QStringLiteral("values.csv"));
    struct Case
    {
        QStringList words;
        QString walk;
    };
    for (const Case &c : {Case{{"read-all", "--out", values}, "read all"}, Case{{"compare", "--defaults"}, "compare"}}) {
        const int handled = line->requestsHandled();
        const KvtResult r = Kvt(Args(c.words + options));
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: No drive answers at address 9 on %1, %2 N 1, reply time-out 40 ms: "
                                                  "%3 stopped after 5 rows without a reply.")
                                       .arg(line->ttyPath(), mode, c.walk)))
            << r;
        // Five silent rows cost exactly 20 requests, four for each row; a walk over all of
        // F100-F140 would cost far more.
        EXPECT_EQ(line->requestsHandled() - handled, 5 * 4) << r;
    }
    // Neither walk got a reply, so read-all leaves no values file behind.
    EXPECT_FALSE(QFileInfo::exists(values));
}

// Fast polling takes each reply as soon as it is whole: the same values, in a fraction of
// the time the tick rule needs, with either frame gap; the turnaround still spaces the
// requests.
TEST_P(KvtOnSimulatedDrive, FastPollingReadsTheSameValuesInAFractionOfTheTime)
{
    const QStringList codes = {QStringLiteral("--codes"), QStringLiteral("F100-F160")};
    // Times a whole read-all run and returns the elapsed milliseconds with the file it wrote.
    const auto readAll = [&](const QString &name, const QStringList &options) {
        QElapsedTimer clock;
        clock.start();
        const KvtResult r = Kvt(Args(QStringList{"read-all", "--out", files.filePath(name)} + codes + options));
        EXPECT_EQ(r.status, 0) << r;
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << r;
        return std::make_pair(clock.elapsed(), file.readAll());
    };
    const auto [ruleMs, byRule] = readAll(QStringLiteral("rule.csv"), {});
    const auto [fastMs, fast] = readAll(QStringLiteral("fast.csv"), {"--fast", "--turnaround", "0"});
    ASSERT_GT(byRule.count('\n'), 50);
    // The fast run must write exactly the same bytes as the run that follows the tick rule.
    EXPECT_EQ(fast, byRule);
    // The fast run must take less than a third of the rule's time.
    EXPECT_LT(fastMs * 3, ruleMs) << "fast " << fastMs << " ms, by the tick rule " << ruleMs << " ms";
    const auto [shortestMs, shortest] =
        readAll(QStringLiteral("shortest.csv"), {"--fast", "--turnaround", "0", "--gap", "minimum"});
    EXPECT_EQ(shortest, byRule) << "with the minimum gap, " << shortestMs << " ms";

    const auto [pacedMs, paced] = readAll(QStringLiteral("paced.csv"), {"--fast", "--turnaround", "20"});
    EXPECT_EQ(paced, byRule);
    // One request per parameter row, with the header line not counted, and each spaced by at least
    // the 20 ms turnaround.
    EXPECT_GE(pacedMs, 20 * (byRule.count('\n') - 1));
}

// read-all --force replaces its file whole: killed at any moment it leaves the old file or
// the new one, nothing beside them, and the file has the mode a plain save gives it.
class KvtReadAllKilled : public KvtOnSimulatedDrive
{
};

// This suite is instantiated for RTU only.
TEST_P(KvtReadAllKilled, EveryKillLeavesTheOldFileOrTheNewOneWholeAndNothingBeside)
{
    const QString out = files.filePath(QStringLiteral("set.dbf"));
    const auto contents = [&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    // --force is needed because the file exists after the first run; the two codes keep each run
    // short.
    const QStringList readAll = Args({"read-all", "--out", out, "--force", "--codes", "F102,F104"});
    KvtResult r = Kvt(readAll);
    ASSERT_EQ(r.status, 0) << r;
    const QByteArray before = contents();
    // umask can only be read by setting it, so it is set to 0 and then put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &info), 0);
    // A file made by a plain save gets 0666 less the umask; the replaced file must have the same
    // mode.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << (info.st_mode & 0777);

    // Changing F104 makes the second run write different contents, so the old and new files can be
    // told apart.
    line->withDrive(1, [](SimDrive &d) { d.setParameterRaw(Register(QStringLiteral("F104")), 77); });
    r = Kvt(readAll);
    ASSERT_EQ(r.status, 0) << r;
    const QByteArray after = contents();
    ASSERT_NE(before, after);
    // The backreference matches only the final progress line, where both numbers are equal.
    const QRegularExpression lastRead(QStringLiteral("Reading: (\\d+) of \\1"));
    ASSERT_TRUE(lastRead.match(r.err).hasMatch()) << r;

    QStringList tries;
    for (int attempt = 0; attempt < 20; ++attempt) {
        {
            QFile file(out);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(before);
        }
        QProcess kvt;
        kvt.setReadChannel(QProcess::StandardError);
        kvt.start(QStringLiteral(KV_BIN_DIR "/kvt"), readAll);
        // The file is written once the last parameter is read: the kill falls in the last
        // reply, the writing or after it, at a random moment.
        QByteArray err;
        // Reads stderr until the final progress line appears, then waits a random 0 to 24 ms
        // before killing kvt.
        while (!lastRead.match(QString::fromUtf8(err)).hasMatch() && kvt.waitForReadyRead(10000))
            err += kvt.readAllStandardError();
        ASSERT_TRUE(lastRead.match(QString::fromUtf8(err)).hasMatch()) << err.toStdString();
        const int delayMs = int(QRandomGenerator::global()->bounded(25));
        QThread::msleep(delayMs);
        kvt.kill();
        kvt.waitForFinished();
        const QByteArray found = contents();
        // After each kill the file must equal the old or the new contents; anything else counts as
        // neither.
        const QString which = found == before ? QStringLiteral("old") : found == after ? QStringLiteral("new")
                                                                                          : QStringLiteral("neither");
        tries << QStringLiteral("%1 ms: %2").arg(delayMs).arg(which);
        EXPECT_NE(which, "neither") << "killed " << delayMs << " ms after the last read";
        // Only a kill in the instant between naming the new file and renaming it may leave a
        // file beside; the next save in the folder removes it (checked below).
        for (const QString &name : QDir(files.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(name == QLatin1String("set.dbf") || AtomicFile::IsLeftOver(name))
                << name.toStdString() << ", killed " << delayMs << " ms after the last read";
    }
    // A last full run must clear any leftover from the killed runs, so only set.dbf remains.
    EXPECT_EQ(Kvt(readAll).status, 0);
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("set.dbf")});
    // Prints each attempt's delay and outcome for the test log.
    std::printf("%s\n", qPrintable(tries.join(QStringLiteral("; "))));
}

INSTANTIATE_TEST_SUITE_P(Rtu, KvtReadAllKilled, ::testing::Values(LineMode::Rtu));

// The name function turns each framing into a readable test name.
INSTANTIATE_TEST_SUITE_P(Framings, KvtOnSimulatedDrive, ::testing::Values(LineMode::Ascii, LineMode::Rtu),
                         [](const auto &info) { return info.param == LineMode::Rtu ? "Rtu" : "Ascii"; });

// kvt on drives behind a gateway: Modbus TCP, and a serial server carrying RTU bytes.
enum class Gateway { ModbusTcp, SerialServer };

class KvtThroughGateway : public ::testing::TestWithParam<Gateway>
{
protected:
    void SetUp() override
    {
        SimDriveServer::Options options;
        options.protocol = GetParam() == Gateway::ModbusTcp ? SimDriveServer::Protocol::ModbusTcp
                                                            : SimDriveServer::Protocol::SerialBytes;
        options.mode = LineMode::Rtu;
        options.realTime = false;
        // The simulated gateway serves one drive at address 1, with RTU as its line framing.
        server = std::make_unique<SimDriveServer>(SimDriveBus({1}, loadParameterTable(folder.dataFolder(), 0)), options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    QString PortName() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(GetParam() == Gateway::ModbusTcp ? QStringLiteral("tcp") : QStringLiteral("serial+tcp"))
            .arg(server->port());
    }

    QStringList Args(const QStringList &words) const
    {
        // Unlike the line suite, the words are appended last so that their options override these.
        return QStringList{"--port", PortName(), "--mode", "rtu", "--baud", "9600", "--timeout", "50", "--series",
                           "L", "--address", "1", "--data-folder", folder.dataFolder()}
               + words;
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    std::unique_ptr<SimDriveServer> server;
};

TEST_P(KvtThroughGateway, GetReadAllAndCloneUploadAnswerAsOnTheLine)
{
    KvtResult r = Kvt(Args({"get", "F113", "F109", "--csv"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("F113,Target frequency,50.00,"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("F109,Starting frequency,0.50,"))) << r;

    const QString values = files.filePath(QStringLiteral("values.csv"));
    r = Kvt(Args({"read-all", "--out", values, "--codes", "F100-F120", "--fast"}));
    ASSERT_EQ(r.status, 0) << r;
    // F100-F120 is 21 codes minus the two hidden ones, which gives 19.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Reading: 19 of 19"))) << r; // F101 and F108 are hidden
    EXPECT_EQ(Kvt(Args({"compare", "--in", values})).status, 0);

    r = Kvt(Args({"clone", "upload", "--out", files.filePath(QStringLiteral("clone.xls")), "--csv"}));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral(",496,1,380,750\n"))) << r;
}

// The gateway drops the connection while read all walks: kvt stops with the reason and
// writes no file, instead of waiting out a time-out per parameter.
TEST_P(KvtThroughGateway, ALostConnectionEndsTheWalkWithItsReason)
{
    const QString values = files.filePath(QStringLiteral("values.csv"));
    QProcess walk;
    walk.start(QStringLiteral(KV_BIN_DIR "/kvt"), Args({"read-all", "--out", values}));
    ASSERT_TRUE(walk.waitForStarted());
    // Waits until the walk has made at least five requests, so the drop falls in the middle of
    // read-all.
    kvtest::WaitUntil([&] { return server->requestsHandled() >= 5; }, 10000);
    ASSERT_GE(server->requestsHandled(), 5);
    server->dropConnections();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(walk.waitForFinished(5000));
    // kvt must stop within 2 seconds of the drop instead of waiting out a time-out for each
    // remaining parameter.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(walk.exitCode(), 1);
    const QString err = QString::fromUtf8(walk.readAllStandardError());
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral(
        " lost: the gateway (closed|reset) the connection: read all was stopped\\."))))
        << err.toStdString();
    // A walk cut short writes no values file.
    EXPECT_FALSE(QFileInfo::exists(values));
}

INSTANTIATE_TEST_SUITE_P(Kinds, KvtThroughGateway, ::testing::Values(Gateway::ModbusTcp, Gateway::SerialServer),
                         [](const auto &info) { return info.param == Gateway::ModbusTcp ? "ModbusTcp" : "SerialServer"; });

// A gateway that cannot be reached is a failure of the connection (status 1), said with the
// reason; a name that is no gateway address is bad input (status 2).
TEST(Kvt, AGatewayThatCannotBeReachedIsNamedWithTheReason)
{
    TempProgramFolder folder;
    // A port that was free a moment ago: nothing listens on it.
    uint16_t closedPort = 0;
    {
        // The probe server gets a free port and is destroyed at the end of this block, so nothing
        // listens on that port afterwards.
        SimDriveServer probe(SimDriveBus({1}, {}), SimDriveServer::Options{});
        ASSERT_TRUE(probe.start());
        closedPort = probe.port();
    }
    const QStringList rest = {"--mode", "rtu", "--series", "L", "--address", "1", "--data-folder", folder.dataFolder()};
    KvtResult r = Kvt(QStringList{"get", "F113", "--port", QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort)} + rest);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot connect: the connection was refused: nothing listens on port %1")
                                   .arg(closedPort)))
        << r;
    // A serial server address without a port number is refused as bad input.
    r = Kvt(QStringList{"get", "F113", "--port", "serial+tcp://127.0.0.1"} + rest);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("a serial server needs its port number"))) << r;
}

// The connection comes from the window's saved settings when no option names it.
TEST(Kvt, ConnectionDefaultsComeFromTheDataFolder)
{
    TempProgramFolder folder;
    // The only drive answers at address 3, and no --port, --mode or --address is passed to kvt, so
    // every connection setting must come from the data folder.
    SimDriveLine line(SimDriveBus({3}, loadParameterTable(folder.dataFolder(), 1)), LineOptions(LineMode::Rtu));
    ASSERT_TRUE(line.startOnPseudoTerminal());
    // The pseudo-terminal is linked into the data folder's ports folder under the name the saved
    // settings select.
    ASSERT_TRUE(QFile::link(line.ttyPath(), folder.dataFolder() + QStringLiteral("/ports/COM4")));
    folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("3"));  // COM4
    folder.setComProField(2, QStringLiteral("RX310"), QStringLiteral("1"));  // RTU
    folder.setComProField(3, QStringLiteral("RX310"), QStringLiteral("7"));  // 115200
    folder.setComProField(8, QStringLiteral("RX310"), QStringLiteral("40")); // reply time-out
    DbfQuery dspara;
    dspara.setFolder(folder.dataFolder());
    dspara.setSql(QStringLiteral("select * from dspara.dbf"));
    dspara.open();
    // The first record gets address 1; moveBy(2) steps to the third record, which gets address 3
    // to match the drive.
    dspara.edit();
    dspara.setValue(QStringLiteral("SLAVE_ADR"), QStringLiteral("1")); // series H
    dspara.post();
    dspara.moveBy(2);
    dspara.edit();
    dspara.setValue(QStringLiteral("SLAVE_ADR"), QStringLiteral("3"));
    dspara.post();
    dspara.close();

    // Only --data-folder is given, so port, framing, speed, time-out and address all come from the
    // saved settings.
    const KvtResult r = Kvt({"get", "F113", "--data-folder", folder.dataFolder()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("F113"))) << r;
    EXPECT_GT(line.requestsHandled(), 0);
}

// Input that does not convert is refused before the port is even opened: the far end of
// the line receives nothing.
TEST(Kvt, BadInputGivesItsMessageAndStatusAndNoByteOnTheLine)
{
    TempProgramFolder folder;
    PtyPair pty;
    QTemporaryDir files;
    QFile junk(files.filePath(QStringLiteral("junk.dbf")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 700 arbitrary bytes that do not form a function table.
    junk.write(QByteArray(700, '\x5a'));
    junk.close();
    QFile csv(files.filePath(QStringLiteral("values.csv")));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    // The second value row holds "abc", which is not a number, so write-all must refuse the whole
    // list.
    csv.write("code,value\nF113,50.00\nF114,abc\nF115,5.25\n");
    csv.close();

    const QStringList connection = {"--port", pty.slavePath, "--mode", "rtu", "--baud", "115200", "--series", "L",
                                    "--address", "1", "--data-folder", folder.dataFolder()};
    struct Case
    {
        QStringList words;
        int status;
        QString message;
    };
    const QList<Case> cases = {
        {{"get", "F999"}, 2, "F999 is not in the parameter table of QX70_Below22KW."},
        {{"get", "X13"}, 2, "\"X13\" is not a parameter code"},
        {{"get", "F121"}, 2, "F121 is reserved"},
        {{"set", "F109", "12"}, 3, "F109 (Starting frequency): 12 is out of range 0.00 .. 10.00."},
        {{"set", "F114", "0"}, 3, "F114 (1st acceleration time): 0 is out of range 0.1 .. 3000.0."},
        {{"set", "F113", "12.345"}, 2, "F113 carries 2 decimal(s); 12.345 has more."},
        {{"set", "F113", "1e3"}, 2, "\"1e3\" is not a number"},
        {{"set", "F102", "17"}, 3, "F102 (Rated current) may not be modified."},
        {{"set", "F131", "70000"}, 3, "70000 is too large to send: this parameter carries at most 65535."},
        {{"get", "F113", "--address", "0"}, 2, "slave address 0 is the broadcast"},
        {{"get", "F113", "--address", "300"}, 2, "Slave address \"300\" is not a number from 0 to 247."},
        {{"write-all", "--in", junk.fileName()}, 2, "is not a function table"},
        {{"write-all", "--in", csv.fileName()}, 2, "F114 (abc)"},
        {{"read-all", "--out", files.filePath("values.txt")}, 2, "a parameter file ends in .dbf"},
        {{"read-all", "--out", csv.fileName()}, 2, "exists: give --force"},
        {{"command", "1", "sideways"}, 2, "\"sideways\" is not a run command"},
        {{"raw", "1", "read", "12345", "1"}, 2, "please give hex data 0000-FFFF"},
        {{"raw", "1", "write", "2000", "65536"}, 2, "valid range 0-65535"},
        {{"status", "0"}, 2, "Slave address \"0\" is not a number from 1 to 247."},
        {{"status", "1", "--bogus"}, 2, "Unknown option --bogus"},
        {{"frobnicate"}, 2, "\"frobnicate\" is not a kvt command."},
        {{"clone", "download", "--in", csv.fileName()}, 2, "Row 2 of the list (F114): "},
        {{"clone", "sideways", "--in", csv.fileName()}, 2, "Usage: kvt clone upload"},
        {{"get", "F113", "--baud", "1000"}, 2, "--baud \"1000\" is not one of"},
        {{"get", "F113", "--fast", "--gap", "short"}, 2,
         "--gap \"short\" is neither minimum (3.5 characters) nor recommended (1.75 ms above 19200 baud)."},
    };
    // Each case must give its own status and message; the pseudo-terminal stays open for all of
    // them.
    for (const Case &c : cases) {
        const KvtResult r = Kvt(connection + c.words);
        EXPECT_EQ(r.status, c.status) << c.words.join(u' ').toStdString() << "\n" << r;
        EXPECT_TRUE(r.err.contains(c.message)) << c.words.join(u' ').toStdString() << "\n" << r;
    }
    // After every case, the far end of the pseudo-terminal has received nothing at all.
    EXPECT_EQ(pty.receive(1, 200), QByteArray());

    // A port that is missing or may not be opened.
    KvtResult r = Kvt({"get", "F113", "--port", "/dev/kvt-no-such-port", "--mode", "rtu", "--baud", "9600", "--series",
                       "L", "--address", "1", "--data-folder", folder.dataFolder()});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("The port /dev/kvt-no-such-port cannot be opened"))) << r;
    QTemporaryFile forbidden;
    QString forbiddenPath;
    // Permissions do not stop the superuser, so root uses a sysfs file instead; when neither kind
    // of file is available, the permission check is skipped.
    if (geteuid() != 0) {
        forbidden.open();
        // Removing all permissions makes opening the temporary file fail for an ordinary user.
        forbidden.setPermissions(QFile::Permissions());
        forbiddenPath = forbidden.fileName();
    } else if (open("/sys/kernel/uevent_seqnum", O_RDWR) < 0 && errno == EACCES) {
        forbiddenPath = QStringLiteral("/sys/kernel/uevent_seqnum"); // refuses writers even to the superuser
    }
    if (!forbiddenPath.isEmpty()) {
        r = Kvt({"get", "F113", "--port", forbiddenPath, "--mode", "rtu", "--baud", "9600", "--series", "L",
                 "--address", "1", "--data-folder", folder.dataFolder()});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Permission denied"))) << r;
    }
}

// Status, get and set against a Modbus slave nobody here wrote.
class KvtAgainstPymodbus : public ::testing::TestWithParam<const char *>
{
};

TEST_P(KvtAgainstPymodbus, StatusGetAndSet)
{
    const char *mode = GetParam();
    {
        TempProgramFolder folder;
        QTemporaryDir dir;
        const QString masterEnd = dir.path() + QStringLiteral("/master");
        const QString slaveEnd = dir.path() + QStringLiteral("/slave");
        QProcess socat;
        // socat joins two pseudo-terminals and names them by the two links, one for kvt and one
        // for the pymodbus slave.
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + masterEnd,
                                              QStringLiteral("pty,raw,echo=0,link=") + slaveEnd});
        // Waits until socat has created both links before the slave is started on one of them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(masterEnd) && QFileInfo::exists(slaveEnd); }, 5000));
        QProcess slave;
        slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        slave.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(KV_SOURCE_DIR "/tests/modbus/pymodbus_slave.py"), QString::fromLatin1(mode), slaveEnd});
        // The slave script prints "serving" once it is ready; the framing name goes to it as its
        // first argument.
        ASSERT_TRUE(slave.waitForReadyRead(15000) && slave.readAll().contains("serving"));
        // The server opens the port after announcing itself.
        const auto holdsPort = [&] {
            // Scans the slave's open file descriptors for one that points at a pseudo-terminal,
            // which means it has opened its port.
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(slave.processId()));
            for (const QFileInfo &fd : fds.entryInfoList(QDir::System))
                if (fd.symLinkTarget().startsWith(QStringLiteral("/dev/pts/")))
                    return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(holdsPort, 8000)) << "the pymodbus slave did not open its " << mode << " port";

        const QStringList connection = {"--port", masterEnd, "--mode", mode, "--baud", "115200", "--timeout", "300",
                                        "--series", "L", "--address", "1", "--data-folder", folder.dataFolder()};
        KvtResult r = Kvt(QStringList{"status", "1", "--csv"} + connection);
        EXPECT_EQ(r.status, 0) << r;
        // 1000H..1005H hold 0100H..0105H: 2.56 Hz, 260 V DC, speed 256 x 120 / (1 x 1), 2.58 A, 257 V.
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n1,2.56,260,30720,2.58,257,"))) << r;
        r = Kvt(QStringList{"get", "F113", "--csv"} + connection);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(r.out.contains(QStringLiteral("F113,Target frequency,50.00,F112,F111,50.00"))) << r;
        r = Kvt(QStringList{"set", "F113", "12.5", "--csv"} + connection);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(r.out.contains(QStringLiteral("F113,Target frequency,12.50,12.50"))) << r;
        // A plain get after the set shows that the new value 12.50 was stored by the slave.
        r = Kvt(QStringList{"get", "F113", "--csv", "--fast"} + connection);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(r.out.contains(QStringLiteral("F113,Target frequency,12.50,"))) << r;

        // The slave is stopped before socat, so it never loses its port while still running.
        slave.kill();
        slave.waitForFinished();
        socat.kill();
        socat.waitForFinished();
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, KvtAgainstPymodbus, ::testing::Values("ascii", "rtu"));

// kvt links the core only: no widget library is loaded with it.
TEST(Kvt, LinksNoWidgetLibrary)
{
    QFile program(QStringLiteral(KV_BIN_DIR "/kvt"));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    // The binary is searched for the widget library's name among its bytes.
    EXPECT_FALSE(program.readAll().contains("libQt6Widgets"));
}

} // namespace

// A function table is a few hundred records; a file thousands of times that size is refused
// with a message before it is read, as CSV files and workbooks are, and nothing is sent.
TEST(Kvt, AFunctionTableFarLargerThanAnyIsRefusedBeforeItIsRead)
{
    TempProgramFolder folder;
    PtyPair pty;
    QTemporaryDir files;
    const QByteArray series = folder.bytes(QStringLiteral("QX70_L.DBF"));
    // The dBase header keeps the header length in bytes 8-9 and the record length in bytes 10-11,
    // both little-endian; here the record count is read from bytes 4-5.
    const int headerLength = uchar(series[8]) | uchar(series[9]) << 8;
    const int recordLength = uchar(series[10]) | uchar(series[11]) << 8;
    const quint32 count = quint32(uchar(series[4])) | quint32(uchar(series[5])) << 8;
    // Copies the records that follow the header, to be repeated into a file of more than 6 MiB.
    const QByteArray records = series.mid(headerLength, qsizetype(count) * recordLength);
    QByteArray huge = series.left(headerLength);
    while (huge.size() < 6 * 1024 * 1024)
        huge += records;
    // The count is rewritten over all four header bytes, 4-7, so the file claims every repeated
    // record.
    const quint32 hugeCount = quint32((huge.size() - headerLength) / recordLength);
    for (int i = 0; i < 4; ++i)
        huge[4 + i] = char((hugeCount >> (8 * i)) & 0xFF);
    // 0x1A is the dBase end-of-file marker after the last record.
    huge += '\x1A';
    const QString path = files.filePath(QStringLiteral("huge.dbf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(huge);
    }
    const QStringList connection = {"--port", pty.slavePath, "--mode", "rtu", "--baud", "115200", "--series", "L",
                                    "--address", "1", "--data-folder", folder.dataFolder()};
    // Both commands that read a function table must refuse it with status 2 and the size message.
    for (const QStringList &words : {QStringList{"write-all", "--in", path, "--dry-run"}, QStringList{"compare", "--in", path}}) {
        QElapsedTimer clock;
        clock.start();
        const KvtResult r = Kvt(connection + words);
        EXPECT_EQ(r.status, 2) << words.join(' ').toStdString() << "\n" << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("is larger than 4194304 bytes: it is not a function table"))) << r;
        // The refusal must come within 5 seconds, which a full parse of the file could not be
        // counted on to meet.
        EXPECT_LT(clock.elapsed(), 5000);
    }
    // Neither command sent a byte down the line.
    EXPECT_EQ(pty.receive(1, 200), QByteArray());
}
