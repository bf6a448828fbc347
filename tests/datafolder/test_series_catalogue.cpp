// The drive series as the command line and the simulated drive name them by letter.
#include "datafolder/SeriesCatalogue.h"

#include <gtest/gtest.h>

TEST(SeriesCatalogue, ALetterNamesItsSeriesInEitherCaseAndNothingElseNamesOne)
{
    EXPECT_EQ(DriveSeriesOfLetter(QStringLiteral("L")), 0);
    EXPECT_EQ(DriveSeriesOfLetter(QStringLiteral("l")), 0);
    EXPECT_EQ(DriveSeriesOfLetter(QStringLiteral("H")), 1);
    EXPECT_EQ(DriveSeriesOfLetter(QStringLiteral("h")), 1);
    for (const char *none : {"", "X", "LH", " L", "0", "QX70_Below22KW"})
        EXPECT_FALSE(DriveSeriesOfLetter(QString::fromLatin1(none)).has_value()) << none;
}
