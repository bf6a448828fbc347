#pragma once

#include "drive/ControlWords.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace simdrive {

// Register map of the drive.
constexpr uint16_t statusFirstRegister = 0x1000; // 1000H..1005H
constexpr int statusRegisterCount = 6;
constexpr uint16_t commandRegister = ControlWord::Register;

enum class ExceptionCode : uint8_t {
    IllegalFunction = 0x01,
    IllegalAddress = 0x02,
    IllegalValue = 0x03,
    DeviceFailure = 0x04,
};

// Machine status codes of the low byte of register 1005H; 3 and above are faults.
enum StatusCode : uint8_t {
    StatusStop = 0,
    StatusForward = 1,
    StatusReverse = 2,
    StatusUnpredictableFault = 3,
    StatusOvercurrent = 4,
    StatusOvervoltage = 5,
};

// Command codes written to the command register, by the drive's names.
enum CommandCode : uint16_t {
    CommandForwardStart = ControlWord::FwdStart,
    CommandReverseStart = ControlWord::RevStart,
    CommandDecelerateStop = ControlWord::DecStop,
    CommandFreeStop = ControlWord::FreeStop,
    CommandForwardJog = ControlWord::FwdJogPress,
    CommandForwardJogRelease = ControlWord::FwdJogRelease,
    CommandStart = ControlWord::Start,
    CommandReset = ControlWord::Reset,
    CommandReverseJog = ControlWord::RevJogPress,
    CommandReverseJogRelease = ControlWord::RevJogRelease,
};

// Limit of a parameter as its table states it.
struct ParameterLimit
{
    enum Kind { None, Number, OtherParameter } kind = None;
    double number = 0;     // Number: the limit in the parameter's own unit
    uint16_t register_ = 0; // OtherParameter: register of the parameter that sets the limit
};

// One function parameter of the drive: register group x 256 + index, a raw 16-bit
// value equal to the shown value x 10^decimals.
struct SimParameter
{
    QString code; // "F103"
    QString name;
    uint16_t registerAddress = 0;
    int decimals = 0;
    uint16_t raw = 0;
    bool reserved = false; // may be neither read (answers FFFF) nor written
    bool readOnly = false; // the table gives no limits ("--" or none)
    ParameterLimit min;
    ParameterLimit max;
};

// Register of a parameter code "Fgii" (group hex digit g, decimal index ii): g x 256 + ii.
// Empty when the code does not have that shape.
std::optional<uint16_t> registerOfCode(const QString &code);
// "F" + group digit + two-digit decimal index of a parameter register.
QString codeOfRegister(uint16_t registerAddress);
// Reads a limit text of a parameter table: a number ("." or "," as decimal point),
// another parameter's code, or "--"/empty for none.
ParameterLimit parseLimit(const QString &text);
// A decimal text scaled to the raw integer with the given decimals; empty when the
// text is not a number or does not fit 0..65535 after scaling.
std::optional<uint16_t> scaleToRaw(const QString &text, int decimals);

// One entry of a clone transfer: the parameter named by group and index, its raw value.
struct CloneEntry
{
    uint8_t group = 0;
    uint8_t index = 0;
    uint16_t value = 0;
    bool operator==(const CloneEntry &) const = default;
};

// The transfer header of the clone module: number of packets, copy code, rated
// voltage (V), rated power (0.01 kW).
struct CloneHeader
{
    uint16_t packageCount = 0;
    uint16_t copyCode = 0;
    uint16_t voltage = 0;
    uint16_t power = 0;
    bool operator==(const CloneHeader &) const = default;
};

constexpr int cloneEntriesPerPacket = 50;

// What the drive has received of a clone download so far.
struct CloneDownload
{
    std::optional<CloneHeader> header;
    int packetsReceived = 0;
    std::vector<CloneEntry> entries;  // in arrival order, as sent
    int entriesApplied = 0;           // written into the drive's parameters
    int entriesSkipped = 0;           // unknown, reserved or read-only parameters
    bool complete() const { return header && packetsReceived == header->packageCount; }
};

// One simulated AC drive: status registers that follow the commands written to the
// command register, the function parameters, and the clone module.
//
// Time passes only through advance(): the caller (a test, or the serial line on every
// request) says how many seconds went by, and the output frequency ramps toward the
// wanted frequency by the acceleration and deceleration times of the parameters.
class SimDrive
{
public:
    using Reply = std::variant<QByteArray, ExceptionCode>;

    explicit SimDrive(std::vector<SimParameter> parameters = {});

    // Answers one request addressed to this drive (function code and fields, without
    // the slave address). A broadcast request is executed the same way; its reply is
    // dropped by the caller.
    Reply handle(const QByteArray &functionAndData);

    // --- Parameters
    void setParameters(std::vector<SimParameter> parameters);
    std::vector<SimParameter> parameters() const;
    const SimParameter *parameter(uint16_t registerAddress) const;
    const SimParameter *parameter(const QString &code) const;
    // Sets a raw value directly, without limit checks; false for an unknown register.
    bool setParameterRaw(uint16_t registerAddress, uint16_t raw);

    // --- Status and commands
    std::array<uint16_t, statusRegisterCount> statusRegisters() const;
    uint8_t statusCode() const;
    double outputFrequencyHz() const { return m_frequencyHz; }
    uint16_t lastCommand() const { return m_lastCommand; }
    bool isRunning() const { return m_running; }
    bool isJogging() const { return m_jogging; }
    void advance(double seconds);
    // Puts the drive into a fault state (status code 3 or more): the motor coasts to a
    // stop, run commands are refused with exception 04 until a reset command, and
    // parameter reads answer FFFF.
    void injectFault(uint8_t statusCode);

    // --- Clone module
    bool cloneModuleEnabled() const { return m_cloneEnabled; }
    // The entries an upload sends: every parameter that may be read, in code order.
    std::vector<CloneEntry> cloneUploadEntries() const;
    CloneHeader cloneUploadHeader() const;
    const CloneDownload &cloneDownload() const { return m_download; }
    // Some clone modules answer an accepted download packet with the function code C4
    // instead of 64; the rest of the answer is the same.
    void setDownloadAnsweredWithC4(bool on) { m_downloadAnsweredWithC4 = on; }

    // Speed factors reported in the high bytes of 1003H and 1005H; their product is
    // 100 x pole count, so that frequency (0.01 Hz) x 120 / product gives r/min.
    static constexpr uint8_t poleCount = 4;
    static constexpr uint8_t speedScale = 100;

private:
    Reply readRegisters(const QByteArray &fields);
    Reply writeRegister(const QByteArray &fields);
    std::optional<ExceptionCode> executeCommand(uint16_t code);
    std::optional<ExceptionCode> writeParameter(SimParameter &parameter, uint16_t raw);
    std::optional<uint16_t> limitRaw(const ParameterLimit &limit, int decimals) const;

    Reply cloneSwitch(const QByteArray &request, bool enable);
    Reply cloneUploadHeaderReply(const QByteArray &request);
    Reply cloneUploadPacket(const QByteArray &request);
    Reply cloneUploadEnd(const QByteArray &request);
    Reply cloneDownloadHeader(const QByteArray &request);
    Reply cloneDownloadPacket(const QByteArray &request);

    double parameterValue(const char *code, double fallback) const;
    double wantedFrequencyHz() const;
    double ratedCurrentA() const;
    bool faulted() const { return m_faultCode != 0; }

    std::map<uint16_t, SimParameter> m_parameters;

    bool m_running = false;  // a run or jog command is in force
    bool m_jogging = false;  // the run is a jog (held until its release command)
    bool m_wantReverse = false;
    bool m_turningReverse = false; // direction the motor actually turns
    bool m_rampingUp = false;
    double m_frequencyHz = 0;
    uint8_t m_faultCode = 0;
    uint16_t m_lastCommand = 0;

    bool m_cloneEnabled = false;
    bool m_downloadAnsweredWithC4 = false;
    std::vector<CloneEntry> m_uploadSnapshot;
    CloneDownload m_download;
};

} // namespace simdrive
