#pragma once

#include "ui/window/UiSeam.h"
#include "modbus/FrameCodec.h"
#include "support/PtyPair.h"
#include "support/WindowOnLine.h"

#include <gtest/gtest.h>
#include <memory>

// A test with the main window started on a pseudo-terminal in ASCII framing; the test plays
// the far end (`pty`). Message boxes are scripted and the decimal separator is ".".
class WindowOnPtyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        window = std::make_unique<WindowOnLine>(pty.slavePath, WindowOnLine::Framing::Ascii);
        ASSERT_TRUE(window->started) << seam->texts().join('|').toStdString();
        form = window->form.get();
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenError().toStdString();
    }
    void TearDown() override
    {
        window.reset();
        UiSeam::setInstance(nullptr);
        DecimalSeparator::OverrideForTests(QString());
    }

    PtyPair pty;
    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<WindowOnLine> window;
    TForm1 *form = nullptr;
};
