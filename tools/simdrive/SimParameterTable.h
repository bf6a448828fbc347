#pragma once

#include "SimDrive.h"

#include <QString>
#include <vector>

namespace simdrive {

// File name of the parameter table of a drive series (0 or 1).
QString parameterTableFile(int series);

// The drive's parameters from a series table of a data folder. The value of a
// parameter is NOWDATA when the table holds one, else DEFAULT, scaled by its decimal
// places (ParamDecimalPlaces); a value that is not a number starts at 0. "Reserved"
// rows become parameters that read FFFF and refuse writes; rows without a NAME are
// left out (the program never lists them); rows whose MIN or MAX is "--" or empty
// are read-only.
// Throws the table layer's error when the folder or table cannot be read.
std::vector<SimParameter> loadParameterTable(const QString &folder, int series);

// One parameter from the texts of a table row; empty when the code has no register.
std::optional<SimParameter> parameterFromRow(const QString &code, const QString &name,
                                             const QString &min, const QString &max,
                                             const QString &value, int decimals);

} // namespace simdrive
