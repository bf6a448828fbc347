#pragma once

#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/SlaveAddress.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// The drive's status registers 1000H..1005H: how they are asked for, how a reply is
// turned into the texts the technician reads, and which lamps the machine status lights.
namespace StatusScan {

constexpr int FirstSlave = 1;
constexpr int LastSlave = HighestSlaveAddress;

// Read 6 registers from 1000H: slave 1 gives "010310000006".
QString StatusRequestBody(int slave);

// Shown in the speed field when the drive reports a speed factor of 0, so that the
// speed cannot be worked out from its frequency.
inline const QString SpeedNotAvailable = QStringLiteral("N/A");

// One decoded status reply, every value as it is shown.
struct StatusReading
{
    int slave = 0;
    QString frequency;     // Hz, two decimals
    QString outputVoltage; // V
    QString outputCurrent; // A, two decimals
    QString speed;         // r/min, or SpeedNotAvailable
    QString dcVoltage;     // V
    uint8_t statusCode = 0;
    QString machineStatus;
    // The same values as numbers, for plotting; no speed when the drive gives no speed factor.
    double frequencyHz = 0;
    double outputVoltageV = 0;
    double outputCurrentA = 0;
    std::optional<int> speedRpm;
    double dcVoltageV = 0;
};

// A raw value in hundredths (frequency, current) as shown: 5000 gives "50.00".
QString HundredthsText(uint16_t raw, const QString &separator);

// r/min = frequency (0.01 Hz) x 120 / (speed factor 1 x speed factor 2), truncated.
QString SpeedText(uint16_t frequencyRaw, uint8_t factor1, uint8_t factor2);

// Text of a machine status code (low byte of 1005H). Code 3 and every code above 25
// are "Unpredictable Fault".
QString MachineStatusText(int code);

// The reply in the engine's reply bytes: [0] slave, [1] function, [2] byte count, then
// the six registers. Empty when the reply does not carry all six registers.
std::optional<StatusReading> DecodeStatusReply(const std::array<uint8_t, EngineState::ReplyBufferSize> &bytes,
                                               const QString &separator);

// Colours of the six state lamps RUN, STOP, FWD, REV, JOG, FAULT (COM ERROR is the
// dispatch's).
struct StateLamps
{
    LampColour run = LampColour::White;
    LampColour stop = LampColour::White;
    LampColour fwd = LampColour::White;
    LampColour rev = LampColour::White;
    LampColour jog = LampColour::White;
    LampColour fault = LampColour::White;
    bool operator==(const StateLamps &) const = default;
};

// Stop: STOP olive; forward or reverse run: RUN and the direction lime; any fault code
// (3 and above): STOP olive and FAULT red.
StateLamps LampsForStatus(int code);

void ShowStateLamps(LampIndicators &lamps, const StateLamps &colours);

} // namespace StatusScan
