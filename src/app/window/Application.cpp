/*
 * Names the application and delivers every event inside RunHandler, so a thrown exception is
 * reported and the event stays unhandled.
 */
#include "app/window/Application.h"

KvApplication::KvApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Korvan Veltaro"));
    setApplicationDisplayName(QStringLiteral("Korvan Veltaro"));
}

bool KvApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    RunHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
