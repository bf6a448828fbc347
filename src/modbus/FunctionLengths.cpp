#include "modbus/FunctionLengths.h"

#include <array>
#include <cstdint>

namespace FunctionLengths {

namespace {
// A PDU is `fixedBytes` long, plus the value of the byte at `countAt` where a count of the
// data bytes that follow stands in it.
struct Rule
{
    uint8_t function;
    int fixedBytes;
    int countAt = -1;
};

constexpr std::array requestRules{
    Rule{0x01, 6}, Rule{0x02, 6}, Rule{0x03, 6}, Rule{0x04, 6}, Rule{0x05, 6}, Rule{0x06, 6},
    Rule{0x0F, 7, 6}, Rule{0x10, 7, 6},
    // The clone module: switched on and off with one 16-bit field; headers, upload requests
    // and the upload's end name a register and a count; a download packet counts its data.
    Rule{0x0A, 4}, Rule{0x0B, 4}, Rule{0x52, 6}, Rule{0x62, 6}, Rule{0x72, 6},
    Rule{0x54, 5, 4}, Rule{0x64, 5, 4},
};

constexpr std::array replyRules{
    Rule{0x03, 3, 2}, // byte count, data
    Rule{0x06, 6},    // the request echoed
    Rule{0x0A, 4}, Rule{0x0B, 4}, // clone module on and off: 0F00
    Rule{0x52, 5, 4}, Rule{0x62, 5, 4}, // clone headers and upload packets: register, byte count, data
    Rule{0x54, 5},    // download header accepted: register, byte count
    Rule{0x64, 6}, Rule{0xC4, 6}, // download packet accepted: register, byte count, packet
    Rule{0x72, 6},    // upload end echoed
};

constexpr int ExceptionReplyBytes = 3; // address, code | 80, exception code

template <std::size_t N>
int LengthBy(const std::array<Rule, N> &rules, QByteArrayView start)
{
    const auto function = uint8_t(start[1]);
    for (const Rule &rule : rules) {
        if (rule.function != function)
            continue;
        if (rule.countAt < 0)
            return rule.fixedBytes;
        return start.size() <= rule.countAt ? NeedMore : rule.fixedBytes + uint8_t(start[rule.countAt]);
    }
    return Unknown;
}
} // namespace

int PduLength(Direction direction, QByteArrayView start)
{
    if (start.size() < 2)
        return NeedMore;
    if (direction == Direction::Request)
        return LengthBy(requestRules, start);
    const auto function = uint8_t(start[1]);
    // C4 is no exception: it is the clone module's other answer to a download packet.
    if (function & 0x80 && function != 0xC4)
        return ExceptionReplyBytes;
    return LengthBy(replyRules, start);
}

} // namespace FunctionLengths
