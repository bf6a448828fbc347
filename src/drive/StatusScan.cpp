/*
 * Builds the request for the drive's six status registers and turns a reply into display texts,
 * plot numbers and lamp colours. DecodeStatusReply reads the registers from the engine's reply
 * buffer and formats each one through the helpers here, with the given decimal separator.
 * LampsForStatus maps the status code to colours, and ShowStateLamps applies them.
 */
#include "drive/StatusScan.h"

#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"

namespace StatusScan {

namespace {
constexpr int RegisterCount = 6;

// Register 100nH of a status reply, high byte first from byte 3 on.
uint16_t Register(const std::array<uint8_t, EngineState::ReplyBufferSize> &bytes, int n)
{
    // For n = 0 this reads bytes 3 and 4; n = 5 reads bytes 13 and 14, the last of the 12 data
    // bytes.
    return uint16_t(bytes[3 + 2 * n] << 8 | bytes[4 + 2 * n]);
}

uint8_t HighByte(uint16_t value)
{
    return uint8_t(value >> 8);
}

uint8_t LowByte(uint16_t value)
{
    return uint8_t(value & 0xFF);
}

const char *const StatusTexts[] = {
    "Stop", "Forward Start", "Reverse Start", "Unpredictable Fault", "OC", "OE", "PF1", "0L1", "LU",
    "OH", "OL2", "ERR", "LL", "ESP", "ERR1", "ERR2", "ERR3", "ERR4", "OC1", "PFO", "AErr", "EP3",
    "EP", "PP", "nP", "Err5",
};
constexpr int StatusTextCount = int(sizeof StatusTexts / sizeof StatusTexts[0]);
} // namespace

QString StatusRequestBody(int slave)
{
    return FrameCodec::ByteToHex(uint8_t(slave)) + QStringLiteral("0310000006");
}

// The shortest decimal form of raw / 100 (50, 50.2, 50.25), then padded to two places.
QString HundredthsText(uint16_t raw, const QString &separator)
{
    const int whole = raw / 100;
    const int hundredths = raw % 100;
    QString text = QString::number(whole);
    // 5025 becomes "50.25", 5020 "50.2", 5005 "50.05" and 5000 just "50" before padding, with
    // `separator` in place of the point.
    if (hundredths % 10 != 0)
        text += separator + QStringLiteral("%1").arg(hundredths, 2, 10, QLatin1Char('0'));
    else if (hundredths != 0)
        text += separator + QString::number(hundredths / 10);
    return PadDecimals(text, 2, separator);
}

QString SpeedText(uint16_t frequencyRaw, uint8_t factor1, uint8_t factor2)
{
    const int divisor = factor1 * factor2;
    if (divisor == 0)
        return SpeedNotAvailable;
    // Integer division truncates: 5000 (50 Hz) with factors 4 and 100 gives 600000 / 400 = 1500.
    // The largest product, 65535 x 120, still fits an int.
    return QString::number(int(frequencyRaw) * 120 / divisor);
}

QString MachineStatusText(int code)
{
    if (code < 0 || code >= StatusTextCount)
        return QString::fromLatin1(StatusTexts[3]);
    return QString::fromLatin1(StatusTexts[code]);
}

std::optional<StatusReading> DecodeStatusReply(const std::array<uint8_t, EngineState::ReplyBufferSize> &bytes,
                                               const QString &separator)
{
    // bytes[2] is the reply's byte count; fewer than 12 bytes means that not all six registers
    // came.
    if (bytes[2] < 2 * RegisterCount)
        return std::nullopt;
    StatusReading reading;
    reading.slave = bytes[0];
    const uint16_t frequency = Register(bytes, 0);
    reading.frequency = HundredthsText(frequency, separator);
    reading.outputVoltage = QString::number(Register(bytes, 1));
    reading.outputCurrent = HundredthsText(Register(bytes, 2), separator);
    // The two speed factors are the high bytes of 1003H and 1005H, while the low byte of 1005H is
    // the status code.
    reading.speed = SpeedText(frequency, HighByte(Register(bytes, 3)), HighByte(Register(bytes, 5)));
    reading.dcVoltage = QString::number(Register(bytes, 4));
    reading.statusCode = LowByte(Register(bytes, 5));
    reading.machineStatus = MachineStatusText(reading.statusCode);
    reading.frequencyHz = frequency / 100.0;
    reading.outputVoltageV = Register(bytes, 1);
    reading.outputCurrentA = Register(bytes, 2) / 100.0;
    // speed holds only digits when a divisor existed, so toInt reads it back; with N/A, speedRpm
    // stays empty and the trend stores NaN for it.
    if (reading.speed != SpeedNotAvailable)
        reading.speedRpm = reading.speed.toInt();
    reading.dcVoltageV = Register(bytes, 4);
    return reading;
}

StateLamps LampsForStatus(int code)
{
    StateLamps lamps;
    // A lamp that a case does not name stays white. ShowStateLamps sets all six, so a new status
    // also turns off the lamps of the previous one.
    switch (code) {
    case 0:
        lamps.stop = LampColour::Olive;
        break;
    case 1:
        lamps.run = LampColour::Lime;
        lamps.fwd = LampColour::Lime;
        break;
    case 2:
        lamps.run = LampColour::Lime;
        lamps.rev = LampColour::Lime;
        break;
    default:
        lamps.stop = LampColour::Olive;
        lamps.fault = LampColour::Red;
        break;
    }
    return lamps;
}

void ShowStateLamps(LampIndicators &lamps, const StateLamps &colours)
{
    lamps.SetLampColour(Lamp::Run, colours.run);
    lamps.SetLampColour(Lamp::Stop, colours.stop);
    lamps.SetLampColour(Lamp::Fwd, colours.fwd);
    lamps.SetLampColour(Lamp::Rev, colours.rev);
    lamps.SetLampColour(Lamp::Jog, colours.jog);
    lamps.SetLampColour(Lamp::Fault, colours.fault);
}

} // namespace StatusScan
