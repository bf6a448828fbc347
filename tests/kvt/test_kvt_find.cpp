// kvt find against simulated drives set to line settings kvt is not told.
#include "kvt/KvtProcess.h"
#include "support/TempDataFolder.h"

#include "SimDriveLine.h"
#include "SimParameterTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace simdrive;

namespace {

class KvtFind : public ::testing::Test
{
protected:
    void Start(LineMode mode, int baud, char parity, int stopBits, std::vector<int> addresses)
    {
        SimDriveLine::Options options;
        options.mode = mode;
        options.settings.baud = baud;
        options.settings.parity = parity;
        options.settings.stopBits = stopBits;
        line = std::make_unique<SimDriveLine>(SimDriveBus(addresses, loadParameterTable(folder.dataFolder(), 0)), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
    }

    // Told RTU 115200 8N1, which the drives are not set to.
    QStringList Args(const QStringList &words) const
    {
        return QStringList{"--port", line->ttyPath(), "--mode", "rtu", "--baud", "115200", "--parity", "N",
                           "--data-folder", folder.dataFolder(), "find"}
               << words;
    }

    TempProgramFolder folder;
    // Start must be called before Args, because Args reads this line's tty path.
    std::unique_ptr<SimDriveLine> line;
};

QJsonArray Rows(const KvtResult &r)
{
    // A reply that is not a JSON array gives an empty QJsonArray, so the size checks fail instead
    // of crashing.
    return QJsonDocument::fromJson(r.out.toUtf8()).array();
}

} // namespace

TEST_F(KvtFind, JsonListsTheDriveWithItsLineAndTheGarbledHintBeforeIt)
{
    // The drive answers at 19200 baud in ASCII with odd parity, so the hint row for address 2 at
    // that baud comes before the drive row, and --first ends the search at that drive.
    ASSERT_NO_FATAL_FAILURE(Start(LineMode::Ascii, 19200, 'O', 1, {2}));
    const KvtResult r = Kvt(Args({"--first", "--json", "--bauds", "9600,19200", "--addresses", "1-3"}));
    ASSERT_EQ(r.status, 0) << r;
    const QJsonArray rows = Rows(r);
    ASSERT_EQ(rows.size(), 2) << r;
    const QJsonObject hint = rows[0].toObject();
    EXPECT_EQ(hint["found"].toString(), "hint");
    EXPECT_EQ(hint["address"].toString(), "2");
    EXPECT_EQ(hint["status"].toString(), "answers at 19200 baud, but not in this framing");
    const QJsonObject drive = rows[1].toObject();
    EXPECT_EQ(drive["found"].toString(), "drive");
    EXPECT_EQ(drive["address"].toString(), "2");
    EXPECT_EQ(drive["framing"].toString(), "ASCII");
    EXPECT_EQ(drive["baud"].toString(), "19200");
    // ASCII framing is reported with 7 data bits here, not the 8 that kvt was told.
    EXPECT_EQ(drive["data_bits"].toString(), "7");
    EXPECT_EQ(drive["parity"].toString(), "O");
    EXPECT_EQ(drive["stop_bits"].toString(), "1");
    EXPECT_EQ(drive["status"].toString(), "Stop");
}

TEST_F(KvtFind, SearchAllListsEveryDriveOfTheLine)
{
    // Two drives at 57600 8O1 and no --first, so addresses 1 to 10 are all searched; the result
    // must list both drives, in address order.
    ASSERT_NO_FATAL_FAILURE(Start(LineMode::Rtu, 57600, 'O', 1, {4, 9}));
    const KvtResult r = Kvt(Args({"--json", "--bauds", "57600", "--framings", "rtu", "--addresses", "1-10"}));
    ASSERT_EQ(r.status, 0) << r;
    QStringList drives;
    // Only rows whose found is drive are kept, so any hint rows do not disturb the expected list.
    for (const QJsonValue &row : Rows(r))
        if (row.toObject()["found"].toString() == QLatin1String("drive"))
            drives << row.toObject()["address"].toString() + " " + row.toObject()["parity"].toString()
                          + row.toObject()["stop_bits"].toString();
    EXPECT_EQ(drives, (QStringList{"4 O1", "9 O1"})) << r;
}

TEST_F(KvtFind, NoDriveAtTheSettingsTriedEndsWithStatusOneAndBadListsAreRefused)
{
    // The drive waits at 4800 baud while only 115200 is tried, so find fails with status 1 and
    // gives its probe count on stderr.
    ASSERT_NO_FATAL_FAILURE(Start(LineMode::Rtu, 4800, 'N', 1, {1}));
    KvtResult r = Kvt(Args({"--bauds", "115200", "--addresses", "1-2"}));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.contains("no drive answered in 24 probes")) << r;
    // Bad lists end with status 2: address 0, baud 14400 and framing tcp are each refused.
    r = Kvt(Args({"--addresses", "0-3"}));
    EXPECT_EQ(r.status, 2) << r;
    r = Kvt(Args({"--bauds", "14400"}));
    EXPECT_EQ(r.status, 2) << r;
    r = Kvt(Args({"--framings", "tcp"}));
    EXPECT_EQ(r.status, 2) << r;
}
