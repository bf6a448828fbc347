/*
 * Checks that DbfQuery turns damaged tables into a DataError that names the damage and the file,
 * and that it never crashes on them. The fixture writes a small valid table with three records
 * once. Each test patches or cuts a copy of those bytes, saves it as bad.dbf and opens it through
 * the same query. Further tests cover a table whose file is read-only, the fixed texts of the
 * error classes, and calls made on a query that is not open.
 */
#include "dbf/DbfTestTables.h"

#include "dbf/DbfQuery.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace DbfTestTables;

namespace {

// Layout of the sample table: 32-byte file header, two 32-byte field
// descriptors, the end marker, then records of 1 + 6 + 4 bytes.
constexpr int kHeaderLength = 32 + 2 * 32 + 1;
constexpr int kRecordLength = 11;

class DamagedTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        writeTable(folder.filePath("good.dbf"), {{"CODE", 'C', 6}, {"COUNT", 'N', 4}},
                   {{"F100", "1"}, {"F101", "22"}, {"F102", "333"}});
        good = readFile(folder.filePath("good.dbf"));
        // 97 header bytes, plus 3 × 11 record bytes, plus the one byte after the records gives 131
        // bytes; the damage offsets below rely on this layout.
        ASSERT_EQ(good.size(), kHeaderLength + 3 * kRecordLength + 1);
        query.setFolder(folder.path());
        // Only bad.dbf is ever opened, so good.dbf and the bytes in `good` stay a clean source for
        // every case.
        query.setSql("select * from bad.dbf");
    }

    // Writes the damaged bytes as bad.dbf and returns the error text of open().
    std::string openError(const QByteArray &bytes)
    {
        writeFile(folder.filePath("bad.dbf"), bytes);
        try {
            query.open();
        } catch (const DataError &error) {
            return error.what();
        }
        // Closing here lets the next case start from a closed query; "(opened)" is the value
        // callers compare against to spot a table that opened.
        query.close();
        return "(opened)";
    }

    // Overwrites bytes in a copy of the good table, starting at `offset`. For example, patched(10,
    // {16, 0}) sets the little-endian record length to 16, which is kRecordLength + 5.
    QByteArray patched(int offset, std::initializer_list<uchar> bytes) const
    {
        QByteArray copy = good;
        int i = offset;
        for (uchar b : bytes)
            copy[i++] = char(b);
        return copy;
    }

    QTemporaryDir folder;
    QByteArray good;
    DbfQuery query;
};

TEST_F(DamagedTableTest, EachKindOfDamageIsNamed)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *expected;
    };
    QByteArray noEndMarker = good;
    // Byte 96 is the byte just after the two field descriptors, where the end marker belongs.
    noEndMarker[kHeaderLength - 1] = 'X';
    // The file header holds the record count at offset 4, the header length at 8 and the record
    // length at 10. Field descriptors start at 32, with the type at +11 and the width at +16.
    // "records missing" keeps 97 + 11 + 3 = 111 of the 131 bytes, so the second record is cut off.
    const Case cases[] = {
        {"empty file", QByteArray(), "too few for a table header"},
        {"short file", good.left(20), "too few for a table header"},
        {"not a table", QByteArray("<html>") + QByteArray(200, 'x'), "does not start like a dBASE table"},
        {"header longer than file", patched(8, {0xFF, 0x7F}), "larger than the whole file"},
        {"header too small", patched(8, {20, 0}), "no room for a field list"},
        {"no fields", patched(32, {0x0D}), "defines no fields"},
        {"no end marker", noEndMarker, "no end marker"},
        {"record length too long", patched(10, {kRecordLength + 5, 0}), "record length 16 does not match"},
        {"record length too short", patched(10, {3, 0}), "record length 3 does not match"},
        {"zero-width field", patched(32 + 16, {0}), "zero width"},
        {"unknown field type", patched(32 + 11, {'Q'}), "unknown type"},
        {"unprintable field name", patched(32, {0x01}), "no valid name"},
        {"records missing", good.left(kHeaderLength + kRecordLength + 3), "truncated"},
        {"record count too large", patched(4, {0xFF, 0xFF, 0xFF, 0x7F}), "truncated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = openError(c.bytes);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        // Every message must name the file, and whatever the damage, the query is left closed.
        EXPECT_NE(text.find("bad.dbf"), std::string::npos) << text;
        EXPECT_FALSE(query.isOpen());
    }
}

TEST_F(DamagedTableTest, GarbageInANumericFieldIsReportedWhenRead)
{
    QByteArray bytes = good;
    // 97 + 1 + 6 = 104 is where COUNT begins in the first record, after the deletion flag and
    // CODE.
    bytes.replace(kHeaderLength + 1 + 6, 4, "1x2 ");
    // Open does not check field contents, so it succeeds. openError closed the query again, which
    // is why it is opened once more.
    EXPECT_EQ(openError(bytes), "(opened)");
    query.open();
    EXPECT_EQ(query.asText("CODE"), "F100");
    try {
        query.value("COUNT");
        FAIL() << "expected a data error";
    } catch (const DataError &error) {
        // The quoted text is '1x2' without the stored trailing space.
        EXPECT_NE(std::string(error.what()).find("'1x2'"), std::string::npos) << error.what();
    }
}

// Every prefix of a valid file and many random byte changes in its header
// either open or raise a DataError; none may crash or hang (the sanitizers
// watch for reads past the end).
TEST_F(DamagedTableTest, TruncationsAndRandomHeaderDamageNeverCrash)
{
    // Walks every field of every record of a table that did open. A DataError counts as surviving;
    // only a crash or a hang fails.
    const auto survive = [&](const QByteArray &bytes) {
        const std::string text = openError(bytes);
        if (text == "(opened)") {
            query.open();
            for (query.first(); !query.eof(); query.next())
                for (const QString &field : query.fieldNames())
                    try {
                        query.asText(field);
                    } catch (const DataError &) {
                    }
            query.close();
        }
    };
    // Every length from 0 to 130 bytes, so each cut inside the header and inside each record is
    // tried.
    for (int length = 0; length < good.size(); ++length)
        survive(good.left(length));

    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    QRandomGenerator random(20240517);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = good;
        const int changes = 1 + random.bounded(4);
        for (int i = 0; i < changes; ++i)
            bytes[random.bounded(kHeaderLength)] = char(random.bounded(256));
        survive(bytes);
    }
}

TEST(DbfQueryReadOnly, ReadingWorksAndPostIsRefused)
{
    QTemporaryDir folder;
    copySeedTable("dspara.dbf", folder.path());
    const QString path = folder.filePath("dspara.dbf");
    const QByteArray before = readFile(path);
    // The file is made read-only for everyone before opening; open still succeeds and reports
    // isReadOnly.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    DbfQuery query;
    query.setFolder(folder.path());
    query.setSql("select * from dspara.dbf");
    query.open();
    EXPECT_TRUE(query.isReadOnly());
    EXPECT_EQ(query.asInteger("SLAVE_ADR"), 0);
    // Edit and setValue are accepted; the refusal comes only at post.
    query.edit();
    query.setValue("SLAVE_ADR", QStringLiteral("1"));
    try {
        query.post();
        FAIL() << "expected a data error";
    } catch (const DataError &error) {
        EXPECT_NE(std::string(error.what()).find("read-only"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("dspara.dbf"), std::string::npos) << error.what();
    }
    // After the refused post the query is still editing, and the file's bytes are the same as
    // before.
    EXPECT_TRUE(query.isEditing());
    query.close();
    EXPECT_EQ(readFile(path), before);
}

TEST(DbfQueryErrors, ConversionErrorTextsAreFixed)
{
    // The one-argument constructor builds the integer message, and notBoolean builds the boolean
    // one.
    EXPECT_STREQ(ConversionError("12a").what(), "'12a' is not a valid integer value");
    EXPECT_STREQ(ConversionError::notBoolean("maybe").what(), "'maybe' is not a valid boolean value");
    const DataError error(QStringLiteral("The table file x.dbf does not exist."));
    EXPECT_EQ(error.text(), "The table file x.dbf does not exist.");
    // ConversionError can be thrown and caught as std::runtime_error.
    EXPECT_THROW(throw ConversionError("x"), std::runtime_error);
}

TEST(DbfQueryErrors, UseOfAClosedQueryIsADataError)
{
    DbfQuery query;
    // A statement is checked before the folder, so each call here fails on a different missing
    // setting.
    EXPECT_THROW(query.open(), DataError); // no statement
    query.setSql("select * from x.dbf");
    EXPECT_THROW(query.open(), DataError); // no folder
    EXPECT_THROW(query.next(), DataError);
    EXPECT_THROW(query.value("A"), DataError);
    EXPECT_THROW(query.append(), DataError);
    // recordCount and eof answer without throwing on a closed query, unlike the calls above.
    EXPECT_EQ(query.recordCount(), 0);
    EXPECT_TRUE(query.eof());
}

} // namespace
