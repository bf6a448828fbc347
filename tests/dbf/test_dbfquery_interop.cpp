// Tables exchanged with python3-dbf, a dBASE implementation nobody here wrote:
// what it writes we must read, and what we change it must read back.

#include "dbf/DbfQuery.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kHelper = QStringLiteral(KV_SOURCE_DIR "/tests/dbf/dbf_interop.py");

QByteArray runHelper(const QString &command, const QString &path)
{
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    python.setProcessEnvironment(environment);
    python.start(QStringLiteral("/usr/bin/python3"), {kHelper, command, path});
    EXPECT_TRUE(python.waitForFinished(60000)) << "python3-dbf helper did not finish";
    EXPECT_EQ(python.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput();
}

TEST(DbfInterop, TablesWrittenByEitherSideReadTheSame)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    runHelper(QStringLiteral("create"), folder.filePath(QStringLiteral("ref.dbf")));

    DbfQuery query;
    query.setFolder(folder.path());
    query.setSql(QStringLiteral("select * from ref.dbf"));
    query.open();
    EXPECT_EQ(query.fieldNames(), QStringList({"NAME", "COUNT", "PRICE", "FLAG", "WHEN", "NOTE"}));
    ASSERT_EQ(query.recordCount(), 3);
    EXPECT_EQ(query.asText("NAME"), "alpha");
    EXPECT_EQ(query.value("COUNT"), QVariant(12));
    EXPECT_DOUBLE_EQ(query.value("PRICE").toDouble(), 3.5);
    EXPECT_EQ(query.value("FLAG"), QVariant(true));
    EXPECT_EQ(query.value("WHEN"), QVariant(QDate(2024, 5, 17)));
    query.next();
    for (const QString &field : query.fieldNames())
        EXPECT_TRUE(query.isNull(field)) << field.toStdString();
    query.next();
    EXPECT_EQ(query.asInteger("COUNT"), -7);
    EXPECT_EQ(query.value("FLAG"), QVariant(false));
    EXPECT_EQ(query.asText("NOTE"), QStringLiteral("Grüße"));

    query.first();
    query.edit();
    query.setValue("NAME", QStringLiteral("beta"));
    query.setValue("COUNT", 99);
    query.setValue("PRICE", 1.25);
    query.setValue("FLAG", false);
    query.setValue("WHEN", QDate(2020, 2, 29));
    query.moveBy(2); // posts
    query.edit();
    query.setValue("COUNT", QVariant());
    query.setValue("FLAG", QVariant());
    query.append();
    query.setValue("NAME", QStringLiteral("appended"));
    query.setValue("COUNT", QStringLiteral("5"));
    query.setValue("PRICE", QStringLiteral("7.5"));
    query.setValue("FLAG", QStringLiteral("T"));
    query.setValue("WHEN", QStringLiteral("2021-01-02"));
    query.setValue("NOTE", QStringLiteral("Ärger"));
    query.post();
    query.close();

    const QJsonObject dump = QJsonDocument::fromJson(runHelper(QStringLiteral("dump"), folder.filePath("ref.dbf"))).object();
    const QJsonArray rows = dump.value("rows").toArray();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].toArray(), QJsonArray({"beta", 99, 1.25, false, "2020-02-29", "first"}));
    EXPECT_EQ(rows[2].toArray(), QJsonArray({"lead", QJsonValue(), 0.25, QJsonValue(), "1999-12-31", "Grüße"}));
    EXPECT_EQ(rows[3].toArray(), QJsonArray({"appended", 5, 7.5, true, "2021-01-02", "Ärger"}));
}

// Text is stored in the table's code page (Windows-1252 here, as python3-dbf marks it): what
// it holds comes through, and a character it lacks is refused with a word, never stored as "?".
TEST(DbfInterop, TextKeepsTheTablesCodePageAndACharacterItLacksIsRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("ref.dbf"));
    runHelper(QStringLiteral("create"), path);

    DbfQuery query;
    query.setFolder(folder.path());
    query.setSql(QStringLiteral("select * from ref.dbf"));
    query.open();
    EXPECT_EQ(query.codePage().kind(), DbfCodePage::Kind::Windows1252);
    EXPECT_TRUE(query.codePage().holds(QChar(0x20AC)));
    EXPECT_FALSE(query.codePage().holds(QChar(0x03A9)));
    query.edit();
    query.setValue("NOTE", QStringLiteral("Motor \u20AC test \u2013 \u0152"));
    query.post();
    query.edit();
    try {
        query.setValue("NAME", QStringLiteral("Motor \u20AC test \u03A9"));
        ADD_FAILURE() << "a character the code page lacks was taken";
    } catch (const DataError &error) {
        EXPECT_TRUE(error.text().contains(QStringLiteral("Windows-1252")) && error.text().contains(QChar(0x03A9)))
            << error.what();
    }
    query.post();
    query.close();

    const QJsonObject dump = QJsonDocument::fromJson(runHelper(QStringLiteral("dump"), path)).object();
    const QJsonArray first = dump.value("rows").toArray().at(0).toArray();
    EXPECT_EQ(first.at(0).toString(), "alpha") << "the refused text left the field as it was";
    EXPECT_EQ(first.at(5).toString(), QStringLiteral("Motor \u20AC test \u2013 \u0152"));
}

} // namespace
