// How the protocol settings reach the serial component, for the window and kvt alike.
#include "serial/Comm.h"
#include "serial/PortSetup.h"

#include <gtest/gtest.h>

// Each index and what it sets, as checked: parity 0, 1, 2 gives None, Odd, Even, and stop bits 0,
// 1 gives 1 and 2. The rtu flag alone sets the data bits, 7 without it and 8 with it.
TEST(PortSetup, FramingSetsTheDataBitsAndTheItemsSetParityAndStopBits)
{
    TComm comm;
    PortSetup setup;
    setup.port = QStringLiteral("COM3");
    setup.baud = 19200;
    setup.parityIndex = 2;
    setup.stopBitIndex = 1;
    ApplyPortSetup(comm, setup);
    EXPECT_EQ(comm.CommName(), QStringLiteral("COM3"));
    EXPECT_EQ(comm.DataBits(), 7); // ASCII
    EXPECT_EQ(comm.BaudRate(), 19200u);
    EXPECT_EQ(comm.Parity(), TParity::Even);
    EXPECT_EQ(comm.StopBits(), TStopBits::_2);

    setup.rtu = true;
    setup.parityIndex = 1;
    setup.stopBitIndex = 0;
    ApplyPortSetup(comm, setup);
    EXPECT_EQ(comm.DataBits(), 8);
    EXPECT_EQ(comm.Parity(), TParity::Odd);
    EXPECT_EQ(comm.StopBits(), TStopBits::_1);

    setup.parityIndex = 0;
    ApplyPortSetup(comm, setup);
    EXPECT_EQ(comm.Parity(), TParity::None);
}

// An index of -1 sets nothing, so the values set on the port before the call stay.
TEST(PortSetup, AParityOrStopBitBoxWithoutItemKeepsWhatThePortHas)
{
    TComm comm;
    comm.setParity(TParity::Odd);
    comm.setStopBits(TStopBits::_2);
    PortSetup setup;
    setup.parityIndex = -1;
    setup.stopBitIndex = -1;
    ApplyPortSetup(comm, setup);
    EXPECT_EQ(comm.Parity(), TParity::Odd);
    EXPECT_EQ(comm.StopBits(), TStopBits::_2);
}
