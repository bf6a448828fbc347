#include "serial/DeviceSettings.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <algorithm>
#include <iterator>

int DataBitsOf(TByteSize byteSize)
{
    return static_cast<int>(byteSize) + 5;
}

speed_t NearestStandardSpeed(uint32_t baudRate)
{
    struct Rate { uint32_t bitsPerSecond; speed_t constant; };
    static constexpr Rate rates[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},
        {150, B150},       {200, B200},       {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    const auto distance = [baudRate](const Rate &rate) {
        return std::llabs(static_cast<long long>(rate.bitsPerSecond) - baudRate);
    };
    const Rate *best = std::min_element(std::begin(rates), std::end(rates),
        [&](const Rate &a, const Rate &b) { return distance(a) < distance(b); });
    return best->constant;
}

void ApplyDeviceSettingsToTermios(const TDeviceSettings &settings, termios &tio)
{
    cfmakeraw(&tio);
    // The reader waits in poll(); it must be woken by the first byte that arrives.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    const speed_t speed = NearestStandardSpeed(settings.BaudRate);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t sizeFlags[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizeFlags[static_cast<int>(settings.ByteSize)];

    switch (settings.Parity) {
    case TParity::None: break;
    case TParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case TParity::Even: tio.c_cflag |= PARENB; break;
    case TParity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    // With 5 data bits a UART sends 1.5 stop bits when asked for two.
    if (settings.StopBits != TStopBits::_1)
        tio.c_cflag |= CSTOPB;
    // The kernel couples both directions of hardware flow control in one flag.
    if (settings.Outx_CtsFlow || settings.RtsControl == TRtsControl::RtsHandshake)
        tio.c_cflag |= CRTSCTS;

    tio.c_iflag &= ~(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
    if (settings.ParityCheck)
        tio.c_iflag |= INPCK;
    if (settings.Outx_XonXoffFlow)
        tio.c_iflag |= IXON;
    if (settings.Inx_XonXoffFlow)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(settings.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(settings.XoffChar);
}

int SystemPortControl(int portHandle, unsigned long request, void *argument)
{
    return ioctl(portHandle, request, argument);
}

void ApplyModemLines(int portHandle, const TDeviceSettings &settings, PortControl control)
{
    // There is no DTR/DSR handshake on this platform; a handshaking DTR is simply raised.
    int dtr = TIOCM_DTR;
    control(portHandle, settings.DtrControl == TDtrControl::DtrDisable ? TIOCMBIC : TIOCMBIS, &dtr);

    // Many RS-485 adapters rely on the driver's RS-485 mode to turn their transceiver
    // around; whatever the system set up there is kept. The mode is only switched on when
    // the transmit toggle is asked for, and while it is on the driver moves RTS itself.
    serial_rs485 rs485{};
    bool rs485On = control(portHandle, TIOCGRS485, &rs485) == 0 && (rs485.flags & SER_RS485_ENABLED);
    if (settings.RtsControl == TRtsControl::RtsTransmissionAvailable && !rs485On) {
        rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
        rs485On = control(portHandle, TIOCSRS485, &rs485) == 0;
    }
    if (rs485On)
        return;

    int rts = TIOCM_RTS;
    switch (settings.RtsControl) {
    case TRtsControl::RtsEnable: control(portHandle, TIOCMBIS, &rts); break;
    case TRtsControl::RtsDisable: control(portHandle, TIOCMBIC, &rts); break;
    case TRtsControl::RtsHandshake:             // the driver moves RTS itself
    case TRtsControl::RtsTransmissionAvailable: break;
    }
}
