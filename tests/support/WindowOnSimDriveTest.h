#pragma once

#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "modbus/FrameCodec.h"
#include "serial/Comm.h"
#include "support/WindowOnLine.h"
#include "ui/window/UiSeam.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The parameters of the first series as the shipped tables hold them.
inline std::vector<simdrive::SimParameter> ShippedDriveParameters()
{
    return simdrive::loadParameterTable(QStringLiteral(KV_SEED_DATA_DIR), 0);
}

// A test with the main window on a pseudo-terminal served by the simulated drive, started
// by `StartWindow`. Message boxes are scripted and the decimal separator is ".".
class WindowOnSimDriveTest : public ::testing::Test
{
protected:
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

    // The drive answers in the window's framing at 115200 baud (the line's baud-rate item 7)
    // at `addresses`; `options` give its faults and pace. Call through ASSERT_NO_FATAL_FAILURE.
    void StartWindow(WindowOnLine::Framing framing = WindowOnLine::Framing::Ascii, int replyTimeoutMs = 100,
                     simdrive::SimDriveLine::Options options = {}, const std::vector<int> &addresses = {1},
                     std::vector<simdrive::SimParameter> parameters = ShippedDriveParameters())
    {
        options.mode = framing == WindowOnLine::Framing::Rtu ? simdrive::LineMode::Rtu : simdrive::LineMode::Ascii;
        line = std::make_unique<simdrive::SimDriveLine>(simdrive::SimDriveBus(addresses, std::move(parameters)),
                                                        options);
        QString error;
        ASSERT_TRUE(line->startOnPseudoTerminal(&error)) << error.toStdString();
        window = std::make_unique<WindowOnLine>(line->ttyPath(), framing, 7, replyTimeoutMs);
        ASSERT_TRUE(window->started) << seam->texts().join('|').toStdString();
        form = window->form.get();
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenError().toStdString();
    }

    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<simdrive::SimDriveLine> line;
    std::unique_ptr<WindowOnLine> window;
    TForm1 *form = nullptr;
};
