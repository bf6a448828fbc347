#pragma once

#include <cstdint>
#include <termios.h>

// Line settings of a serial port and how they map onto a POSIX terminal device.

enum class TByteSize : uint8_t { _5, _6, _7, _8 };              // data bits = index + 5
enum class TParity : uint8_t { None, Odd, Even, Mark, Space };
enum class TStopBits : uint8_t { _1, _1_5, _2 };
enum class TDtrControl : uint8_t { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl : uint8_t { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };

// Everything a device setter of TComm may change; applied to the open port as one unit.
struct TDeviceSettings
{
    uint32_t BaudRate = 9600;
    bool ParityCheck = false;
    bool Outx_CtsFlow = false;
    bool Outx_DsrFlow = false;
    TDtrControl DtrControl = TDtrControl::DtrDisable;
    bool DsrSensitivity = false;
    bool TxContinueOnXoff = false;
    bool Outx_XonXoffFlow = false;
    bool Inx_XonXoffFlow = false;
    bool ReplaceWhenParityError = false;
    bool IgnoreNullChar = false;
    TRtsControl RtsControl = TRtsControl::RtsDisable;
    uint16_t XonLimit = 500;
    uint16_t XoffLimit = 500;
    TByteSize ByteSize = TByteSize::_8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    char XonChar = 17;
    char XoffChar = 19;
    char ReplacedChar = 0;
};

int DataBitsOf(TByteSize byteSize);

// The terminal speed constant closest to a baud rate (terminals only take a fixed set).
speed_t NearestStandardSpeed(uint32_t baudRate);

// Puts the port into raw binary mode and sets speed, framing and flow control.
// Settings a terminal device has no counterpart for (DSR flow and sensitivity, the XON/XOFF
// limits, continuing after XOFF, dropping NUL bytes, the replacement character) are left out:
// the kernel driver keeps its own thresholds, and a byte with a parity or framing error
// reaches the reader as a 0 byte when parity checking is on.
void ApplyDeviceSettingsToTermios(const TDeviceSettings &settings, termios &tio);

// The device control requests of the modem-line settings go through this, so that they can
// be watched without a real serial port.
using PortControl = int (*)(int portHandle, unsigned long request, void *argument);
int SystemPortControl(int portHandle, unsigned long request, void *argument);

// Drives the DTR and RTS lines as the settings ask. A port that the system runs in RS-485
// mode keeps that mode and its RTS is left to the driver; the transmit toggle switches the
// mode on where it is off.
// Devices without modem lines (pseudo-terminals) refuse these requests, which is harmless.
void ApplyModemLines(int portHandle, const TDeviceSettings &settings, PortControl control = SystemPortControl);
