#pragma once

// Addresses on a Modbus serial line: 0 is broadcast, which every drive takes and none
// answers; each drive answers at an address of its own up to this one.
constexpr int HighestSlaveAddress = 247;
