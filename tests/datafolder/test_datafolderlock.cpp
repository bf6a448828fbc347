/*
 * Tests DataFolderLock, which holds a data folder for as long as the object lives. A second lock
 * on a held folder is refused with a message naming the folder and the holder's process. A folder
 * where no lock file can be made is not refused. A second program started on a held folder exits
 * with code 1 and leaves the folder's tables unchanged.
 */
#include "datafolder/DataFolderLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

TEST(DataFolderLock, ASecondHolderIsRefusedWithTheFirstHoldersProcessUntilItLetsGo)
{
    QTemporaryDir folder;
    {
        const DataFolderLock first(folder.path());
        EXPECT_FALSE(first.refused());
        // Both locks live in one process, so the refusal names this test's own process id.
        const DataFolderLock second(folder.path());
        ASSERT_TRUE(second.refused());
        EXPECT_TRUE(second.refusal().contains(folder.path())) << second.refusal().toStdString();
        EXPECT_TRUE(second.refusal().contains(QStringLiteral("(process %1)").arg(getpid())))
            << second.refusal().toStdString();
    }
    EXPECT_FALSE(DataFolderLock(folder.path()).refused());
}

TEST(DataFolderLock, AFolderThatCannotHoldTheLockFileIsNotRefused)
{
    // A path under /proc where no lock file can be created; the lock gives up without refusing.
    EXPECT_FALSE(DataFolderLock(QStringLiteral("/proc/no-such-folder")).refused());
}

// The program itself: a copy started on a data folder that a running copy holds says so
// and ends before it opens a port or loads a table, so it cannot store over the other's.
TEST(DataFolderLock, AProgramStartedOnAHeldFolderEndsNamingTheHolder)
{
    const QString dataFolder = QStringLiteral(KV_BIN_DIR "/database1");
    const QString comPro = QDir(dataFolder).filePath(QStringLiteral("com_pro.dbf"));
    QFile before(comPro);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The table's bytes before the run, to show afterwards that the second program did not store
    // over them.
    const QByteArray stored = before.readAll();
    before.close();

    const DataFolderLock running(dataFolder);
    ASSERT_FALSE(running.refused());
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An offscreen platform means no display is needed; the two KV_ variables are the program's
    // own start options.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KV_EXIT_AFTER_START"), QStringLiteral("1"));
    environment.insert(QStringLiteral("KV_NO_SIMULATOR"), QStringLiteral("1"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(KV_BIN_DIR "/korvan-veltaro"), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    // Exit code 1 and the holder's process id in standard error mark the refusal.
    EXPECT_EQ(second.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("in use by another running copy"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("(process %1)").arg(getpid()))) << said.toStdString();

    QFile after(comPro);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), stored);
}
