/*
 * Opens a serial device read-only and non-blocking, puts it into raw mode with the line's framing,
 * and reads whatever has arrived. Open must succeed before Read, which polls the stored handle;
 * Close and the destructor release it.
 */
#include "serial/ListenPort.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ListenPort::~ListenPort()
{
    Close();
}

bool ListenPort::Open(const QString &path, const TDeviceSettings &settings, QString *error)
{
    // Closing first means reopening never leaks the previous handle.
    Close();
    const int handle = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Regular files and other non-terminals open fine, so they are turned away here.
    if (!isatty(handle)) {
        close(handle);
        *error = path + QStringLiteral(" is not a serial device");
        return false;
    }
    termios tio{};
    // A device whose attributes cannot be read is kept open with whatever the system set up.
    if (tcgetattr(handle, &tio) == 0) {
        ApplyDeviceSettingsToTermios(settings, tio);
        tcsetattr(handle, TCSANOW, &tio);
    }
    m_handle = handle;
    return true;
}

void ListenPort::Close()
{
    if (m_handle >= 0)
        close(m_handle);
    m_handle = -1;
}

bool ListenPort::Read(QByteArray &bytes, int timeoutMs, QString *error)
{
    pollfd watched{m_handle, POLLIN, 0};
    const int ready = poll(&watched, 1, timeoutMs);
    // A signal interrupting the wait counts as a wait with nothing read, not as a failure.
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buffer[4096];
    // The handle is non-blocking, so this loop empties the device until read reports EAGAIN.
    for (;;) {
        const ssize_t got = read(m_handle, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, got);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        *error = got == 0 || errno == EIO ? QStringLiteral("the device hung up (unplugged, or its other end closed)")
                                          : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
}
