#pragma once

#include "modbus/FunctionLengths.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// The three framings of a Modbus PDU (slave address or unit id, function code, data) at the
// byte level: a decode that finds the first frame in received bytes, and an encode that puts
// a PDU on the wire. The master and the simulated drive share them.
//
// ASCII: ":" + hex digits + LRC + CR LF; a ":" before the CR LF starts the frame again.
// RTU: bytes + CRC-16, low byte first; the frame's length follows from its function code
//      (FunctionLengths), else only a silent line ends it.
// Modbus TCP: a header of transaction id, protocol id 0, length, then the PDU; no checksum.
namespace ModbusFraming {

enum class Framing { Ascii, Rtu, Tcp };
using FunctionLengths::Direction;

struct Decoded
{
    enum class Status {
        Frame,        // a whole frame of `length` bytes with a right checksum; `pdu` holds it
        NeedMore,     // no whole frame yet
        BadFrame,     // a whole frame of `length` bytes whose checksum is wrong (or, in Modbus
                      // TCP, whose header cannot be right)
        UntilSilence, // only a silent line can tell where the frame ends
    };
    Status status = Status::NeedMore;
    qsizetype junk = 0;   // leading bytes that belong to no frame
    qsizetype length = 0; // bytes of the frame after the junk, framing and checksum included
    QByteArray pdu;       // Frame: without framing and checksum
    uint16_t transactionId = 0; // Modbus TCP
};

// Longest frames of the framings: a PDU of 253 bytes behind the address (256 bytes in RTU,
// 513 characters in ASCII) or behind the header.
qsizetype LongestFrame(Framing framing);

// `lineSilent`: the line has fallen silent after the last of `bytes`, so that a frame whose
// end no length tells ends with them. A frame that grows past `longestFrame` without ending
// is a bad one.
Decoded Decode(Framing framing, Direction direction, QByteArrayView bytes, bool lineSilent = false);
Decoded Decode(Framing framing, Direction direction, QByteArrayView bytes, bool lineSilent, qsizetype longestFrame);

// The PDU on the wire; `transactionId` numbers a Modbus TCP frame.
QByteArray Encode(Framing framing, QByteArrayView pdu, uint16_t transactionId = 0);

uint16_t Crc16(QByteArrayView bytes);
uint8_t Lrc(QByteArrayView bytes);

} // namespace ModbusFraming
