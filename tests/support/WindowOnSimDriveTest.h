#pragma once

#include "SimDriveLine.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "support/ShippedDriveParameters.h"
#include "support/WindowOnLine.h"
#include "ui/window/UiSeam.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A test with the main window on a pseudo-terminal served by the simulated drive, started
// by `StartWindow`, or on a line the test serves itself, started by `StartWindowOn`.
// Message boxes are scripted and the decimal separator is ".".
class WindowOnSimDriveTest : public ::testing::Test
{
protected:
    // The simulated drives and the window's line set-up.
    struct Rig
    {
        WindowOnLine::Options window;
        // Faults and pace of the drives; the mode follows the window's framing.
        simdrive::SimDriveLine::Options drive;
        std::vector<int> addresses = {1};
        std::vector<simdrive::SimParameter> parameters = ShippedDriveParameters();
    };

    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
    }
    void TearDown() override
    {
        window.reset();
        line.reset();
        UiSeam::setInstance(nullptr);
        DecimalSeparator::OverrideForTests(QString());
    }

    // The drives answer at `rig.addresses` in the window's framing. Call through
    // ASSERT_NO_FATAL_FAILURE.
    void StartWindow(Rig rig)
    {
        rig.drive.mode =
            rig.window.framing == WindowOnLine::Framing::Rtu ? simdrive::LineMode::Rtu : simdrive::LineMode::Ascii;
        line = std::make_unique<simdrive::SimDriveLine>(
            simdrive::SimDriveBus(rig.addresses, std::move(rig.parameters)), rig.drive);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(StartWindowOn(line->ttyPath(), rig.window));
    }

    // At 115200 baud (the line's baud-rate item 7), the drives at `addresses`.
    void StartWindow(WindowOnLine::Framing framing = WindowOnLine::Framing::Ascii, int replyTimeoutMs = 100,
                     simdrive::SimDriveLine::Options options = {}, const std::vector<int> &addresses = {1},
                     std::vector<simdrive::SimParameter> parameters = ShippedDriveParameters())
    {
        Rig rig{WindowOnLine::Options(), std::move(options), addresses, std::move(parameters)};
        rig.window.framing = framing;
        rig.window.replyTimeoutMs = replyTimeoutMs;
        ASSERT_NO_FATAL_FAILURE(StartWindow(std::move(rig)));
    }

    // The window on `device`, with its port open.
    void StartWindowOn(const QString &device, const WindowOnLine::Options &options)
    {
        window = std::make_unique<WindowOnLine>(device, options);
        ASSERT_NO_FATAL_FAILURE(WindowStarted());
    }

    void WindowStarted()
    {
        ASSERT_TRUE(window->started) << seam->texts().join('|').toStdString();
        form = window->form.get();
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenError().toStdString();
    }

    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<simdrive::SimDriveLine> line;
    std::unique_ptr<WindowOnLine> window;
    TForm1 *form = nullptr;
};
