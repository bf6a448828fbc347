#include "modbus/PortTiming.h"

#include "modbus/EngineState.h"
#include "modbus/LineTiming.h"
#include "serial/Comm.h"

PortTiming TimingOfPort(const TComm &comm)
{
    PortTiming timing;
    timing.bitsPerCharacter = LineTiming::BitsPerCharacter(comm.DataBits(), comm.Parity() != TParity::None,
                                                           comm.StopBits() == TStopBits::_2 ? 2 : 1);
    timing.characterUs = LineTiming::CharacterUs(int(comm.BaudRate()), timing.bitsPerCharacter);
    timing.interFrameGapUs = LineTiming::InterFrameGapUs(int(comm.BaudRate()), timing.bitsPerCharacter);
    return timing;
}

void ApplyPortTiming(EngineState &state, const TComm &comm)
{
    const PortTiming timing = TimingOfPort(comm);
    state.characterUs = timing.characterUs;
    state.interFrameGapUs = timing.interFrameGapUs;
}
