#pragma once

namespace simdrive {

// Decimal places of a parameter as the drive's firmware knows them: code number
// (group x 100 + index) and series (0 below 22 kW, 1 above 30 kW) -> 0..3.
// The drive keeps its own table, independent of the program's, so that tests over
// the line compare the two.
int driveDecimalPlaces(int codeNumber, int series);

} // namespace simdrive
