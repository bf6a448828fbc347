/*
 * Checks the two shipped QX70 parameter tables against what the program relies on. One part opens
 * each table through ParamTableStatement, as the grid does, and pins the rows of six common
 * parameters. The other reads every record in CODE order and checks it: the code's shape, no
 * duplicates, numeric limits and defaults with the decimals ParamDecimalPlaces gives, limits that
 * name other codes, and writeable marks that agree with reserved and limitless rows. Both tests
 * loop over the Tables array, so a new series table needs only a new entry there.
 */
#include "dbf/DbfQuery.h"
#include "params/window/ParamPage.h"
#include "params/ParamRules.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {
// Pairs a table file with the series number that ParamDecimalPlaces takes for that table's
// parameters.
struct SeriesTable
{
    const char *file;
    int series;
};
const SeriesTable Tables[] = {{"QX70_L.DBF", 0}, {"QX70_H.DBF", 1}};

// Digits after the point of a limit or default written with ".".
int DecimalsOf(const QString &number)
{
    // Counts the characters after the first '.': "10.00" has its point at index 2 in a size of 5,
    // giving 2, and "5" has no point, giving 0.
    const qsizetype point = number.indexOf(u'.');
    return point < 0 ? 0 : int(number.size() - point - 1);
}
} // namespace

// The common parameters panel addresses its six parameters by row, so these rows are a
// promise of the shipped tables.
TEST(ShippedTables, CommonParameterRowsUnderTheGridsStatement)
{
    for (const SeriesTable &table : Tables) {
        DbfQuery query;
        query.setFolder(QStringLiteral(KV_SEED_DATA_DIR));
        query.setSql(ParamTableStatement(QString::fromLatin1(table.file)));
        query.open();
        // These indexes are positions under ParamTableStatement's ordering, not under CODE order,
        // so a change to that statement moves them.
        const std::pair<int, const char *> rows[] = {{11, "F113"}, {12, "F114"}, {13, "F115"},
                                                     {21, "F124"}, {22, "F125"}, {23, "F126"}};
        for (const auto &[row, code] : rows)
            EXPECT_EQ(query.textAt(row, "CODE"), code) << table.file << " row " << row;
        // The lower bound catches a table that opened but is truncated or nearly empty.
        EXPECT_GE(query.recordCount(), 300) << table.file;
    }
}

// Every row must be something the modify dialog and the drive can work with.
TEST(ShippedTables, RowsAreConsistentWithTheirParameters)
{
    // An 'F', one hex digit for the group (collected from index 1 below), then two decimal digits,
    // as in "F1A0" or "FC05".
    static const QRegularExpression codeShape(QStringLiteral("^F[0-9A-F][0-9]{2}$"));
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    for (const SeriesTable &table : Tables) {
        SCOPED_TRACE(table.file);
        DbfQuery query;
        query.setFolder(QStringLiteral(KV_SEED_DATA_DIR));
        query.setSql(QStringLiteral("select * from %1 order by CODE").arg(QLatin1String(table.file)));
        query.open();

        QSet<QString> codes;
        QSet<QChar> groups;
        QStringList limitReferences;
        // A null NAME makes a row hidden. "Reserved" rows and rows with a "--" limit (fixed) are
        // counted apart, so the totals below can require that each kind occurs.
        int hidden = 0, reserved = 0, fixed = 0, referencing = 0, notWriteable = 0;
        for (int row = 0; row < query.recordCount(); ++row) {
            const QString code = query.textAt(row, "CODE");
            ASSERT_TRUE(codeShape.match(code).hasMatch()) << code.toStdString();
            EXPECT_FALSE(codes.contains(code)) << "twice: " << code.toStdString();
            codes.insert(code);
            // Hidden rows get only the code checks: their group is not recorded and their limits
            // are not looked at.
            if (query.valueAt(row, "NAME").isNull()) {
                ++hidden;
                continue;
            }
            groups.insert(code.at(1));
            const QString name = query.textAt(row, "NAME");
            const QString min = query.textAt(row, "MIN");
            const QString max = query.textAt(row, "MAX");
            const QString defaultValue = query.textAt(row, "DEFAULT");
            const bool writeable = query.valueAt(row, "WRITEABLE").toBool();
            // This counts every named row that is not writeable, reserved and fixed ones included.
            notWriteable += !writeable;
            EXPECT_TRUE(query.valueAt(row, "NOWDATA").isNull() && query.valueAt(row, "MODIFY").isNull())
                << code.toStdString();
            if (name == "Reserved") {
                ++reserved;
                EXPECT_FALSE(writeable) << code.toStdString();
                continue;
            }
            // The parameter number comes from the code without its 'F': "F113" gives
            // ParamCodeNumber("113").
            const int p = ParamDecimalPlaces(ParamCodeNumber(code.mid(1)), table.series);
            if (min == "--" || max == "--") {
                ++fixed;
                EXPECT_FALSE(writeable) << code.toStdString() << " has no limits but is written by write-all";
            }
            for (const QString &limit : {min, max}) {
                // A limit starting with 'F' names another parameter. It is only checked once all
                // codes are known, because the named code may come later in the order.
                if (limit.startsWith(u'F')) {
                    ++referencing;
                    limitReferences << limit;
                } else if (limit != "--") {
                    ASSERT_TRUE(number.match(limit).hasMatch()) << code.toStdString() << " " << limit.toStdString();
                    EXPECT_EQ(DecimalsOf(limit), p) << code.toStdString() << " limit " << limit.toStdString();
                    // The limit must also convert to a register value at p decimals, not merely
                    // look like a number.
                    EXPECT_TRUE(ValueToRegister(limit, p, ".")) << code.toStdString() << " " << limit.toStdString();
                }
            }
            // A default must be a plain number even when the row has "--" limits.
            ASSERT_TRUE(number.match(defaultValue).hasMatch()) << code.toStdString();
            EXPECT_EQ(DecimalsOf(defaultValue), p) << code.toStdString() << " default " << defaultValue.toStdString();
            ASSERT_TRUE(ValueToRegister(defaultValue, p, ".")) << code.toStdString();
            // Only numeric limits bound the default; "--" and code references are skipped.
            if (number.match(min).hasMatch()) {
                EXPECT_LE(min.toDouble(), defaultValue.toDouble()) << code.toStdString();
            }
            if (number.match(max).hasMatch()) {
                EXPECT_GE(max.toDouble(), defaultValue.toDouble()) << code.toStdString();
            }
        }
        for (const QString &reference : limitReferences)
            EXPECT_TRUE(codes.contains(reference)) << "a limit names the missing " << reference.toStdString();
        // The groups are 1 to 9, A and C, taken from the second character of the visible codes.
        for (QChar group : QStringLiteral("123456789AC"))
            EXPECT_TRUE(groups.contains(group)) << "no parameters in group " << char(group.unicode());
        for (const char *code : {"F103", "F104", "F639"})
            EXPECT_TRUE(codes.contains(code)) << code;
        EXPECT_GT(hidden, 0);
        EXPECT_GT(reserved, 0);
        EXPECT_GT(fixed, 0);
        EXPECT_GT(referencing, 0);
        // Strictly greater: at least one ordinary row, neither reserved nor limitless, must also
        // be read-only.
        EXPECT_GT(notWriteable, reserved + fixed);
    }
}
