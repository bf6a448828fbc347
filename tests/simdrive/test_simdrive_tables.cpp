/*
 * Checks the simulated drive's parameter tables in three ways: the decimal places of each code in
 * two series, the loading of both series from the shipped DBF tables, and the error raised when a
 * table is missing. The loading test edits a temporary copy through DbfQuery, then loads both
 * series from it. It builds a SimDrive over each result and looks parameters up by code.
 */
#include "SimDriveTestData.h"
#include "SimParameterTable.h"

#include <gtest/gtest.h>

#include "dbf/DbfQuery.h"
#include "params/ParamRules.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <stdexcept>

using namespace simdrive;

TEST(SimDriveTables, DecimalPlacesOfBothSeries)
{
    // Ends of ranges and neighbours just outside them.
    EXPECT_EQ(ParamDecimalPlaces(102, 0), 1);
    EXPECT_EQ(ParamDecimalPlaces(519, 0), 1);
    EXPECT_EQ(ParamDecimalPlaces(548, 0), 1);
    EXPECT_EQ(ParamDecimalPlaces(549, 0), 0);
    EXPECT_EQ(ParamDecimalPlaces(1245, 0), 1);
    EXPECT_EQ(ParamDecimalPlaces(111, 0), 2);
    EXPECT_EQ(ParamDecimalPlaces(113, 0), 2);
    EXPECT_EQ(ParamDecimalPlaces(1060, 0), 2);
    EXPECT_EQ(ParamDecimalPlaces(134, 0), 3);
    EXPECT_EQ(ParamDecimalPlaces(1234, 0), 3);
    EXPECT_EQ(ParamDecimalPlaces(100, 0), 0);
    // The eight codes in which the series differ; the rest is shared.
    const int differing[][3] = {{103, 2, 1}, {728, 1, 0}, {806, 3, 1}, {807, 3, 1},
                                {808, 2, 3}, {809, 1, 2}, {813, 2, 0}, {815, 2, 0}};
    // Each row holds a code, then its decimal places in series 0, then in series 1.
    for (const auto &d : differing) {
        EXPECT_EQ(ParamDecimalPlaces(d[0], 0), d[1]) << d[0];
        EXPECT_EQ(ParamDecimalPlaces(d[0], 1), d[2]) << d[0];
    }
    EXPECT_EQ(ParamDecimalPlaces(114, 1), 1);
    EXPECT_EQ(ParamDecimalPlaces(134, 1), 3);
    // A series index of 2 is checked as well, and 103 gives 0 there.
    EXPECT_EQ(ParamDecimalPlaces(103, 2), 0);
}

TEST(SimDriveTables, ShippedTablesLoadWithTheirScaling)
{
    // A copy of the shipped tables, so that a stored value can be put in.
    QTemporaryDir folder;
    // The edits go to a temporary copy, so the seed folder stays as it was.
    for (const char *name : {"QX70_L.DBF", "QX70_H.DBF"})
        ASSERT_TRUE(QFile::copy(QString(KV_SEED_DATA_DIR) + "/" + name, folder.filePath(name)));
    DbfQuery query;
    query.setFolder(folder.path());
    query.setSql("select * from QX70_L.DBF");
    query.open();
    QString defaultOfF103;
    for (query.first(); !query.eof(); query.next()) {
        if (query.asText("CODE") == "F103")
            defaultOfF103 = query.asText("DEFAULT");
        if (query.asText("CODE") == "F114") {
            query.edit();
            query.setValue("NOWDATA", "12,5"); // stored under a comma locale
            query.post();
        }
    }
    query.close();

    const auto below = loadParameterTable(folder.path(), 0);
    const auto above = loadParameterTable(folder.path(), 1);
    const SimDrive small(below);
    const SimDrive large(above);
    ASSERT_TRUE(small.parameter("F103") && large.parameter("F103") && small.parameter("F114"));
    EXPECT_EQ(small.parameter("F103")->decimals, 2);
    EXPECT_EQ(large.parameter("F103")->decimals, 1);
    // F103 has two decimal places in series 0, so its DEFAULT text is scaled by 2 to give the
    // expected raw value.
    EXPECT_EQ(small.parameter("F103")->raw, *scaleToRaw(defaultOfF103, 2));
    // The stored NOWDATA of 12,5 is used in place of DEFAULT, and with one decimal place it scales
    // to 125.
    EXPECT_EQ(small.parameter("F114")->raw, 125); // NOWDATA before DEFAULT
    EXPECT_TRUE(small.parameter("F103")->readOnly);
    EXPECT_FALSE(small.parameter("F114")->readOnly);

    // Rows without a NAME are no parameters of the drive; Reserved ones are.
    for (const SimParameter &p : below) {
        EXPECT_FALSE(p.name.trimmed().isEmpty()) << p.code.toStdString();
        // Each loaded register address must equal the one registerOfCode derives from the
        // parameter's code.
        EXPECT_EQ(p.registerAddress, *registerOfCode(p.code));
    }
    EXPECT_TRUE(std::any_of(below.begin(), below.end(), [](const SimParameter &p) { return p.reserved; }));
}

TEST(SimDriveTables, MissingTableRaisesAnErrorNamingIt)
{
    QTemporaryDir empty;
    try {
        loadParameterTable(empty.path(), 0);
        FAIL() << "expected an error";
    } catch (const std::exception &e) {
        // The message must name the missing table, in any letter case.
        EXPECT_NE(QString::fromLocal8Bit(e.what()).indexOf("QX70_L", 0, Qt::CaseInsensitive), -1) << e.what();
    }
}
