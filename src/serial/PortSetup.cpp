/*
 * Puts the protocol settings onto a TComm through its setters. PreparePort sets the fixed line
 * defaults, ApplyPortSetup the ones that change with the protocol settings.
 */
#include "serial/PortSetup.h"

#include "serial/Comm.h"

void PreparePort(TComm &comm)
{
    comm.setDtrControl(TDtrControl::DtrEnable);
    comm.setTxContinueOnXoff(true);
    comm.setRtsControl(TRtsControl::RtsEnable);
    comm.setReadIntervalTimeout(10);
}

void ApplyPortSetup(TComm &comm, const PortSetup &setup)
{
    comm.setCommName(setup.port);
    // RTU frames get 8 data bits, ASCII frames 7.
    comm.setByteSize(setup.rtu ? TByteSize::_8 : TByteSize::_7);
    comm.setBaudRate(setup.baud);
    // Any index outside 0..2, such as -1, leaves the port's parity as it is.
    switch (setup.parityIndex) {
    case 0: comm.setParity(TParity::None); break;
    case 1: comm.setParity(TParity::Odd); break;
    case 2: comm.setParity(TParity::Even); break;
    default: break;
    }
    // Likewise indexes other than 0 and 1 keep the stop bits.
    switch (setup.stopBitIndex) {
    case 0: comm.setStopBits(TStopBits::_1); break;
    case 1: comm.setStopBits(TStopBits::_2); break;
    default: break;
    }
}
