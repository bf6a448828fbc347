/*
 * Builds the hex text of a function 06 request that writes a control word to the control register.
 */
#include "drive/ControlWords.h"

#include "modbus/FrameCodec.h"

namespace ControlWord {

QString RequestBody(int slave, uint16_t word)
{
    return FrameCodec::ByteToHex(uint8_t(slave)) + QStringLiteral("06") + FrameCodec::HexField(Register, 4)
           + FrameCodec::HexField(word, 4);
}

} // namespace ControlWord
