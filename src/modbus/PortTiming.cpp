/*
 * Works out a port's bits per character, character time and inter-frame gap from its settings, and
 * copies the two times into the engine state.
 */
#include "modbus/PortTiming.h"

#include "modbus/EngineState.h"
#include "serial/Comm.h"

PortTiming TimingOfPort(const TComm &comm, LineTiming::FrameGap gap)
{
    PortTiming timing;
    // Parity adds a bit unless it is None; only TStopBits::_2 counts two stop bits, and every
    // other setting counts one.
    timing.bitsPerCharacter = LineTiming::BitsPerCharacter(comm.DataBits(), comm.Parity() != TParity::None,
                                                           comm.StopBits() == TStopBits::_2 ? 2 : 1);
    timing.characterUs = LineTiming::CharacterUs(int(comm.BaudRate()), timing.bitsPerCharacter);
    timing.interFrameGapUs = LineTiming::InterFrameGapUs(int(comm.BaudRate()), timing.bitsPerCharacter, gap);
    return timing;
}

void ApplyPortTiming(EngineState &state, const TComm &comm, LineTiming::FrameGap gap)
{
    const PortTiming timing = TimingOfPort(comm, gap);
    // bitsPerCharacter is not copied: the engine state takes only the two times.
    state.characterUs = timing.characterUs;
    state.interFrameGapUs = timing.interFrameGapUs;
}
