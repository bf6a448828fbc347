#pragma once

#include "SimDrive.h"

#include <QByteArray>
#include <map>
#include <optional>
#include <vector>

namespace simdrive {

// The drives that share one serial line, each at its own slave address (1..247).
// Address 0 is the broadcast: every drive executes the request and none answers.
class SimDriveBus
{
public:
    // Every drive starts with the same parameter set.
    explicit SimDriveBus(const std::vector<int> &addresses = {1, 2, 3},
                         const std::vector<SimParameter> &parameters = {});

    // One request as protocol data (slave address, function code, fields; no
    // checksum). Returns the reply in the same form, or nothing when no reply is due:
    // a broadcast, or an address that no drive on this line has.
    std::optional<QByteArray> handleRequest(const QByteArray &protocolData);

    // Lets time pass for every drive (output frequency ramps).
    void advance(double seconds);

    SimDrive *drive(int address);
    const SimDrive *drive(int address) const;
    std::vector<int> addresses() const;

private:
    std::map<int, SimDrive> m_drives;
};

} // namespace simdrive
