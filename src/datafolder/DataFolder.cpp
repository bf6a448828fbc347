/*
 * Finds the folder that holds the program's tables, creating it when needed, and maps COM port
 * names to device paths. locate tries the folder beside the program first. It then tries the
 * user's folder, whose shipped files refreshShippedFiles brings up to date from the seed folder,
 * and otherwise has provision copy the whole seed folder there. Files are copied by
 * copyFileDurably, which puts each one on disk before a rename relies on it, and provision copies
 * through copyTree into a staging folder that is renamed into place only once complete.
 */
#include "datafolder/DataFolder.h"

#include "datafolder/SeriesCatalogue.h"
#include "serial/Comm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const QString kFolderName = QStringLiteral("database1");

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads the whole source into memory and writes it over target; on failure it puts the reason into
// *error, which must not be null, and may leave a partial target for the caller to remove.
bool copyFileDurably(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot create %1: %2").arg(target, out.errorString());
        return false;
    }
    const QByteArray content = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        return false;
    }
    if (out.write(content) != content.size() || !out.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    // flush() only hands the data to the system; fsync() puts it on disk, so a rename that follows
    // cannot expose an empty or partial file after a crash.
    if (::fsync(out.handle()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(target, systemErrorText(errno));
        return false;
    }
    return true;
}

// target must already exist and must not already hold the folders copied, since mkdir fails on a
// folder that exists. Hidden entries are copied too, and the first failure stops the copy.
bool copyTree(const QString &source, const QString &target, QString *error)
{
    const QDir sourceDir(source);
    const QFileInfoList entries =
        sourceDir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString destination = QDir(target).filePath(entry.fileName());
        if (entry.isDir()) {
            if (!QDir().mkdir(destination)) {
                *error = QStringLiteral("cannot create the folder %1").arg(destination);
                return false;
            }
            if (!copyTree(entry.filePath(), destination, error))
                return false;
        } else {
            if (!copyFileDurably(entry.filePath(), destination, error))
                return false;
            // Installed seeds may be read-only; the user's copy must be writable.
            QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    return true;
}

} // namespace

const QStringList &DataFolder::requiredTables()
{
    // Built once: the three fixed tables followed by each known series' table file.
    static const QStringList tables = [] {
        QStringList names{QStringLiteral("com_pro.dbf"), QStringLiteral("dspara.dbf"), QStringLiteral("usercmd.dbf")};
        for (const DriveSeriesInfo &series : KnownDriveSeries())
            names << series.tableFile;
        return names;
    }();
    return tables;
}

const QStringList &DataFolder::shippedFiles()
{
    static const QStringList files{QStringLiteral("TornikUserGuide.CHM"), QStringLiteral("about.jpg")};
    return files;
}

void DataFolder::refreshShippedFiles(const QString &seed, const QString &target)
{
    // Best effort: a file that cannot be refreshed is reported when it is used.
    for (const QString &name : shippedFiles()) {
        const QFileInfo source(QDir(seed).filePath(name));
        const QFileInfo current(QDir(target).filePath(name));
        if (!source.isFile())
            continue;
        // Skipped when the copy matches the seed in size and is not older than it; a missing or
        // differing file is replaced.
        if (current.isFile() && current.size() == source.size() && current.lastModified() >= source.lastModified())
            continue;
        // The new copy is written beside the old one and renamed over it, so the old file stays
        // whole until the new one is complete on disk; on any failure the staging file is removed
        // and the old file kept.
        const QString staging = current.filePath() + QStringLiteral(".new");
        QString error;
        if (copyFileDurably(source.filePath(), staging, &error)
            && std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(current.filePath()).constData())
                   == 0)
            continue;
        QFile::remove(staging);
    }
}

QString DataFolder::userDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the base directory rules require. Example: with it
    // unset and HOME at /home/u, the result is /home/u/.local/share/korvan-veltaro/database1.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        base = QDir(home).filePath(QStringLiteral(".local/share"));
    }
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("korvan-veltaro/") + kFolderName));
}

QString DataFolder::seedFolder(const QString &exeDir)
{
    return QDir::cleanPath(QDir(exeDir).filePath(QStringLiteral("../share/korvan-veltaro/") + kFolderName));
}

QString DataFolder::locate(const QString &exeDir, QString *error)
{
    const QString besideProgram = QDir(exeDir).filePath(kFolderName);
    // The folder beside the program is used as it stands: no shipped files are refreshed there and
    // nothing is provisioned.
    if (QFileInfo(besideProgram).isDir())
        return QDir::cleanPath(besideProgram);
    const QString userFolder = userDataFolder();
    if (QFileInfo(userFolder).isDir()) {
        refreshShippedFiles(seedFolder(exeDir), userFolder);
        return userFolder;
    }
    // *error is set only on this path; the earlier returns leave it untouched.
    if (!provision(seedFolder(exeDir), userFolder, error))
        return QString();
    return userFolder;
}

bool DataFolder::provision(const QString &seed, const QString &target, QString *error)
{
    auto fail = [&](const QString &reason) {
        *error = QStringLiteral("The data folder %1 could not be created from %2: %3.").arg(target, seed, reason);
        return false;
    };
    if (!QFileInfo(seed).isDir()) {
        *error = QStringLiteral("The data folder %1 does not exist, and the seed folder %2 that it is created from "
                                "is missing. Reinstall the program or put a database1 folder beside it.")
                     .arg(target, seed);
        return false;
    }
    QStringList missing;
    for (const QString &table : requiredTables())
        if (!QFileInfo(QDir(seed).filePath(table)).isFile())
            missing.append(table);
    if (!missing.isEmpty())
        return fail(QStringLiteral("the seed folder lacks %1").arg(missing.join(QStringLiteral(", "))));

    // The staging folder is a hidden sibling of target, so the final rename stays within one file
    // system.
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent))
        return fail(QStringLiteral("the folder %1 cannot be created").arg(parent));
    QTemporaryDir staging(QDir(parent).filePath(QStringLiteral(".") + kFolderName + QStringLiteral("-XXXXXX")));
    if (!staging.isValid())
        return fail(staging.errorString());
    QString reason;
    if (!copyTree(seed, staging.path(), &reason))
        return fail(reason);
    // Renaming onto a folder that already exists fails; when target is then a folder,
    // QTemporaryDir drops the staging copy and the existing folder is used.
    if (std::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(target).constData()) != 0) {
        // errno is kept before the QFileInfo check can change it.
        const int renameError = errno;
        if (QFileInfo(target).isDir()) // another start of the program got there first
            return true;
        return fail(systemErrorText(renameError));
    }
    // Auto-removal is turned off because the staging folder has become target.
    staging.setAutoRemove(false);
    return true;
}

QString DataFolder::resolvePortName(const QString &dataFolder, const QString &name)
{
    static const QRegularExpression comPattern(QStringLiteral("^COM[1-9][0-9]*$"),
                                               QRegularExpression::CaseInsensitiveOption);
    // The match ignores case: "com3" matches and maps to ports/com3 as typed, while "COM0" and
    // "COM03" do not match.
    if (comPattern.match(name).hasMatch()) {
        const QString link = QDir(dataFolder).filePath(QStringLiteral("ports/") + name);
        const QFileInfo linkInfo(link);
        // isSymLink() also accepts a link whose device is missing, which exists() alone would
        // reject.
        if (linkInfo.exists() || linkInfo.isSymLink())
            return link;
    }
    return TComm::DefaultPortPath(name);
}
