#pragma once

class TComm;
struct EngineState;

// How long a character and the quiet between frames take on the line a port is set up for.
struct PortTiming
{
    int bitsPerCharacter = 10;
    int characterUs = 0;
    int interFrameGapUs = 0;
};

PortTiming TimingOfPort(const TComm &comm);

// Gives the engine the character time and frame gap of the port's present settings.
void ApplyPortTiming(EngineState &state, const TComm &comm);
