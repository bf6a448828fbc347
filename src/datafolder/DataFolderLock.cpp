/*
 * Holds a non-blocking exclusive flock on the lock file in the data folder for the object's
 * lifetime. On contention the constructor closes the file and puts the holder's process id into
 * m_refusal; on success it replaces the file's content with its own id. Closing the descriptor in
 * the destructor releases the lock.
 */
#include "datafolder/DataFolderLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The holder's process id as it wrote it; 0 when the file holds none (yet).
long holderPid(int fd)
{
    // The buffer is zeroed and read one byte short, so the text is always terminated; strtol stops
    // at the newline, and empty, negative or unreadable text gives 0.
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char *end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

} // namespace

DataFolderLock::DataFolderLock(const QString &dataFolder)
{
    const QString path = QDir(dataFolder).filePath(QLatin1String(FileName));
    // Failing to open leaves m_fd at -1 and m_refusal empty, so the folder is not refused.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return;
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Other failures (a file system without locks) leave the folder usable, unguarded.
        if (errno == EWOULDBLOCK) {
            const long pid = holderPid(m_fd);
            m_refusal = QStringLiteral("The data folder %1 is in use by another running copy of the program%2. "
                                       "Close that copy first: both would store their settings into the same tables.")
                            .arg(QDir::toNativeSeparators(dataFolder),
                                 pid ? QStringLiteral(" (process %1)").arg(pid) : QString());
        }
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(getpid())) + '\n';
    // Truncating first keeps a longer old id from leaving trailing digits; a failed write only
    // loses the id from a later refusal message.
    if (ftruncate(m_fd, 0) == 0)
        (void)!pwrite(m_fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
}

DataFolderLock::~DataFolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
