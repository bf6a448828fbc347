#pragma once

#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "support/TempDataFolder.h"

#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>

// Shows the window on one of its pages, by default large enough for every column of the
// grids, and waits until it is the active window so that clicks and keys reach it.
inline bool ShowActive(TForm1 &form, int pageIndex, QSize size = QSize(1200, 800))
{
    form.PageControl1->setCurrentIndex(pageIndex);
    form.resize(size);
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

// Starts the main window on a given serial device (a pseudo-terminal in tests), in ASCII
// or RTU framing at the given baud-rate item and reply time-out, by writing those
// choices into the copied settings table before the first activation.
class WindowOnLine
{
public:
    enum class Framing { Ascii = 0, Rtu = 1 };

    struct Options
    {
        Framing framing = Framing::Ascii;
        int baudIndex = 7; // 115200 baud
        int replyTimeoutMs = 100;
        // Above 0: the window's port is COMn, and the data folder's ports/COMn links to the
        // device, as the user sets a port up (with no device named, `prepare` makes the
        // link); otherwise the device path is the typed port.
        int comLink = 0;
        // May change the copied tables (and the port's link) further before the window
        // reads them.
        std::function<void(TempProgramFolder &)> prepare;
    };

    WindowOnLine(const QString &devicePath, const Options &options)
    {
        if (options.comLink > 0 && !devicePath.isEmpty())
            linkOk = folder.linkComPort(options.comLink, devicePath);
        if (options.prepare)
            options.prepare(folder);
        if (options.comLink > 0) {
            folder.setComProField(1, QStringLiteral("RX310"), QString::number(options.comLink - 1));
        } else {
            folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
            folder.setComProField(1, QStringLiteral("PORTPATH"), devicePath);
        }
        folder.setComProField(2, QStringLiteral("RX310"), QString::number(int(options.framing)));
        folder.setComProField(3, QStringLiteral("RX310"), QString::number(options.baudIndex));
        folder.setComProField(8, QStringLiteral("RX310"), QString::number(options.replyTimeoutMs));
        Restart();
    }

    WindowOnLine(const QString &devicePath, Framing framing, int baudIndex = 7, int replyTimeoutMs = 100,
                 const std::function<void(TempProgramFolder &)> &prepare = {})
        : WindowOnLine(devicePath, Options{framing, baudIndex, replyTimeoutMs, 0, prepare})
    {
    }

    // A new window on the same folder, as when the program is started again; the caller
    // closes the old one first where closing matters.
    bool Restart()
    {
        form.reset();
        form = std::make_unique<TForm1>(folder.path());
        started = linkOk && RunHandler([this] { form->FormActivate(); });
        return started;
    }

    bool ShowActive(int pageIndex, QSize size = QSize(1200, 800)) { return ::ShowActive(*form, pageIndex, size); }

    TempProgramFolder folder;
    std::unique_ptr<TForm1> form;
    bool started = false;

private:
    bool linkOk = true;
};
