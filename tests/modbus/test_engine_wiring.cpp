/*
 * Runs ModbusEngine on the real LampPanel and checks the lamp colours after a timed-out exchange,
 * a good one and one whose reply is no frame.
 */
#include "drive/window/LampPanel.h"
#include "modbus/test_engine_fakes.h"

#include <gtest/gtest.h>

// The engine on the real lamp panel: the colours a technician sees after each outcome.
TEST(EngineOnLampPanel, LampsShowTheOutcomeOfEachTransaction)
{
    EngineState state;
    FakePort port;
    CommLog log;
    LampPanel lamps;
    FakeView view;
    FakeContext context;
    ModbusEngine engine(state, port, log, lamps, view, context);
    state.tickMs = 80;
    state.replyTimeoutMs = 100;
    // Three timer calls are enough to end each window at 80 ms ticks and a 100 ms time-out.
    const auto exchange = [&](const QByteArray &reply) {
        engine.SendRequest(QStringLiteral("010310000001"));
        if (!reply.isEmpty())
            engine.Comm1ReceiveData(reinterpret_cast<const uint8_t *>(reply.constData()), uint16_t(reply.size()));
        for (int tick = 0; tick < 3; ++tick)
            engine.UpcSendTimer();
    };

    // Run is lit first so that the time-out can be seen turning it white.
    lamps.SetLampColour(Lamp::Run, LampColour::Lime);
    exchange({});
    EXPECT_EQ(lamps.UcomShape->Colour(), LampColour::Red);
    EXPECT_EQ(lamps.UstopShape->Colour(), LampColour::Olive);
    EXPECT_EQ(lamps.UrunShape->Colour(), LampColour::White);

    exchange(FrameCodec::AsciiFrame(QStringLiteral("0103021388")));
    EXPECT_EQ(lamps.UcomShape->Colour(), LampColour::White);
    EXPECT_EQ(lamps.UstopShape->Colour(), LampColour::Olive) << "a good reply leaves the drive lamps alone";

    // Bytes that form no frame turn Com red and Stop white.
    exchange("noise");
    EXPECT_EQ(lamps.LampColourOf(Lamp::Com), LampColour::Red);
    EXPECT_EQ(lamps.LampColourOf(Lamp::Stop), LampColour::White);
    EXPECT_EQ(LampColourRgb(lamps.LampColourOf(Lamp::Com)), QColor(255, 0, 0));
}
