// The reply assembly and dispatch of the engine, in every framing (ASCII, RTU, Modbus TCP)
// and with fast polling on or off: a request goes out, then random chunks arrive between
// ticks and wake-ups, as a noisy line delivers them.
#include "FuzzInput.h"
#include "modbus/LineTiming.h"
#include "modbus/test_engine_fakes.h"

#include <optional>

namespace {
// Fast polling's wake-up on a clock the input moves; a wake-up asked for fires when the
// clock passes it.
struct SteppedWakeup : EngineWakeup
{
    std::chrono::microseconds now{1000000};
    std::optional<std::chrono::microseconds> asked;
    std::chrono::microseconds Now() const override { return now; }
    void WakeAt(std::chrono::microseconds moment) override { asked = moment; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t setup = input.byte();
    const uint8_t framing = setup % 3; // ASCII, RTU, Modbus TCP
    EngineRig rig(framing == 0 ? 7 : 8, 20, 40 + (setup >> 2) % 4 * 20);
    rig.port.modbusTcp = framing == 2;
    SteppedWakeup wakeup;
    const bool fast = setup & 0x80;
    if (fast) {
        rig.state.fastPolling = true;
        rig.state.characterUs = LineTiming::CharacterUs(115200, 10);
        rig.state.interFrameGapUs = LineTiming::InterFrameGapUs(115200, 10);
        rig.engine.UseWakeup(&wakeup);
    }
    // Requests of every kind the program sends, so every reply route can be reached.
    static const char *const requests[] = {"010310000006", "010601030064", "010320000001", "010301030001",
                                           "01620001", "010A0000", "01520000", "01540000", "01640000"};
    rig.QueueControl(QString::fromLatin1(requests[(setup >> 4) % 9]));
    while (!input.empty()) {
        const uint8_t op = input.byte();
        if (op & 0x80) {
            rig.Tick(1 + (op & 3));
        } else {
            rig.Receive(input.take(op & 0x7F));
        }
        if (fast) {
            wakeup.now += std::chrono::microseconds(100 * (op & 0x1F));
            if (wakeup.asked && *wakeup.asked <= wakeup.now) {
                wakeup.asked.reset();
                rig.engine.Wake();
            }
        }
        if (!rig.state.awaitingReply && (op & 0x40))
            rig.QueueControl(QString::fromLatin1(requests[op % 9]));
    }
    rig.TickUntilExamined(100);
    return 0;
}
