#pragma once

#include <QString>

// Keeps a second running copy of the program off a data folder in use: both would store
// their settings and lists at close, and the last to close would silently undo the other.
//
// The lock is an exclusive flock() on a file in the data folder, held for the life of the
// object; the kernel drops it when the holder ends, however it ends, so no stale lock can
// outlive a crash. The holder writes its process id into the file for the refusal message.
class DataFolderLock
{
public:
    static constexpr const char *FileName = "korvan-veltaro.lock";

    explicit DataFolderLock(const QString &dataFolder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    // Another running copy holds the folder. A folder that cannot hold the lock file at all
    // (read-only, say) is not refused: nothing can be stored there anyway.
    bool refused() const { return !m_refusal.isEmpty(); }
    // Which folder is held and by which process, in words for the user.
    QString refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    QString m_refusal;
};
