#pragma once

#include <QString>
#include <cstdint>

// The drive's control register and the words written to it to run, stop, jog and reset
// the motor. A jog runs from the word that presses it to the word that releases it.
namespace ControlWord {

constexpr uint16_t Register = 0x2000;

enum Word : uint16_t {
    None = 0, // no command
    FwdStart = 1,
    RevStart = 2,
    DecStop = 3,
    FreeStop = 4,
    FwdJogPress = 5,
    FwdJogRelease = 6,
    Start = 8,
    Reset = 9,
    RevJogPress = 10,
    RevJogRelease = 11,
};

// The write of a control word to a slave: slave 1, FwdStart gives "010620000001".
QString RequestBody(int slave, uint16_t word);

} // namespace ControlWord
