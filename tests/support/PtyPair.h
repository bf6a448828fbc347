#pragma once

#include "support/WaitUntil.h"

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>

// A pseudo-terminal for serial tests: the component opens the slave by its path, the test
// plays the far end of the line on the master. The test keeps its own slave descriptor open
// so the line stays up while the component closes and reopens it.
class PtyPair
{
public:
    PtyPair()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal available");
        char name[128];
        if (ttyname_r(slave, name, sizeof name) != 0)
            throw std::runtime_error("pseudo-terminal has no name");
        slavePath = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        closeMaster();
        close(slave);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    void send(const QByteArray &bytes) const
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0)
                throw std::runtime_error("write to pseudo-terminal master failed");
            done += n;
        }
    }

    // What the far end receives: stops at `count` bytes or when nothing came for `quietMs`.
    QByteArray receive(qsizetype count, int quietMs = 2000) const
    {
        QByteArray got;
        char chunk[4096];
        pollfd wait{master, POLLIN, 0};
        while (got.size() < count && poll(&wait, 1, quietMs) > 0) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, n);
        }
        return got;
    }

    // The next frame, up to and with its line feed, that reaches the far end while the event
    // loop runs (the window sends from it); what came after it stays in `pending` for the
    // next call. Empty when no whole frame came within `ms`.
    QByteArray nextFrame(QByteArray &pending, int ms = 3000) const
    {
        kvtest::WaitUntil(
            [&] {
                pending += receive(256, 5);
                return pending.contains('\n');
            },
            ms);
        const qsizetype end = pending.indexOf('\n') + 1;
        const QByteArray frame = pending.left(end);
        pending.remove(0, end);
        return frame;
    }

    void closeMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }

    int master = -1;
    int slave = -1;
    QString slavePath;
};

// A byte pattern that shows both loss and reordering.
inline QByteArray TestPattern(qsizetype length, int seed = 0)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + i / 251 + seed) & 0xFF);
    return bytes;
}
