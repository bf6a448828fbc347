/*
 * Replaces a file by writing a sibling file, giving it the old file's mode, syncing it, naming it,
 * renaming it over the target and then syncing the folder. Each failing step becomes a sentence
 * built from errno. The new file is made unnamed with O_TMPFILE where the file system allows it,
 * and otherwise under a name ".<name>.kvsave-<pid>-<hex>". That name pattern is shared by the
 * leftover sweep, IsLeftOver and CanReplace's probe. Replace first removes such files whose
 * process has ended, and CanReplace tries the same file creation and removes whatever it made.
 */
#include "base/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace AtomicFile {

namespace {

const QRegularExpression &leftOverPattern()
{
    // Built once on first use and shared by every caller; it captures the decimal process id, so
    // ".notes.txt.kvsave-4242-9f3a" gives 4242.
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.kvsave-(\\d+)-[0-9a-f]+$"));
    return pattern;
}

QString reasonText(const QString &what, int error)
{
    // Joins the failed step in words with the system's text for the error number, as "what:
    // reason".
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// Files named by a Replace() that was killed before its rename, whose process is gone.
void removeLeftOvers(int folder)
{
    // A second descriptor of the folder is needed because closedir below also closes the
    // descriptor that fdopendir takes, and the caller's folder descriptor must stay open.
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0)
        return;
    DIR *entries = ::fdopendir(scan);
    if (!entries) {
        ::close(scan);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        // Decoded the same way the names were encoded when Replace made them, so the pattern sees
        // the same text.
        const QString name = QFile::decodeName(entry->d_name);
        const QRegularExpressionMatch match = leftOverPattern().match(name);
        if (!match.hasMatch())
            continue;
        const pid_t owner = pid_t(match.captured(1).toLongLong());
        // kill with signal 0 only checks for the process: ESRCH means there is no such process.
        // EPERM (alive but another user's), any other error, and a name carrying this process's
        // own id all keep the file.
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

// Loops because write may take only part of the bytes; an interrupted write is retried, and a
// write of nothing is reported as EIO so the caller's errno text has a cause.
bool writeAll(int fd, const QByteArray &contents)
{
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Opens a folder for the *at calls and closes it on every return path; fd is negative when the
// open failed, with errno left as open set it.
class FolderHandle
{
public:
    explicit FolderHandle(const QByteArray &path) : fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

} // namespace

bool IsLeftOver(const QString &fileName)
{
    // Only the name is tested; whether its process still runs is not checked here.
    return leftOverPattern().match(fileName).hasMatch();
}

QString CanReplace(const QString &path)
{
    const QFileInfo target(path);
    if (target.isDir())
        return QStringLiteral("it is a folder");
    const FolderHandle folder(QFile::encodeName(target.absolutePath()));
    if (folder.fd < 0)
        return reasonText(QStringLiteral("its folder %1 cannot be opened").arg(target.absolutePath()), errno);
    // Tries the unnamed file first, the same way Replace does.
    int fd = ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // No permission, a read-only file system, a full disk or an exhausted quota would stop a named
    // file too, so these are reported at once. Any other error is taken to mean unnamed files are
    // unsupported, and a named file is tried instead.
    if (fd < 0 && errno != EACCES && errno != EROFS && errno != ENOSPC && errno != EDQUOT) {
        // A file system without unnamed files: a named one, removed at once.
        const QByteArray probe = '.' + QFile::encodeName(target.fileName()) + ".kvsave-"
                                 + QByteArray::number(qint64(::getpid())) + "-0";
        // The probe name fits the leftover pattern, so if the process dies before the unlink, a
        // later Replace in this folder removes it.
        fd = ::openat(folder.fd, probe.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::unlinkat(folder.fd, probe.constData(), 0);
    }
    if (fd < 0)
        return reasonText(QStringLiteral("a new file cannot be made in %1").arg(target.absolutePath()), errno);
    ::close(fd);
    // An empty text means a new file could be made beside the target.
    return QString();
}

QString Replace(const QString &path, const QByteArray &contents)
{
    const QFileInfo target(path);
    const QByteArray name = QFile::encodeName(target.fileName());
    const FolderHandle folder(QFile::encodeName(target.absolutePath()));
    if (folder.fd < 0)
        return reasonText(QStringLiteral("its folder %1 cannot be opened").arg(target.absolutePath()), errno);
    // Sweeps the folder before a new temporary name is added, so files from killed saves do not
    // pile up.
    removeLeftOvers(folder.fd);

    struct stat existing {};
    // Flag 0 follows a symbolic link, so the mode copied below is that of the file the link points
    // to; a missing target leaves replacing false and the new file keeps its creation mode.
    const bool replacing = ::fstatat(folder.fd, name.constData(), &existing, 0) == 0;
    // The random 64-bit suffix, printed as lowercase hex, keeps saves of the same name apart
    // within one process and still matches the leftover pattern.
    const QByteArray temporaryName = '.' + name + ".kvsave-" + QByteArray::number(qint64(::getpid())) + '-'
                                     + QByteArray::number(QRandomGenerator::global()->generate64(), 16);

    // Without a name while it is written, so a kill before it is complete leaves nothing.
    bool named = false;
    int fd = ::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The fallback is named from the start, and named records that a folder entry must be
        // removed if a later step fails.
        fd = ::openat(folder.fd, temporaryName.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        named = fd >= 0;
    }
    if (fd < 0)
        return reasonText(QStringLiteral("a new file cannot be made in %1").arg(target.absolutePath()), errno);

    QString failure;
    // Stores the reason for the current errno and returns false so it can end a chain of && and
    // ||; the first failing step stops the later ones and leaves its own reason in failure.
    const auto fail = [&](const QString &what) {
        failure = reasonText(what, errno);
        return false;
    };
    const bool written = (writeAll(fd, contents) || fail(QStringLiteral("it cannot be written")))
                         && (!replacing || ::fchmod(fd, existing.st_mode & 07777) == 0
                             || fail(QStringLiteral("it cannot be given the mode of the file it replaces")))
                         && (::fsync(fd) == 0 || fail(QStringLiteral("it cannot be saved to the disk")));
    if (written && !named) {
        // /proc/self/fd/<fd> names the open unnamed file, and linking it with AT_SYMLINK_FOLLOW
        // gives it the temporary name; linkat on the descriptor itself with AT_EMPTY_PATH is the
        // second try.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        named = ::linkat(AT_FDCWD, self.constData(), folder.fd, temporaryName.constData(), AT_SYMLINK_FOLLOW) == 0
                || ::linkat(fd, "", folder.fd, temporaryName.constData(), AT_EMPTY_PATH) == 0;
        if (!named)
            fail(QStringLiteral("the new file cannot be given a name in %1").arg(target.absolutePath()));
    }
    ::close(fd);
    // renameat swaps the name in one step, so a reader finds the old file or the new one; it runs
    // only when writing and naming both succeeded.
    const bool renamed = written && named
                         && (::renameat(folder.fd, temporaryName.constData(), folder.fd, name.constData()) == 0
                             || fail(QStringLiteral("it cannot take the place of the old file")));
    if (!renamed) {
        // Removes a named temporary file so that a failed save adds nothing to the folder; an
        // unnamed one vanished when it was closed.
        if (named)
            ::unlinkat(folder.fd, temporaryName.constData(), 0);
        return failure;
    }
    // The rename itself reaches the disk only with the folder.
    if (::fsync(folder.fd) != 0)
        return reasonText(QStringLiteral("the folder %1 cannot be saved to the disk").arg(target.absolutePath()), errno);
    return QString();
}

} // namespace AtomicFile
