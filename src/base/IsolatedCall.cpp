/*
 * Forks a child that runs the work and writes its bytes into a pipe, while the parent reads them
 * against a deadline and a size cap. The parent kills a child that overruns either limit and
 * always reaps it. An answer is returned only when it was read to its end and the child exited
 * with status 0.
 */
#include "base/IsolatedCall.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

std::optional<QByteArray> RunIsolated(const std::function<QByteArray()> &work, int timeLimitMs,
                                      qsizetype maxAnswerBytes)
{
    int channel[2];
    // O_CLOEXEC keeps the pipe out of any program the work might exec.
    if (pipe2(channel, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        const QByteArray answer = work();
        // Any failed write ends the child with status 1, which the parent treats as no answer.
        for (qsizetype at = 0; at < answer.size();) {
            const ssize_t n = ::write(channel[1], answer.constData() + at, size_t(answer.size() - at));
            if (n <= 0)
                _exit(1);
            at += n;
        }
        _exit(0); // no destructors or exit handlers of the parent's objects
    }

    ::close(channel[1]);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    // Stops once the cap is passed: with the default 16 MiB, a 16 MiB + 1 byte answer ends the
    // loop with ended false.
    while (!ended && clock.elapsed() < timeLimitMs && answer.size() <= maxAnswerBytes) {
        pollfd ready{channel[0], POLLIN, 0};
        // A time-out or an interrupted poll goes back to the loop test, which ends the loop once
        // time is up.
        if (poll(&ready, 1, int(timeLimitMs - clock.elapsed())) <= 0)
            continue;
        char chunk[65536];
        // A read of 0 is end of file after the child closed its end, and it sets ended.
        const ssize_t n = ::read(channel[0], chunk, sizeof chunk);
        if (n > 0)
            answer.append(chunk, n);
        else if (n == 0 || errno != EINTR)
            ended = true;
    }
    ::close(channel[0]);
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    // Retried when interrupted, so the child is reaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}
