// kvt: the drive-aware jobs of the window on the command line, with the same engine.

#include "kvt/Kvt.h"
#include "kvt/LineSession.h"

#include <QCoreApplication>
#include <csignal>

namespace {
void StopOnSignal(int)
{
    LineSession::Interrupt();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    struct sigaction action = {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return RunKvt(arguments, QCoreApplication::applicationDirPath());
}
