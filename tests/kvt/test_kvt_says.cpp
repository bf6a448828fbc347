// What kvt says when something is wrong: where a silent request went, which device a port
// name stands for, every value of a file against its limits before the first write, and
// faults of files and arguments named where they are. kvt runs as a process against the
// simulated drive on a pseudo-terminal.

#include "KvtProcess.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "support/TempDataFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace simdrive;

namespace {

uint16_t Register(const QString &code)
{
    return uint16_t(QString(code.at(1)).toInt(nullptr, 16) * 256 + code.mid(2).toInt());
}

class KvtSays : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimDriveLine::Options options;
        options.mode = LineMode::Rtu;
        line = std::make_unique<SimDriveLine>(SimDriveBus({1}, loadParameterTable(folder.dataFolder(), 0)), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
    }

    QStringList Args(const QStringList &words, const QString &port = {}) const
    {
        return QStringList{"--port", port.isEmpty() ? line->ttyPath() : port, "--mode", "rtu", "--baud", "115200",
                           "--timeout", "40", "--series", "L", "--address", "1", "--data-folder", folder.dataFolder()}
               + words;
    }

    QString File(const QString &name, const QByteArray &contents)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    uint16_t Raw(const QString &code)
    {
        return line->withDrive(1, [&](SimDrive &d) { return d.parameter(Register(code))->raw; });
    }

    TempProgramFolder folder;
    QTemporaryDir files;
    std::unique_ptr<SimDriveLine> line;
};

// A request that gets no reply names every setting it went out with, the port by its COM
// name and the device behind it, and prints no table headings over nothing.
TEST_F(KvtSays, ASilenceNamesThePortTheDeviceTheFramingTheAddressAndTheTimeOut)
{
    ASSERT_TRUE(QFile::link(line->ttyPath(), folder.dataFolder() + QStringLiteral("/ports/COM7")));
    const QString where = QStringLiteral("at address 9 on COM7 (%1, linked as ports/COM7 in the data folder), "
                                         "RTU 115200 8 E 2, reply time-out 40 ms")
                              .arg(line->ttyPath());
    const QStringList settings = {"--parity", "E", "--stop-bits", "2", "--address", "9"};

    KvtResult r = Kvt(Args(QStringList{"get", "F113"} + settings, QStringLiteral("COM7")));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: F113: no reply from the drive ") + where)) << r;
    EXPECT_EQ(r.out, QString()) << "no headings over an empty table";

    r = Kvt(Args(QStringList{"status", "9"} + settings, QStringLiteral("COM7")));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: slave 9: no reply from the drive ") + where)) << r;
    EXPECT_EQ(r.out, QString());

    r = Kvt(Args(QStringList{"set", "F114", "7.5"} + settings, QStringLiteral("COM7")));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: F114: no reply from the drive ") + where)) << r;

    r = Kvt(Args(QStringList{"scan", "8,9"} + settings, QStringLiteral("COM7")));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: no slave answered on COM7 (%1, linked as ports/COM7 in the data "
                                              "folder), RTU 115200 8 E 2, reply time-out 40 ms.")
                                   .arg(line->ttyPath())))
        << r;

    r = Kvt(Args(QStringList{"compare", "--defaults", "--codes", "F100-F130"} + settings, QStringLiteral("COM7")));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("No drive answers at address 9 on COM7 (%1, linked as ports/COM7 in the "
                                              "data folder), RTU 115200 8 E 2, reply time-out 40 ms: compare stopped")
                                   .arg(line->ttyPath())))
        << r;
}

// "The port ... cannot be opened" says what the name stood for; a bare device name is
// looked for under /dev, as the window does.
TEST_F(KvtSays, APortThatCannotBeOpenedNamesTheDeviceItStandsFor)
{
    KvtResult r = Kvt(Args({"get", "F113"}, QStringLiteral("COM77")));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: The port COM77 (/dev/ttyS76) cannot be opened: "))) << r;

    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/kvt-unplugged"), folder.dataFolder() + QStringLiteral("/ports/COM3")));
    r = Kvt(Args({"get", "F113"}, QStringLiteral("COM3")));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: The port COM3 (the link ports/COM3 in the data folder, to "
                                              "/dev/kvt-unplugged, which does not exist) cannot be opened: ")))
        << r;

    r = Kvt(Args({"get", "F113"}, QStringLiteral("kvt-no-such-tty")));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("kvt: The port kvt-no-such-tty (/dev/kvt-no-such-tty) cannot be opened: ")))
        << r;

    // The drive's own pseudo-terminal, named without /dev.
    ASSERT_TRUE(line->ttyPath().startsWith(QStringLiteral("/dev/")));
    r = Kvt(Args({"get", "F113", "--csv"}, line->ttyPath().mid(5)));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("F113,Target frequency,50.00,"))) << r;
}

// write-all checks every value against its limits before the first write, as set does:
// a limit set by another parameter is the file's value for it, else the drive's. --force
// skips the limits; a dry run reads nothing and names what it could not check.
TEST_F(KvtSays, WriteAllChecksEveryValueAgainstItsLimitsBeforeTheFirstWrite)
{
    ASSERT_EQ(Kvt(Args({"set", "F106", "261"})).status, 3) << "set refuses it";

    const QString outOfRange = File(QStringLiteral("range.csv"), "code,value\nF114,7.5\nF106,261\n");
    int handled = line->requestsHandled();
    KvtResult r = Kvt(Args({"write-all", "--in", outOfRange}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("range.csv is refused; nothing was written.\n"
                                              "  values out of range: F106 (261 is not within 0 .. 2)\n"
                                              "Give --force")))
        << r;
    EXPECT_EQ(line->requestsHandled(), handled) << "no request went out";
    EXPECT_EQ(Raw(QStringLiteral("F114")), 50);

    // F113 lies between F112 and F111: the file's F111, or the drive's F111 (50.00).
    const QString sameFile = File(QStringLiteral("same.csv"), "code,value\nF111,40.00\nF113,45.00\n");
    r = Kvt(Args({"write-all", "--in", sameFile}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("values out of range: F111 (40.00 is not within 45.00 .. 650.00), "
                                              "F113 (45.00 is not within 0.50 .. 40.00)")))
        << r;
    const QString fromDrive = File(QStringLiteral("drive.csv"), "code,value\nF113,60.00\nF114,7.5\n");
    r = Kvt(Args({"write-all", "--in", fromDrive}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("values out of range: F113 (60.00 is not within 0.50 .. 50.00)"))) << r;
    EXPECT_EQ(Raw(QStringLiteral("F114")), 50);
    EXPECT_EQ(Raw(QStringLiteral("F113")), 5000);
    const QString fits = File(QStringLiteral("fits.csv"), "code,value\nF111,60.00\nF113,55.00\nF114,7.5\n");
    r = Kvt(Args({"write-all", "--in", fits}));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(Raw(QStringLiteral("F113")), 5500);

    handled = line->requestsHandled();
    r = Kvt(Args({"write-all", "--in", fromDrive, "--dry-run"}));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("not checked, as their limits are set by parameters of the drive, which a "
                                              "dry run does not read: F113")))
        << r;
    EXPECT_EQ(line->requestsHandled(), handled);

    // --force writes the file as it stands: the drive itself refuses F106.
    r = Kvt(Args({"write-all", "--in", outOfRange, "--force"}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("F106 (the drive refused the request"))) << r;
    EXPECT_EQ(Raw(QStringLiteral("F114")), 75);
}

// Faults of files and arguments are named with the file, the row and the text at fault,
// and an output file that cannot be written is found before the first parameter is read.
TEST_F(KvtSays, FileAndArgumentFaultsAreNamedWhereTheyAre)
{
    const QString badRow = File(QStringLiteral("row2.csv"), "code,value\nX13,5\n");
    KvtResult r = Kvt(Args({"write-all", "--in", badRow}));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("row2.csv, row 2: \"X13\" is not a parameter code."))) << r;

    const QByteArray digits(400, '9');
    const QString huge = File(QStringLiteral("huge.csv"), "code,value\nF114," + digits + "\n");
    r = Kvt(Args({"write-all", "--in", huge}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("huge.csv cannot be written; nothing was sent. Values larger than a "
                                              "register carries: F114 (999999999999999999999...)")))
        << r;
    r = Kvt(Args({"compare", "--in", huge}));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("huge.csv holds values larger than a register carries: F114"))) << r;
    r = Kvt(Args({"set", "F114", QString::fromLatin1(digits)}));
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("is too large to send: this parameter carries at most 6553.5"))) << r;

    for (const QString &word : {QStringLiteral("-5"), QStringLiteral("3-"), QStringLiteral("1--2")}) {
        r = Kvt(Args({"status", word}));
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("\"%1\" is not a slave address or a range FROM-TO.").arg(word))) << r;
    }

    const int handled = line->requestsHandled();
    for (const QString &out : {QStringLiteral("/proc/kvt.dbf"), files.filePath(QStringLiteral("gone/kvt.csv")),
                               files.filePath(QStringLiteral("set.xlsx"))}) {
        QElapsedTimer clock;
        clock.start();
        r = Kvt(Args({"read-all", "--out", out}));
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(r.err.contains(out + QStringLiteral(" cannot be written: "))
                    || r.err.contains(out + QStringLiteral(": workbooks are written as .xls.")))
            << r;
        EXPECT_LT(clock.elapsed(), 5000);
    }
    r = Kvt(Args({"clone", "upload", "--out", QStringLiteral("/proc/kvt.xls")}));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("/proc/kvt.xls cannot be written: "))) << r;
    EXPECT_EQ(line->requestsHandled(), handled) << "nothing was read";
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("huge.csv"), QStringLiteral("row2.csv")}))
        << "nothing was left beside the files made here";
}

} // namespace
