#pragma once

#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "drive/window/DrivePage.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "serial/window/ProtocolSet.h"
#include "support/TempDataFolder.h"
#include "support/WaitUntil.h"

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

// The program's main window on a pseudo-terminal served by simulated drives (slave
// address 1 unless told otherwise), ASCII at 115200 baud, with a short reply window.
class CloneLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
    }

    void TearDown() override
    {
        form.reset();
        if (line)
            line->stop();
        UiSeam::setInstance(nullptr);
    }

    void startDrive(std::vector<simdrive::SimParameter> parameters, int baud = 0, std::vector<int> addresses = {1})
    {
        simdrive::SimDriveLine::Options options;
        options.mode = simdrive::LineMode::Ascii;
        options.baud = baud;
        options.realTime = false;
        options.dropEvery = dropEvery;
        options.trace = [this](const QString &text) {
            std::lock_guard lock(traceMutex);
            trace.append(text);
        };
        line = std::make_unique<simdrive::SimDriveLine>(simdrive::SimDriveBus(addresses, parameters), options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        ASSERT_TRUE(QFile::link(line->ttyPath(), folder.dataFolder() + QStringLiteral("/ports/COM1")));

        form = std::make_unique<TForm1>(folder.path());
        ASSERT_TRUE(RunHandler([&] { form->FormActivate(); }));
        form->ProtocolSet->ModbusMode->setCurrentIndex(0);
        form->ProtocolSet->UserBaud->setCurrentIndex(7);
        form->ApplyProtocolSettings();
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenError().toStdString();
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

    TempProgramFolder folder;
    std::unique_ptr<simdrive::SimDriveLine> line;
    // Above 0: the drive leaves every n-th request unanswered.
    int dropEvery = 0;
    std::unique_ptr<TForm1> form;
    ScriptedUiSeam *seam = nullptr;
    std::mutex traceMutex;
    QStringList trace;
};
