#pragma once

// How long characters take on a serial line.
namespace LineTiming {

// The quiet a master leaves between a reply and its next request.
enum class FrameGap {
    // 3.5 characters, and 1750 us above 19200 baud, where 3.5 characters would ask more
    // of a slave's timer than it can give.
    Recommended,
    // 3.5 characters at every baud rate, the least a slave may be given.
    Minimum,
};

// Start bit, data bits, parity bit and stop bits of one character, but never fewer than 10:
// a Modbus line spends 10 bit times on a character even where its settings give fewer.
int BitsPerCharacter(int dataBits, bool parity, int stopBits);
// Microseconds of one character, rounded up.
int CharacterUs(int baud, int bitsPerCharacter);
// The quiet time that separates frames, rounded up.
int InterFrameGapUs(int baud, int bitsPerCharacter, FrameGap gap = FrameGap::Recommended);

} // namespace LineTiming
