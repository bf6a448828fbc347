// How line settings become terminal settings, and how driver counters become line events.
// (Pseudo-terminals always keep 8 data bits and no parity, so framing is checked here.)
#include "serial/DeviceSettings.h"
#include "serial/CommNotice.h"
#include "serial/ReadThread.h"

#include <QList>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

// The struct starts in cooked mode (canonical input, echo, signals, output processing, CR
// translation, XON), so the checks prove the mapping clears these flags rather than never having
// set them.
termios Mapped(const TDeviceSettings &settings)
{
    termios tio{};
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_oflag = OPOST;
    tio.c_iflag = ICRNL | IXON;
    ApplyDeviceSettingsToTermios(settings, tio);
    return tio;
}

} // namespace

TEST(DeviceSettings, FramingAndRawMode)
{
    TDeviceSettings settings;
    termios tio = Mapped(settings);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_TRUE(tio.c_cflag & CLOCAL);      // modem lines never hang the port up
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);
    EXPECT_FALSE(tio.c_iflag & (ICRNL | IXON | INPCK));
    // VMIN 1 with VTIME 0 makes a read return as soon as one byte is there.
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));

    // Seven bits with even parity set PARENB alone, without PARODD or CMSPAR.
    settings.ByteSize = TByteSize::_7;
    settings.Parity = TParity::Even;
    tio = Mapped(settings);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB));
    EXPECT_FALSE(tio.c_iflag & INPCK);      // generated on sending, not checked on receiving

    settings.ByteSize = TByteSize::_5;
    settings.Parity = TParity::Odd;
    // ParityCheck is what turns on INPCK, which checks received parity.
    settings.ParityCheck = true;
    tio = Mapped(settings);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS5));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB | PARODD));
    EXPECT_TRUE(tio.c_iflag & INPCK);

    // Mark parity maps to PARENB|PARODD|CMSPAR, and Space parity to PARENB|CMSPAR.
    settings.Parity = TParity::Mark;
    EXPECT_EQ(Mapped(settings).c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB | PARODD | CMSPAR));
    settings.Parity = TParity::Space;
    EXPECT_EQ(Mapped(settings).c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB | CMSPAR));

    // 1.5 stop bits have no termios flag of their own and map to two stop bits, CSTOPB.
    settings.StopBits = TStopBits::_1_5;
    EXPECT_TRUE(Mapped(settings).c_cflag & CSTOPB);
}

TEST(DeviceSettings, FlowControl)
{
    TDeviceSettings settings;
    // Either RtsHandshake on its own or Outx_CtsFlow with a plain RTS setting turns on CRTSCTS.
    settings.RtsControl = TRtsControl::RtsHandshake;
    EXPECT_TRUE(Mapped(settings).c_cflag & CRTSCTS);
    settings.RtsControl = TRtsControl::RtsEnable;
    settings.Outx_CtsFlow = true;
    EXPECT_TRUE(Mapped(settings).c_cflag & CRTSCTS);

    // Output XON/XOFF maps to IXON and input XON/XOFF to IXOFF, each on its own; the two
    // characters go to VSTART and VSTOP.
    settings.Outx_XonXoffFlow = true;
    settings.XonChar = 0x11;
    settings.XoffChar = 0x13;
    termios tio = Mapped(settings);
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_FALSE(tio.c_iflag & IXOFF);
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    settings.Outx_XonXoffFlow = false;
    settings.Inx_XonXoffFlow = true;
    tio = Mapped(settings);
    EXPECT_FALSE(tio.c_iflag & IXON);
    EXPECT_TRUE(tio.c_iflag & IXOFF);
}

TEST(DeviceSettings, BaudRatesTakeTheNearestTerminalSpeed)
{
    // Standard rates map exactly. 250000 becomes 230400 and 10000 becomes 9600; 0 and the largest
    // uint32 fall to the lowest and highest speeds, B50 and B4000000.
    const std::pair<uint32_t, speed_t> cases[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
        {250000, B230400}, {10000, B9600}, {0, B50},       {4294967295u, B4000000},
    };
    for (const auto &[baud, speed] : cases)
        EXPECT_EQ(NearestStandardSpeed(baud), speed) << baud;
}

TEST(DeviceSettings, DriverCountersBecomeLineErrorsAndModemEvents)
{
    // Both functions work on the difference between the two counter snapshots, so equal snapshots
    // give no flags.
    serial_icounter_struct before{};
    serial_icounter_struct after = before;
    EXPECT_EQ(LineErrorFlags(before, after), 0u);
    EXPECT_EQ(ModemEventBits(before, after), 0u);

    after.frame = 2;
    after.parity = 1;
    after.buf_overrun = 1;
    after.rx = 50;                          // plain traffic is no event
    EXPECT_EQ(LineErrorFlags(before, after), uint32_t(LineErrorFraming | LineErrorParity | LineErrorInputOverflow));
    // With overrun and brk added, all five error kinds are present: 0x1F.
    after.overrun = 1;
    after.brk = 1;
    EXPECT_EQ(LineErrorFlags(before, after), 0x1Fu);

    // A dcd change alone gives 8, and adding rng changes gives 12.
    after.dcd = 1;
    EXPECT_EQ(ModemEventBits(before, after), 8u);
    after.rng = 3;
    EXPECT_EQ(ModemEventBits(before, after), 12u);
}

namespace {
// A serial port whose driver runs it as RS-485, as the system configured it; records
// every control request the modem-line settings make.
struct Rs485Port
{
    // The members are static so that the plain function pointer Control can reach them; Reset
    // prepares them before each use.
    static inline serial_rs485 config{};
    static inline int rtsRaised = 0;
    static inline int rtsLowered = 0;
    static inline QList<unsigned long> requests;

    // Answers control requests the way a driver would: it logs each request, serves TIOCGRS485
    // from config, stores TIOCSRS485 into config, and counts RTS raise and lower requests. Every
    // request returns 0.
    static int Control(int, unsigned long request, void *argument)
    {
        requests << request;
        if (request == TIOCGRS485)
            *static_cast<serial_rs485 *>(argument) = config;
        else if (request == TIOCSRS485)
            config = *static_cast<serial_rs485 *>(argument);
        else if ((request == TIOCMBIS || request == TIOCMBIC) && *static_cast<int *>(argument) & TIOCM_RTS)
            ++(request == TIOCMBIS ? rtsRaised : rtsLowered);
        return 0;
    }

    static void Reset(uint32_t flags)
    {
        // delay_rts_before_send is set to 2 only so the test can see whether an update keeps it.
        config = serial_rs485{};
        config.flags = flags;
        config.delay_rts_before_send = 2;
        rtsRaised = rtsLowered = 0;
        requests.clear();
    }
};
} // namespace

// With RS-485 already enabled by the system, no RTS mode may rewrite the RS-485 config or touch
// RTS. The descriptor 3 is passed along but never used by Control.
TEST(DeviceSettings, TheSystemsRs485ModeIsKeptAndLeavesRtsToTheDriver)
{
    const uint32_t systemFlags = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;
    for (TRtsControl rts : {TRtsControl::RtsEnable, TRtsControl::RtsDisable, TRtsControl::RtsHandshake,
                            TRtsControl::RtsTransmissionAvailable}) {
        SCOPED_TRACE(int(rts));
        Rs485Port::Reset(systemFlags);
        TDeviceSettings settings;
        settings.RtsControl = rts;
        ApplyModemLines(3, settings, &Rs485Port::Control);
        EXPECT_FALSE(Rs485Port::requests.contains(TIOCSRS485));
        EXPECT_EQ(Rs485Port::config.flags, systemFlags);
        EXPECT_EQ(Rs485Port::rtsRaised + Rs485Port::rtsLowered, 0) << "the driver moves RTS for the transceiver";
    }

    // A plain port is switched to RS-485 only when the user asks for the transmit toggle.
    Rs485Port::Reset(0);
    TDeviceSettings settings;
    settings.RtsControl = TRtsControl::RtsEnable;
    // On a plain port, RtsEnable raises RTS once and leaves RS-485 alone.
    ApplyModemLines(3, settings, &Rs485Port::Control);
    EXPECT_FALSE(Rs485Port::requests.contains(TIOCSRS485));
    EXPECT_EQ(Rs485Port::rtsRaised, 1);
    settings.RtsControl = TRtsControl::RtsTransmissionAvailable;
    // The transmit toggle turns on RS-485 with RTS_ON_SEND. The delay of 2 survives, so the update
    // starts from the config read back from the port.
    ApplyModemLines(3, settings, &Rs485Port::Control);
    EXPECT_EQ(Rs485Port::config.flags, uint32_t(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND));
    EXPECT_EQ(Rs485Port::config.delay_rts_before_send, 2u);
}
