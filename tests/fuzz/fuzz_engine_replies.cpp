// The reply assembly and dispatch of the engine, in both framings: a request goes out,
// then random chunks arrive between ticks, as a noisy line delivers them.
#include "FuzzInput.h"
#include "modbus/test_engine_fakes.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t setup = input.byte();
    EngineRig rig(setup & 1 ? 8 : 7, 20, 40 + (setup >> 1) % 4 * 20);
    // Requests of every kind the program sends, so every reply route can be reached.
    static const char *const requests[] = {"010310000006", "010601030064", "010320000001", "010301030001",
                                           "01620001", "010A0000", "01520000", "01540000", "01640000"};
    rig.QueueControl(QString::fromLatin1(requests[(setup >> 3) % 9]));
    while (!input.empty()) {
        const uint8_t op = input.byte();
        if (op & 0x80) {
            rig.Tick(1 + (op & 3));
        } else {
            rig.Receive(input.take(op & 0x7F));
        }
        if (!rig.state.awaitingReply && (op & 0x40))
            rig.QueueControl(QString::fromLatin1(requests[op % 9]));
    }
    rig.TickUntilExamined(100);
    return 0;
}
