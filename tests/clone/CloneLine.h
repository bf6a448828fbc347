#pragma once

#include "drive/window/DrivePage.h"
#include "serial/window/ProtocolSet.h"
#include "support/WaitUntil.h"
#include "support/WindowOnSimDriveTest.h"

#include <QComboBox>
#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

// n plain parameters F100, F101, ... (index 0..99 per group), raw value 10 x position,
// limits wide enough for any value the tests send.
inline std::vector<simdrive::SimParameter> numberedDriveParameters(int n)
{
    std::vector<simdrive::SimParameter> list;
    for (int i = 0; i < n; ++i) {
        const QString code = QStringLiteral("F%1%2").arg(1 + i / 100).arg(i % 100, 2, 10, QChar('0'));
        list.push_back(*simdrive::parameterFromRow(code, "Parameter", "0", "65535", QString::number(10 * i), 0));
    }
    return list;
}

// The program's main window on a pseudo-terminal linked as COM1 and served by simulated
// drives (slave address 1 unless told otherwise), ASCII at 115200 baud, with a short reply
// window; the drives' trace keeps the requests they received.
class CloneLineTest : public WindowOnSimDriveTest
{
protected:
    void startDrive(std::vector<simdrive::SimParameter> parameters, int baud = 0, std::vector<int> addresses = {1})
    {
        Rig rig;
        // The settings keep the shipped 500 ms reply time-out, which OK under Protocol puts
        // back; until then the engine waits 60 ms for a reply.
        rig.window.replyTimeoutMs = 500;
        rig.window.comLink = 1;
        rig.drive.baud = baud;
        rig.drive.realTime = false;
        rig.drive.dropEvery = dropEvery;
        rig.drive.trace = [this](const QString &text) {
            std::lock_guard lock(traceMutex);
            trace.append(text);
        };
        rig.addresses = std::move(addresses);
        rig.parameters = std::move(parameters);
        ASSERT_NO_FATAL_FAILURE(StartWindow(std::move(rig)));
        form->TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        form->engineState.replyTimeoutMs = 60;
    }

    static bool waitFor(const std::function<bool()> &done, int ms = 15000) { return kvtest::WaitUntil(done, ms); }

    // Request frames the drive received, as ASCII frame texts (":..." without CR LF).
    QStringList requestsSeen()
    {
        std::lock_guard lock(traceMutex);
        QStringList frames;
        for (const QString &t : trace) {
            if (t.startsWith(QLatin1String("rx ")))
                frames.append(t.mid(3).section(QLatin1String("<CR>"), 0, 0));
        }
        return frames;
    }

    bool sawRequestStarting(const QString &bodyStart)
    {
        for (const QString &frame : requestsSeen()) {
            if (frame.startsWith(QLatin1Char(':') + bodyStart))
                return true;
        }
        return false;
    }

    simdrive::CloneDownload driveDownload()
    {
        return line->withDrive(1, [](simdrive::SimDrive &d) { return d.cloneDownload(); });
    }

    // Above 0: the drive leaves every n-th request unanswered.
    int dropEvery = 0;
    std::mutex traceMutex;
    QStringList trace;
};
