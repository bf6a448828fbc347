#pragma once

#include "modbus/LineTiming.h"

class TComm;
struct EngineState;

// How long a character and the quiet between frames take on the line a port is set up for,
// with the frame gap the user chose.
struct PortTiming
{
    int bitsPerCharacter = 10;
    int characterUs = 0;
    int interFrameGapUs = 0;
};

PortTiming TimingOfPort(const TComm &comm, LineTiming::FrameGap gap);

// Gives the engine the character time and frame gap of the port's present settings.
void ApplyPortTiming(EngineState &state, const TComm &comm, LineTiming::FrameGap gap);
