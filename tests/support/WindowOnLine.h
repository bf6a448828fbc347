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
// choices into the copied settings table before the first activation. `prepare` may change
// the copied tables further before the window reads them.
class WindowOnLine
{
public:
    enum class Framing { Ascii = 0, Rtu = 1 };

    WindowOnLine(const QString &devicePath, Framing framing, int baudIndex = 7, int replyTimeoutMs = 100,
                 const std::function<void(TempProgramFolder &)> &prepare = {})
    {
        if (prepare)
            prepare(folder);
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
        folder.setComProField(1, QStringLiteral("PORTPATH"), devicePath);
        folder.setComProField(2, QStringLiteral("RX310"), QString::number(int(framing)));
        folder.setComProField(3, QStringLiteral("RX310"), QString::number(baudIndex));
        folder.setComProField(8, QStringLiteral("RX310"), QString::number(replyTimeoutMs));
        form = std::make_unique<TForm1>(folder.path());
        started = RunHandler([this] { form->FormActivate(); });
    }

    bool ShowActive(int pageIndex, QSize size = QSize(1200, 800)) { return ::ShowActive(*form, pageIndex, size); }

    TempProgramFolder folder;
    std::unique_ptr<TForm1> form;
    bool started = false;
};
