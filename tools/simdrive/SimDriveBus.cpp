/*
 * Routes the requests on one simulated serial line to the SimDrive at each slave address.
 * handleRequest strips the address byte, hands function code and fields to the matching drive, and
 * puts the address back in front of its answer. Every drive on the line gets the same parameter
 * set and the same elapsed time through advance.
 */
#include "SimDriveBus.h"

#include "modbus/SlaveAddress.h"

namespace simdrive {

SimDriveBus::SimDriveBus(const std::vector<int> &addresses, const std::vector<SimParameter> &parameters)
{
    // Addresses outside 1..HighestSlaveAddress are skipped without notice, and a repeated address
    // keeps its first drive because emplace does not replace an existing key.
    for (int address : addresses) {
        if (address >= 1 && address <= HighestSlaveAddress)
            m_drives.emplace(address, SimDrive(parameters));
    }
}

std::optional<QByteArray> SimDriveBus::handleRequest(const QByteArray &protocolData)
{
    // A frame without at least an address and a function code gets no reply.
    if (protocolData.size() < 2)
        return std::nullopt;
    const int address = uint8_t(protocolData[0]);
    const QByteArray request = protocolData.mid(1);
    if (address == 0) {
        // Every drive executes a broadcast, and each drive's reply is discarded.
        for (auto &[a, drive] : m_drives)
            drive.handle(request);
        return std::nullopt;
    }
    const auto it = m_drives.find(address);
    if (it == m_drives.end())
        return std::nullopt;
    const SimDrive::Reply reply = it->second.handle(request);
    QByteArray frame(1, char(address));
    if (const auto *exception = std::get_if<ExceptionCode>(&reply)) {
        // An exception reply is the request's function code with its high bit set, then the
        // exception code: a refused 0x06 becomes 0x86 followed by, for example, 0x03.
        frame.append(char(uint8_t(request[0]) | 0x80));
        frame.append(char(*exception));
    } else {
        frame.append(std::get<QByteArray>(reply));
    }
    return frame;
}

void SimDriveBus::advance(double seconds)
{
    for (auto &[address, drive] : m_drives)
        drive.advance(seconds);
}

SimDrive *SimDriveBus::drive(int address)
{
    const auto it = m_drives.find(address);
    return it == m_drives.end() ? nullptr : &it->second;
}

const SimDrive *SimDriveBus::drive(int address) const
{
    const auto it = m_drives.find(address);
    return it == m_drives.end() ? nullptr : &it->second;
}

std::vector<int> SimDriveBus::addresses() const
{
    std::vector<int> list;
    for (const auto &[address, drive] : m_drives)
        list.push_back(address);
    return list;
}

} // namespace simdrive
