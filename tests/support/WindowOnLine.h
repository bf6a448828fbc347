#pragma once

#include "app/Application.h"
#include "app/DbfQuery.h"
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
        DbfQuery q;
        q.setFolder(folder.dataFolder());
        q.setSql(QStringLiteral("select * from com_pro.dbf"));
        q.open();
        auto set = [&q](int record, const char *field, const QString &value) {
            q.first();
            q.moveBy(record - 1);
            q.edit();
            q.setValue(QString::fromLatin1(field), value);
            q.post();
        };
        set(1, "RX310", QStringLiteral("-1"));
        set(1, "PORTPATH", devicePath);
        set(2, "RX310", QString::number(int(framing)));
        set(3, "RX310", QString::number(baudIndex));
        set(8, "RX310", QString::number(replyTimeoutMs));
        q.close();
        form = std::make_unique<TForm1>(folder.path());
        started = RunHandler([this] { form->FormActivate(); });
    }

    TempProgramFolder folder;
    std::unique_ptr<TForm1> form;
    bool started = false;
};
