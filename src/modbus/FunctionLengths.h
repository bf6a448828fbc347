#pragma once

#include <QByteArrayView>

// How long the PDU (slave address, function code, data; no framing, no checksum) of each
// function is, for requests and replies alike, as far as its first bytes tell. A framing
// whose frames carry no length of their own (RTU) finds a frame's end by it.
namespace FunctionLengths {

enum class Direction { Request, Reply };

// Bytes of the whole PDU; NeedMore when more of its first bytes are needed to tell, Unknown
// for a function code of no known length in this direction.
constexpr int NeedMore = 0;
constexpr int Unknown = -1;
int PduLength(Direction direction, QByteArrayView start);

} // namespace FunctionLengths
