#pragma once

// How long characters take on a serial line.
namespace LineTiming {

// Start bit, data bits, parity bit and stop bits of one character, but never fewer than 10:
// a Modbus line spends 10 bit times on a character even where its settings give fewer.
int BitsPerCharacter(int dataBits, bool parity, int stopBits);
// Microseconds of one character, rounded up.
int CharacterUs(int baud, int bitsPerCharacter);
// The quiet time that separates frames: 3.5 characters, and 1750 us above 19200 baud,
// where 3.5 characters would ask more of a slave's timer than it can give.
int InterFrameGapUs(int baud, int bitsPerCharacter);

} // namespace LineTiming
