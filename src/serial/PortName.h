#pragma once

#include <QString>

#include <cstdint>

// Where the text of the "Com Port" box leads. Besides COM items and device paths it may name
// a gateway on the network:
//   tcp://HOST[:PORT]        a Modbus TCP gateway (port 502 when none is given)
//   serial+tcp://HOST:PORT   a serial server that passes the bytes unchanged onto its line
// HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]).
struct TPortAddress
{
    enum class Transport { SerialDevice, ModbusTcp, SerialOverTcp };

    Transport transport = Transport::SerialDevice;
    QString host;
    uint16_t port = 0;
    // Why a network name cannot be used, in words for the user; empty when it can.
    QString error;

    bool IsNetwork() const { return transport != Transport::SerialDevice; }
};

constexpr uint16_t ModbusTcpDefaultPort = 502;

TPortAddress ParsePortName(const QString &name);
