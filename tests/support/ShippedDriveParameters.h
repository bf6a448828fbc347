#pragma once

#include "SimParameterTable.h"

#include <vector>

// The parameters of the first series as the shipped tables hold them.
inline std::vector<simdrive::SimParameter> ShippedDriveParameters()
{
    return simdrive::loadParameterTable(QStringLiteral(KV_SEED_DATA_DIR), 0);
}
