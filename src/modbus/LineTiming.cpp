/*
 * Converts serial settings into microsecond timings, rounding up; a baud of zero or less yields 0.
 */
#include "modbus/LineTiming.h"

#include <algorithm>

namespace LineTiming {

int BitsPerCharacter(int dataBits, bool parity, int stopBits)
{
    return std::max(10, 1 + dataBits + (parity ? 1 : 0) + stopBits);
}

int CharacterUs(int baud, int bitsPerCharacter)
{
    if (baud <= 0)
        return 0;
    // Ceiling division: 10 bits at 9600 baud give 1042 us.
    return int((bitsPerCharacter * 1000000LL + baud - 1) / baud);
}

int InterFrameGapUs(int baud, int bitsPerCharacter, FrameGap gap)
{
    if (gap == FrameGap::Recommended && baud > 19200)
        return 1750;
    if (baud <= 0)
        return 0;
    return int((bitsPerCharacter * 3500000LL + baud - 1) / baud);
}

} // namespace LineTiming
