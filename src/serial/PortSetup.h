#pragma once

#include <QString>
#include <cstdint>

class TComm;

// The protocol settings that decide how the port is driven, as the protocol dialog and
// com_pro.dbf hold them.
struct PortSetup
{
    QString port;           // "COM1", a device path or a gateway
    bool rtu = false;       // RTU frames travel in 8 data bits, ASCII frames in 7
    uint32_t baud = 9600;
    int parityIndex = 0;    // item of LineChoices::Parities (N, O, E); -1 keeps the parity
    int stopBitIndex = 0;   // item of LineChoices::StopBits (1, 2); -1 keeps the stop bits
};

// What every port of this program has, whatever the protocol settings: DTR and RTS raised,
// sending on after XOFF, and a read interval time-out of 10 ms.
void PreparePort(TComm &comm);

// Puts the settings onto the port: its name, data bits by framing, speed, parity and stop
// bits. An open port takes the line settings at once and the name when it next opens.
void ApplyPortSetup(TComm &comm, const PortSetup &setup);
