#pragma once

#include "app/Application.h"
#include "app/MainWindow.h"
#include "support/TempDataFolder.h"

#include <memory>

// Starts the main window on a given serial device (a pseudo-terminal in tests), in ASCII
// or RTU framing at the given baud-rate item and reply time-out, by writing those
// choices into the copied settings table before the first activation.
class WindowOnLine
{
public:
    enum class Framing { Ascii = 0, Rtu = 1 };

    WindowOnLine(const QString &devicePath, Framing framing, int baudIndex = 7, int replyTimeoutMs = 100)
    {
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
        folder.setComProField(1, QStringLiteral("PORTPATH"), devicePath);
        folder.setComProField(2, QStringLiteral("RX310"), QString::number(int(framing)));
        folder.setComProField(3, QStringLiteral("RX310"), QString::number(baudIndex));
        folder.setComProField(8, QStringLiteral("RX310"), QString::number(replyTimeoutMs));
        form = std::make_unique<TForm1>(folder.path());
        started = RunHandler([this] { form->FormActivate(); });
    }

    TempProgramFolder folder;
    std::unique_ptr<TForm1> form;
    bool started = false;
};
