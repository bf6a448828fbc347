/*
 * Installs the built program into a temporary prefix with cmake, starts it once for an empty home
 * folder, and checks that the data folder it creates holds byte-for-byte copies of the installed
 * seed files. The same seed files feed the help guide, the about picture and the kvt command-line
 * program, so each is checked to open or run from the created folder. A second test calls
 * DataFolder::refreshShippedFiles directly on two temporary folders to show which files it
 * replaces and which it leaves alone.
 */
#include "datafolder/DataFolder.h"
#include "help/ChmArchive.h"
#include "help/window/HelpMenu.h"
#include "help/JpegImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as an empty array, so a missing file and an empty file
// compare equal here.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opens and every byte is written; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// The whole road of a technician's install: cmake --install into a prefix, then the
// first start of the installed program for a user with an empty home folder.
TEST(Install, IntoAPrefixThenFirstStartWithAnEmptyHomeProvisionsTheDataFolder)
{
    // The test fails rather than skips when cmake is absent, since the whole install road depends
    // on it.
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    ASSERT_FALSE(cmake.isEmpty()) << "cmake is not on PATH";
    QTemporaryDir prefix;
    QTemporaryDir home;
    // absolutePath() of the binary folder gives the folder that contains it, which is the build
    // folder cmake --install expects.
    const QString buildDir = QFileInfo(QStringLiteral(KV_BIN_DIR)).absolutePath();

    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(cmake, {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix.path()});
    // Installing may copy many files, so the wait allows two minutes before the test gives up.
    ASSERT_TRUE(install.waitForFinished(120000));
    // With merged channels, readAll() returns cmake's output and errors together, so a failing
    // install shows its full log.
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QDir installed(prefix.path());
    const QString program = installed.filePath(QStringLiteral("bin/korvan-veltaro"));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFileInfo(installed.filePath(QStringLiteral("share/applications/korvan-veltaro.desktop"))).isFile());
    EXPECT_TRUE(QFileInfo(installed.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/korvan-veltaro.svg"))).isFile());
    const QDir seed(installed.filePath(QStringLiteral("share/korvan-veltaro/database1")));
    // Every table and shipped file the program will need must already be in the installed seed
    // folder, or the first start has nothing to copy from.
    for (const QString &name : DataFolder::requiredTables() + DataFolder::shippedFiles())
        EXPECT_TRUE(QFileInfo(seed.filePath(name)).isFile()) << name.toStdString();
    // The menu entry starts the installed program by name, with its installed icon.
    const QByteArray entry = readFile(installed.filePath(QStringLiteral("share/applications/korvan-veltaro.desktop")));
    // The newlines on both sides make this match a whole line of the desktop entry, not a longer
    // Exec value that merely starts this way.
    EXPECT_TRUE(entry.contains("\nExec=korvan-veltaro\n"));
    EXPECT_TRUE(entry.contains("\nIcon=korvan-veltaro\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without XDG_DATA_HOME, the per-user data location falls back to HOME/.local/share, which is
    // where the provisioned folder is looked for below.
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("HOME"), home.path());
    // The offscreen platform lets the window program start with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The test waits for the program to finish, so it relies on this variable making the start-up
    // end by itself.
    environment.insert(QStringLiteral("KV_EXIT_AFTER_START"), QStringLiteral("1"));
    QProcess start;
    start.setProcessEnvironment(environment);
    start.setProcessChannelMode(QProcess::SeparateChannels);
    start.start(program, {});
    // Sixty seconds covers copying the seed folder on a slow disk; a program that keeps running
    // fails here.
    ASSERT_TRUE(start.waitForFinished(60000)) << "the installed program did not finish its start-up";
    EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start.exitCode(), 0) << "messages at start-up: " << start.readAllStandardError().toStdString();

    // The created data folder sits under the temporary home, following the XDG fallback set above.
    const QDir provisioned(home.filePath(QStringLiteral(".local/share/korvan-veltaro/database1")));
    // Each copied file must equal its seed byte for byte, so a truncated or altered copy fails.
    for (const QString &name : DataFolder::requiredTables() + DataFolder::shippedFiles())
        EXPECT_EQ(readFile(provisioned.filePath(name)), readFile(seed.filePath(name))) << name.toStdString();
    ChmArchive guide;
    QString error;
    // Opening the guide as an archive and decoding the picture proves the copies are usable, not
    // just present.
    EXPECT_TRUE(guide.open(provisioned.filePath(HelpMenu::GuideFileName), &error)) << error.toStdString();
    EXPECT_FALSE(DecodeJpegFile(provisioned.filePath(HelpMenu::AboutPictureFileName), &error).isNull());

    // The command line comes with its manual page and finds the same data folder.
    EXPECT_TRUE(installed.exists(QStringLiteral("share/man/man1/kvt.1")));
    QProcess kvt;
    kvt.setProcessEnvironment(environment);
    // A port path that does not exist makes kvt stop at opening the port, after it has already
    // read its data folder.
    kvt.start(installed.filePath(QStringLiteral("bin/kvt")),
              {QStringLiteral("get"), QStringLiteral("F113"), QStringLiteral("--port"), QStringLiteral("/dev/kvt-no-port")});
    ASSERT_TRUE(kvt.waitForFinished(60000));
    // Status 2 with the port message shows that kvt got as far as the port, so the data folder was
    // found and read.
    EXPECT_EQ(kvt.exitCode(), 2);
    EXPECT_TRUE(kvt.readAllStandardError().contains("The port /dev/kvt-no-port cannot be opened"));
}

// refreshShippedFiles is given only the two folder paths; the test fills them with small made-up
// files instead of real seed data.
TEST(ShippedFiles, AUsersFolderGetsAMissingOrDamagedGuideBackButKeepsItsTables)
{
    QTemporaryDir seed;
    QTemporaryDir user;
    const QString seedGuide = QDir(seed.path()).filePath(QStringLiteral("TornikUserGuide.CHM"));
    const QString userGuide = QDir(user.path()).filePath(QStringLiteral("TornikUserGuide.CHM"));
    const QString userTable = QDir(user.path()).filePath(QStringLiteral("com_pro.dbf"));
    // The seed holds a guide and a table; the user folder starts with only its own version of that
    // table.
    ASSERT_TRUE(writeFile(seedGuide, "the guide, second edition"));
    ASSERT_TRUE(writeFile(QDir(seed.path()).filePath(QStringLiteral("com_pro.dbf")), "seed table"));
    ASSERT_TRUE(writeFile(userTable, "the user's own settings"));

    // The guide is missing from the user folder, so it is copied in; the table already exists
    // there, so it is left untouched even though the seed's copy differs.
    DataFolder::refreshShippedFiles(seed.path(), user.path());
    EXPECT_EQ(readFile(userGuide), QByteArray("the guide, second edition"));
    EXPECT_EQ(readFile(userTable), QByteArray("the user's own settings"));
    EXPECT_FALSE(QFileInfo::exists(QDir(user.path()).filePath(QStringLiteral("about.jpg"))))
        << "a file the seed folder lacks is not invented";

    // A shorter guide in the user folder counts as damaged, and the next refresh restores the seed
    // copy.
    ASSERT_TRUE(writeFile(userGuide, "the guide, sec"));
    DataFolder::refreshShippedFiles(seed.path(), user.path());
    EXPECT_EQ(readFile(userGuide), QByteArray("the guide, second edition"));
    // Exactly the guide and the table remain, so the refresh has removed any temporary file it
    // used while copying.
    EXPECT_EQ(QDir(user.path()).entryList(QDir::Files).size(), 2) << "no staging file is left behind";
}
