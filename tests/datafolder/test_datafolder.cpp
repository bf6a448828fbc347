/*
 * Tests how DataFolder picks and creates the data folder while HOME and XDG_DATA_HOME point into a
 * temporary root. A database1 folder beside the program wins. Otherwise the seed under
 * prefix/share is copied into the user data folder on first start and reused on later starts.
 * SetUp saves both variables and TearDown restores them, unsetting XDG_DATA_HOME if it was absent.
 * The failure cases check that an error is reported and no partial folder is left.
 */
#include "datafolder/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DataFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        savedHome = qgetenv("HOME");
        savedXdg = qgetenv("XDG_DATA_HOME");
        // Both variables point into the temporary root, so the tests never touch the real user
        // folders.
        qputenv("HOME", QFile::encodeName(root.filePath("home")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("xdg")));
        exeDir = root.filePath("prefix/bin");
        // The seed sits at prefix/share/korvan-veltaro/database1 next to prefix/bin, where
        // seedFolder is checked to find it.
        seed = root.filePath("prefix/share/korvan-veltaro/database1");
        ASSERT_TRUE(QDir().mkpath(exeDir));
    }

    void TearDown() override
    {
        qputenv("HOME", savedHome);
        // qgetenv returns a null array for an unset variable, which is how unset is told apart
        // from set but empty.
        if (savedXdg.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedXdg);
    }

    // Creates the ports subfolder and writes each table with content naming it, so each copy can
    // be matched to its source.
    void makeSeed(const QStringList &tables)
    {
        ASSERT_TRUE(QDir().mkpath(seed + "/ports"));
        for (const QString &table : tables) {
            QFile file(QDir(seed).filePath(table));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("seed of " + table.toLatin1());
            file.close();
            // Installed files are often read-only; the copy must not be.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }
    }

    QTemporaryDir root;
    QByteArray savedHome, savedXdg;
    QString exeDir, seed;
};

TEST_F(DataFolderTest, FolderBesideTheProgramWins)
{
    ASSERT_TRUE(QDir().mkpath(exeDir + "/database1"));
    QString error;
    EXPECT_EQ(DataFolder::locate(exeDir, &error), QDir::cleanPath(exeDir + "/database1"));
    EXPECT_TRUE(error.isEmpty());
    // No seed copy is made when the folder beside the program exists.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("xdg/korvan-veltaro")));
}

TEST_F(DataFolderTest, FirstStartCopiesTheSeedAndLaterStartsKeepTheUsersTables)
{
    makeSeed(DataFolder::requiredTables());
    QString error;
    const QString folder = DataFolder::locate(exeDir, &error);
    ASSERT_EQ(folder, root.filePath("xdg/korvan-veltaro/database1")) << error.toStdString();
    for (const QString &table : DataFolder::requiredTables()) {
        QFile copy(QDir(folder).filePath(table));
        // Opening for ReadWrite shows the copy is writable although the seed files were read-only.
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite)) << table.toStdString();
        EXPECT_EQ(copy.readAll(), "seed of " + table.toLatin1());
    }
    EXPECT_TRUE(QFileInfo(folder + "/ports").isDir());
    // Only the finished folder is left in its parent, no staging folder.
    EXPECT_EQ(QDir(root.filePath("xdg/korvan-veltaro")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"database1"}));

    // One table is changed, then the folder is located again; the existing folder must be reused
    // and the change kept.
    QFile changed(folder + "/usercmd.dbf");
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
    changed.write("user data");
    changed.close();
    EXPECT_EQ(DataFolder::locate(exeDir, &error), folder);
    ASSERT_TRUE(changed.open(QIODevice::ReadOnly));
    EXPECT_EQ(changed.readAll(), "user data");
}

TEST_F(DataFolderTest, WithoutXdgDataHomeTheFolderIsUnderHome)
{
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DataFolder::userDataFolder(), root.filePath("home/.local/share/korvan-veltaro/database1"));
    qputenv("XDG_DATA_HOME", "relative/path"); // not absolute: ignored
    EXPECT_EQ(DataFolder::userDataFolder(), root.filePath("home/.local/share/korvan-veltaro/database1"));
    EXPECT_EQ(DataFolder::seedFolder(exeDir), seed);
}

TEST_F(DataFolderTest, MissingOrIncompleteSeedIsReportedAndLeavesNoFolder)
{
    QString error;
    EXPECT_TRUE(DataFolder::locate(exeDir, &error).isEmpty());
    EXPECT_TRUE(error.contains(seed)) << error.toStdString();

    // Only three of the required tables; the error must name missing ones such as usercmd.dbf and
    // QX70_H.DBF.
    makeSeed({"com_pro.dbf", "dspara.dbf", "QX70_L.DBF"});
    error.clear();
    EXPECT_TRUE(DataFolder::locate(exeDir, &error).isEmpty());
    EXPECT_TRUE(error.contains("usercmd.dbf") && error.contains("QX70_H.DBF")) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("xdg/korvan-veltaro/database1")));
}

TEST_F(DataFolderTest, FailedCopyIsReportedAndLeavesNoFolder)
{
    makeSeed(DataFolder::requiredTables());
    // The place for the data folder is taken by a plain file.
    QFile blocker(root.filePath("xdg"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_TRUE(DataFolder::locate(exeDir, &error).isEmpty());
    EXPECT_TRUE(error.contains(root.filePath("xdg/korvan-veltaro/database1"))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(root.filePath("xdg")).isFile());
}

TEST_F(DataFolderTest, PortNamesResolveToLinksOrSerialDevices)
{
    const QString folder = root.filePath("data");
    ASSERT_TRUE(QDir().mkpath(folder + "/ports"));
    // A link in ports is used even when its target does not exist.
    ASSERT_TRUE(QFile::link("/dev/pts/nothing", folder + "/ports/COM3")); // dangling still counts
    EXPECT_EQ(DataFolder::resolvePortName(folder, "COM3"), folder + "/ports/COM3");
    // COMn without a link maps to /dev/ttyS(n-1): COM1 to ttyS0, COM9 to ttyS8.
    EXPECT_EQ(DataFolder::resolvePortName(folder, "COM1"), "/dev/ttyS0");
    EXPECT_EQ(DataFolder::resolvePortName(folder, "COM9"), "/dev/ttyS8");
    EXPECT_EQ(DataFolder::resolvePortName(folder, "/dev/ttyUSB0"), "/dev/ttyUSB0");
    // A bare device name is never opened relative to the working directory.
    EXPECT_EQ(DataFolder::resolvePortName(folder, "COM0"), "/dev/COM0");
    // Other bare names are also placed under /dev.
    EXPECT_EQ(DataFolder::resolvePortName(folder, "ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(DataFolder::resolvePortName(folder, "ttyUSB0"), "/dev/ttyUSB0");
}

} // namespace
