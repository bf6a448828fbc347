/*
 * Exercises DbfQuery, which runs a single-table select over the dBase files in a folder, and
 * DbfQueryModel, which shows the open result as an item model. Each test gets a fresh temporary
 * folder holding either a seed copy or the small table from writeSample. The tests cover parsing
 * statements, filtering and ordering, moving with bof and eof at the ends, typed values with
 * blanks read as null, and the edit, post and cancel cycle with its checks before writing. They
 * also cover bookmarks, appends, and the signals the model follows. dataErrorText turns a
 * DataError into its text, so a test can check what the message names.
 */
#include "dbf/DbfTestTables.h"

#include "dbf/DbfQuery.h"
#include "dbf/DbfQueryModel.h"

#include <QAbstractItemModelTester>
#include <QDate>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace DbfTestTables;

namespace {

// The filter drops the blank-named records: 516 of the seed's 523 remain.
const QString kGridStatement =
    QStringLiteral("select CODE,NAME,MIN,MAX,DEFAULT,NOWDATA,MODIFY,WRITEABLE from QX70_L.DBF where NAME is not NULL order by CODE ");

// Returns "(no DataError)" when the call does not throw, so a later find for the expected name
// fails. Other exception types pass through.
template <typename Call>
std::string dataErrorText(Call call)
{
    try {
        call();
    } catch (const DataError &error) {
        return error.what();
    }
    return "(no DataError)";
}

class DbfQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir can fail to create its directory, and the tests would then write nowhere.
        ASSERT_TRUE(folder.isValid());
        query.setFolder(folder.path());
    }

    QString path(const QString &name) const { return folder.filePath(name); }

    void openSql(const QString &sql)
    {
        query.setSql(sql);
        query.open();
    }

    // A small table whose stored order differs from CODE order.
    void writeSample()
    {
        // The stored order is F003, F001, F004, F002. F004 is blank except for CODE, and "  beta"
        // begins with blanks, for the null and trimming checks.
        writeTable(path("sample.dbf"),
                   {{"CODE", 'C', 6}, {"NAME", 'C', 20}, {"COUNT", 'N', 6}, {"PRICE", 'N', 8, 2}, {"FLAG", 'L', 1}},
                   {{"F003", "gamma", "3", "1.50", "T"},
                    {"F001", "alpha", "1", "0.25", "F"},
                    {"F004", "", "", "", ""},
                    {"F002", "  beta", "-2", "10.00", "T"}});
    }

    QTemporaryDir folder;
    DbfQuery query;
};

TEST_F(DbfQueryTest, GridStatementFiltersBlankNamesAndOrdersByCode)
{
    copySeedTable("QX70_L.DBF", folder.path());
    openSql(kGridStatement);
    EXPECT_EQ(query.fieldNames(),
              QStringList({"CODE", "NAME", "MIN", "MAX", "DEFAULT", "NOWDATA", "MODIFY", "WRITEABLE"}));
    EXPECT_EQ(query.recordCount(), 516);
    // The common parameters are reached by moving from the first row by their index.
    query.moveBy(11);
    EXPECT_EQ(query.recNo(), 12);
    for (const char *code : {"F113", "F114", "F115"}) {
        EXPECT_EQ(query.asText("CODE"), code);
        query.next();
    }
    // After three next() calls recNo is 15, so this moves by 7 to row 22, which is F124.
    query.moveBy(22 - query.recNo());
    for (const char *code : {"F124", "F125", "F126"}) {
        EXPECT_EQ(query.asText("CODE"), code);
        query.next();
    }

    // Without the filter the blank-named records come back, still in code order.
    openSql(QStringLiteral("select CODE,NAME,MIN,MAX,DEFAULT,NOWDATA,MODIFY,WRITEABLE from QX70_L.DBF order by CODE"));
    EXPECT_EQ(query.recordCount(), 523);
    query.next();
    EXPECT_EQ(query.asText("CODE"), "F101");
    EXPECT_TRUE(query.isNull("NAME"));
}

TEST_F(DbfQueryTest, SelectAllKeepsStoredOrderAndAcceptsSpellingVariants)
{
    writeSample();
    // Trailing blanks, upper case and a missing .dbf extension all name the same table, and each
    // keeps the stored order.
    for (const QString &sql : {QStringLiteral("select * from sample.dbf"), QStringLiteral("select * from sample.dbf "),
                               QStringLiteral("SELECT * FROM SAMPLE.DBF"), QStringLiteral("select * from sample")}) {
        SCOPED_TRACE(sql.toStdString());
        openSql(sql);
        EXPECT_EQ(query.fieldNames(), QStringList({"CODE", "NAME", "COUNT", "PRICE", "FLAG"}));
        EXPECT_EQ(query.recordCount(), 4);
        EXPECT_EQ(query.asText("CODE"), "F003");
    }
    // Field names match without regard to case, and "is null" picks the one record with a blank
    // name.
    openSql(QStringLiteral("select code, name from sample.dbf where NAME is null"));
    EXPECT_EQ(query.recordCount(), 1);
    EXPECT_EQ(query.asText("code"), "F004");
    // COUNT descending puts F003, with 3, first.
    openSql(QStringLiteral("select CODE from sample.dbf order by COUNT desc"));
    EXPECT_EQ(query.asText("CODE"), "F003");
}

TEST_F(DbfQueryTest, UnknownStatementFileOrFieldNamesWhatIsMissing)
{
    writeSample();
    // Each failure message names what was wrong: the statement, the full path of the file, an
    // unknown field in the select list, where or order by, a path with "..", a field that was not
    // selected, or a folder that is gone.
    EXPECT_NE(dataErrorText([&] { openSql("delete from sample.dbf"); }).find("delete from sample.dbf"), std::string::npos);
    EXPECT_NE(dataErrorText([&] { openSql("select * from nothere.dbf"); }).find(path("nothere.dbf").toStdString()),
              std::string::npos);
    EXPECT_NE(dataErrorText([&] { openSql("select CODE,COLOUR from sample.dbf"); }).find("COLOUR"), std::string::npos);
    EXPECT_NE(dataErrorText([&] { openSql("select * from sample.dbf where SIZE is not NULL"); }).find("SIZE"),
              std::string::npos);
    EXPECT_NE(dataErrorText([&] { openSql("select * from sample.dbf order by WEIGHT"); }).find("WEIGHT"),
              std::string::npos);
    EXPECT_NE(dataErrorText([&] { openSql("select * from ../sample.dbf"); }).find("../sample.dbf"), std::string::npos);
    openSql("select CODE from sample.dbf");
    EXPECT_NE(dataErrorText([&] { query.value("NAME"); }).find("NAME"), std::string::npos);
    EXPECT_FALSE(query.hasField("NAME"));
    query.close();
    query.setFolder(path("gone"));
    EXPECT_NE(dataErrorText([&] { openSql("select * from sample.dbf"); }).find("gone"), std::string::npos);
}

TEST_F(DbfQueryTest, FileNamesMatchWithoutRegardToCase)
{
    // The file on disk is lower case but is found under the upper-case name, and tablePath reports
    // the name as it is on disk.
    copySeedTable("QX70_L.DBF", folder.path(), "qx70_l.dbf");
    openSql(kGridStatement);
    EXPECT_EQ(query.recordCount(), 516);
    EXPECT_TRUE(query.tablePath().endsWith("qx70_l.dbf"));
    copySeedTable("com_pro.dbf", folder.path(), "COM_PRO.DBF");
    openSql("select * from com_pro.dbf");
    EXPECT_EQ(query.recordCount(), 8);
}

TEST_F(DbfQueryTest, NavigationStaysOnTheEndsAndMoveByCountsFromTheCurrentRow)
{
    writeSample();
    openSql("select * from sample.dbf");
    // A freshly opened result sits on row 1 with bof set.
    EXPECT_TRUE(query.bof());
    EXPECT_FALSE(query.eof());
    query.moveBy(2);
    EXPECT_EQ(query.recNo(), 3);
    query.next();
    EXPECT_EQ(query.recNo(), 4);
    EXPECT_FALSE(query.eof());
    // next() on the last row stays on row 4 and only sets eof, so the loop below visits all four
    // rows.
    query.next();
    EXPECT_EQ(query.recNo(), 4);
    EXPECT_TRUE(query.eof());
    EXPECT_EQ(query.asText("CODE"), "F002");

    query.first();
    query.prior();
    EXPECT_TRUE(query.bof());
    EXPECT_EQ(query.recNo(), 1);
    // moveBy clamps to the ends in both directions and sets eof or bof.
    query.moveBy(10);
    EXPECT_EQ(query.recNo(), 4);
    EXPECT_TRUE(query.eof());
    query.moveBy(-10);
    EXPECT_EQ(query.recNo(), 1);
    EXPECT_TRUE(query.bof());

    int visited = 0;
    for (query.first(); !query.eof(); query.next())
        ++visited;
    EXPECT_EQ(visited, 4);
}

TEST_F(DbfQueryTest, EmptyResultHasNoCurrentRecord)
{
    writeSample();
    // No record has a blank CODE. The empty result has recNo 0 with both bof and eof set; moves do
    // nothing, while value() and edit() throw.
    openSql("select * from sample.dbf where CODE is null");
    EXPECT_TRUE(query.isEmpty());
    EXPECT_TRUE(query.eof());
    EXPECT_TRUE(query.bof());
    EXPECT_EQ(query.recNo(), 0);
    query.next();
    query.moveBy(3);
    EXPECT_THROW(query.value("CODE"), DataError);
    EXPECT_THROW(query.edit(), DataError);
}

TEST_F(DbfQueryTest, BlankFieldsAreNullAndTypedFieldsKeepTheirTypes)
{
    writeSample();
    openSql("select * from sample.dbf");
    // N fields without decimals read as int, those with decimals as double, and L fields as bool.
    // asText keeps the stored form, such as "1.50" and "T".
    EXPECT_EQ(query.value("COUNT"), QVariant(3));
    EXPECT_EQ(query.value("PRICE").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(query.value("PRICE").toDouble(), 1.5);
    EXPECT_EQ(query.asText("PRICE"), "1.50");
    EXPECT_EQ(query.value("FLAG"), QVariant(true));
    EXPECT_EQ(query.asText("FLAG"), "T");

    // Blank fields of every type are null with empty text. asInteger gives 0 for a blank number
    // and asBoolean gives false, but a blank text field cannot become an integer.
    query.moveBy(2); // F004: everything but CODE blank
    for (const char *field : {"NAME", "COUNT", "PRICE", "FLAG"}) {
        EXPECT_TRUE(query.isNull(field)) << field;
        EXPECT_EQ(query.asText(field), "") << field;
    }
    EXPECT_EQ(query.asInteger("COUNT"), 0);
    EXPECT_FALSE(query.asBoolean("FLAG"));
    EXPECT_THROW(query.asInteger("NAME"), ConversionError);

    query.next(); // leading blanks are kept, trailing ones dropped
    // Leading blanks stay, and asInteger on a PRICE of 10.00 gives 10.
    EXPECT_EQ(query.value("NAME"), QVariant(QStringLiteral("  beta")));
    EXPECT_EQ(query.asInteger("COUNT"), -2);
    EXPECT_EQ(query.asInteger("PRICE"), 10);
}

TEST_F(DbfQueryTest, TextThatIsNotAnIntegerRaisesTheConversionMessage)
{
    copySeedTable("com_pro.dbf", folder.path());
    openSql("select * from com_pro.dbf");
    // C fields convert by their text. "0" gives 0, while "1,2,3" and a blank cell raise
    // ConversionError quoting the text.
    EXPECT_EQ(query.asInteger("RX310"), 0);
    try {
        query.asInteger("RX620"); // "1,2,3"
        FAIL() << "expected a conversion error";
    } catch (const ConversionError &error) {
        EXPECT_STREQ(error.what(), "'1,2,3' is not a valid integer value");
    }
    query.next();
    try {
        query.asInteger("RX620"); // blank
        FAIL() << "expected a conversion error";
    } catch (const ConversionError &error) {
        EXPECT_STREQ(error.what(), "'' is not a valid integer value");
    }
    // moveBy(6) from row 2 reaches record 8, whose texts read as 500, false and true. The "1,2,3"
    // of the first record is not a boolean.
    query.moveBy(6);
    EXPECT_EQ(query.asInteger("RX310"), 500);
    EXPECT_FALSE(query.asBoolean("RX450_T"));
    EXPECT_TRUE(query.asBoolean("RX620"));
    query.first();
    EXPECT_THROW(query.asBoolean("RX620"), ConversionError);
}

TEST_F(DbfQueryTest, PostedValuesAreOnDiskForAFreshQuery)
{
    copySeedTable("com_pro.dbf", folder.path());
    openSql("select * from com_pro.dbf");
    query.edit();
    // setValue takes ints, strings, an empty QVariant for null, and bools. An edit is visible
    // before it is posted.
    query.setValue("RX310", 2);
    query.setValue("RX450_T", QStringLiteral("17"));
    query.setValue("RX880", QStringLiteral(","));
    query.setValue("PORTPATH", QStringLiteral("/dev/ttyUSB0"));
    query.setValue("RX620", QVariant());
    EXPECT_EQ(query.asText("RX310"), "2"); // the edit shows before it is posted
    query.post();
    query.moveBy(7);
    query.edit();
    query.setValue("RX310", QStringLiteral("750"));
    query.setValue("RX450_T", true);
    query.setValue("RX620", false);
    query.post();
    query.close();

    DbfQuery fresh;
    fresh.setFolder(folder.path());
    fresh.setSql("select * from com_pro.dbf");
    fresh.open();
    EXPECT_EQ(fresh.asInteger("RX310"), 2);
    EXPECT_EQ(fresh.asText("RX450_T"), "17");
    // RX620_W was not set, so it keeps its seeded "5". Posting edits adds no records.
    EXPECT_EQ(fresh.asText("RX620_W"), "5");
    EXPECT_TRUE(fresh.isNull("RX620"));
    EXPECT_EQ(fresh.asText("RX880"), ",");
    EXPECT_EQ(fresh.asText("PORTPATH"), "/dev/ttyUSB0");
    fresh.moveBy(7);
    EXPECT_EQ(fresh.asInteger("RX310"), 750);
    EXPECT_TRUE(fresh.asBoolean("RX450_T"));
    EXPECT_FALSE(fresh.asBoolean("RX620"));
    EXPECT_EQ(fresh.recordCount(), 8);
}

// A record posted without its sync is in the file for another reader at once, while the
// query is still open, and stays there after the sync and the close.
TEST_F(DbfQueryTest, PostLeavingSyncWritesTheFileAtOnce)
{
    copySeedTable("com_pro.dbf", folder.path());
    openSql("select * from com_pro.dbf");
    // Opens a separate query each time, so the value is read from the file and not from this
    // query's buffer.
    auto freshValue = [this] {
        DbfQuery fresh;
        fresh.setFolder(folder.path());
        fresh.setSql("select * from com_pro.dbf");
        fresh.open();
        fresh.moveBy(3);
        return fresh.asInteger("RX310");
    };
    query.moveBy(3);
    query.edit();
    query.setValue("RX310", 1234);
    // Ends the edit at once but defers the sync. The reading query still sees the value, and
    // closing keeps it.
    query.postLeavingSync();
    EXPECT_FALSE(query.isEditing());
    EXPECT_EQ(freshValue(), 1234);
    query.sync();
    query.edit();
    query.setValue("RX310", 4321);
    query.postLeavingSync();
    query.close();
    EXPECT_EQ(freshValue(), 4321);
}
TEST_F(DbfQueryTest, MovingWhileEditingPostsAndClosingDropsTheEdit)
{
    writeSample();
    openSql("select * from sample.dbf");
    query.edit();
    // Moving off a row under edit posts it, and the non-ASCII text must come back intact. Closing
    // while editing discards the pending edit.
    query.setValue("NAME", QStringLiteral("Grüße"));
    query.next();
    EXPECT_FALSE(query.isEditing());
    query.edit();
    query.setValue("NAME", QStringLiteral("dropped"));
    query.close();

    openSql("select * from sample.dbf");
    EXPECT_EQ(query.asText("NAME"), QStringLiteral("Grüße"));
    query.next();
    EXPECT_EQ(query.asText("NAME"), "alpha");
    query.edit();
    query.setValue("NAME", QStringLiteral("undone"));
    // cancel() restores the value shown before the edit.
    query.cancel();
    EXPECT_EQ(query.asText("NAME"), "alpha");
}

TEST_F(DbfQueryTest, ValuesThatDoNotFitTheFieldAreRefusedBeforeAnythingIsWritten)
{
    writeSample();
    // The raw bytes are kept, to prove that the rejected values below changed nothing on disk.
    const QByteArray before = readFile(path("sample.dbf"));
    openSql("select * from sample.dbf");
    EXPECT_THROW(query.setValue("NAME", QStringLiteral("x")), DataError); // not in edit
    query.edit();
    // 21 characters exceed NAME's width of 20. A number wider than COUNT's width of 6 is a
    // DataError, while text that is not a number is a ConversionError.
    EXPECT_NE(dataErrorText([&] { query.setValue("NAME", QString(21, u'x')); }).find("NAME"), std::string::npos);
    EXPECT_THROW(query.setValue("COUNT", QStringLiteral("12x")), ConversionError);
    EXPECT_THROW(query.setValue("COUNT", 2.5), ConversionError);
    EXPECT_THROW(query.setValue("COUNT", 1234567), DataError);
    EXPECT_THROW(query.setValue("PRICE", QStringLiteral("1,5")), ConversionError);
    EXPECT_THROW(query.setValue("FLAG", QStringLiteral("maybe")), ConversionError);
    query.cancel();
    query.close();
    EXPECT_EQ(readFile(path("sample.dbf")), before);

    openSql("select * from sample.dbf");
    query.edit();
    // Accepted values are normalised: 3 becomes "3.00" for two decimals, " 42 " is trimmed to 42,
    // and "no" becomes false.
    query.setValue("PRICE", 3);
    query.setValue("COUNT", QStringLiteral(" 42 "));
    query.setValue("FLAG", QStringLiteral("no"));
    query.post();
    EXPECT_EQ(query.asText("PRICE"), "3.00");
    EXPECT_EQ(query.value("COUNT"), QVariant(42));
    EXPECT_EQ(query.value("FLAG"), QVariant(false));
}

TEST_F(DbfQueryTest, BookmarksFindTheRecordInAnOrderedResult)
{
    writeSample();
    openSql("select CODE,NAME from sample.dbf order by CODE");
    EXPECT_EQ(query.asText("CODE"), "F001");
    query.moveBy(2);
    EXPECT_EQ(query.asText("CODE"), "F003");
    // A bookmark names the record, not the row. F003 is row 3 here and is found again after
    // first().
    const int mark = query.bookmark();
    query.first();
    query.gotoBookmark(mark);
    EXPECT_EQ(query.asText("CODE"), "F003");
    EXPECT_EQ(query.recNo(), 3);

    openSql("select CODE,NAME from sample.dbf where NAME is not NULL order by CODE");
    // The same bookmark works in another result over the table. A record filtered out of that
    // result cannot be reached.
    query.gotoBookmark(mark); // the same record in another result
    EXPECT_EQ(query.asText("CODE"), "F003");
    EXPECT_THROW(query.gotoBookmark(2), DataError); // F004 is filtered out
}

TEST_F(DbfQueryTest, AppendGrowsTheTableOnPostOnly)
{
    copySeedTable("dspara.dbf", folder.path());
    openSql("select * from dspara.dbf");
    // An appended row counts at once, as a fourth record with blank fields. cancel() drops it and
    // returns to row 1.
    query.append();
    EXPECT_EQ(query.recordCount(), 4);
    EXPECT_TRUE(query.isNull("SLAVE_ADR"));
    query.cancel();
    EXPECT_EQ(query.recordCount(), 3);
    EXPECT_EQ(query.recNo(), 1);

    query.append();
    query.setValue("SLAVE_ADR", QStringLiteral("12"));
    // A second append posts the first, so two records are added after the three of the seed, and
    // FREQ, never set, stays null.
    query.append(); // posts the first one
    query.setValue("SLAVE_ADR", QStringLiteral("13"));
    query.setValue("JOG_DEC", QStringLiteral("2.5"));
    query.post();
    query.close();

    openSql("select * from dspara.dbf ");
    EXPECT_EQ(query.recordCount(), 5);
    query.moveBy(3);
    EXPECT_EQ(query.asText("SLAVE_ADR"), "12");
    query.next();
    EXPECT_EQ(query.asText("SLAVE_ADR"), "13");
    EXPECT_EQ(query.asText("JOG_DEC"), "2.5");
    EXPECT_TRUE(query.isNull("FREQ"));
}

TEST_F(DbfQueryTest, SignalsFollowOpenMovesAndPosts)
{
    writeSample();
    QSignalSpy opened(&query, &DbfQuery::opened);
    QSignalSpy closed(&query, &DbfQuery::closed);
    QSignalSpy current(&query, &DbfQuery::currentChanged);
    QSignalSpy posted(&query, &DbfQuery::rowChanged);
    openSql("select * from sample.dbf");
    query.next();
    query.next(); // row 2
    query.edit();
    query.setValue("NAME", QStringLiteral("x"));
    query.post();
    // On an open query, setSql closes it without opening the new statement, hence one closed and
    // still one opened.
    query.setSql("select * from sample.dbf where NAME is null");
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(current.count(), 3);
    // The opening and the two next() calls make three changes. The last carries 2 while recNo is
    // 3, so signals give zero-based rows, and the post reports the same row.
    EXPECT_EQ(current.at(2).at(0).toInt(), 2);
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.at(0).at(0).toInt(), 2);
}

TEST_F(DbfQueryTest, ModelShowsVisibleFieldsAndFollowsTheQuery)
{
    copySeedTable("QX70_L.DBF", folder.path());
    DbfQueryModel model(&query);
    // The tester checks every model change against the item model rules and stops the test on the
    // first violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);

    openSql(kGridStatement);
    // Hiding WRITEABLE drops it from the visible names and the columns, leaving 7.
    query.setFieldVisible("WRITEABLE", false);
    EXPECT_EQ(query.visibleFieldNames(), QStringList({"CODE", "NAME", "MIN", "MAX", "DEFAULT", "NOWDATA", "MODIFY"}));
    EXPECT_EQ(model.rowCount(), 516);
    EXPECT_EQ(model.columnCount(), 7);
    EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), "MODIFY");
    EXPECT_EQ(model.data(model.index(11, 0)).toString(), "F113");
    EXPECT_EQ(model.data(model.index(11, 2)).toString(), "F112");

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy currentRow(&model, &DbfQueryModel::currentRowChanged);
    // Row 11 of the model is recNo 12. Moving there emits currentRowChanged once.
    query.moveBy(11);
    EXPECT_EQ(model.currentRow(), 11);
    EXPECT_EQ(currentRow.count(), 1);
    query.edit();
    query.setValue("NOWDATA", QStringLiteral("12.5"));
    query.setValue("MODIFY", QStringLiteral("12.5"));
    // Posting emits a single dataChanged for that row, and the model shows the new NOWDATA.
    query.post();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 11);
    EXPECT_EQ(model.data(model.index(11, 5)).toString(), "12.5");

    // Reopening shows every field again until the caller hides one.
    query.close();
    // Closing empties the model. Reopening shows all 8 fields, and an appended row appears as a
    // 517th row until cancel removes it.
    EXPECT_EQ(model.rowCount(), 0);
    query.open();
    EXPECT_EQ(model.columnCount(), 8);
    query.append();
    EXPECT_EQ(model.rowCount(), 517);
    query.cancel();
    EXPECT_EQ(model.rowCount(), 516);
}

} // namespace
