// Opening and closing the serial component, its failure reports, and its property rules.
#include "serial/Comm.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Returns the slave's current terminal settings; if tcgetattr fails, the struct stays zeroed.
termios SlaveTermios(const PtyPair &pty)
{
    termios tio{};
    tcgetattr(pty.slave, &tio);
    return tio;
}

// A path that exists but that this process may not open for reading and writing.
QString ForbiddenPath(QTemporaryFile &file)
{
    // Without root, a temporary file with every permission bit removed is refused with EACCES.
    // Root ignores file modes, so in that case a kernel attribute is tried instead.
    if (geteuid() != 0) {
        file.open();
        file.setPermissions(QFile::Permissions());
        return file.fileName();
    }
    // Read-only kernel attributes refuse writers even to the superuser.
    const char *attribute = "/sys/kernel/uevent_seqnum";
    // If even root can open the attribute for writing, no forbidden path can be made; the empty
    // result makes the caller skip the check. Any failure other than EACCES also yields empty.
    const int handle = open(attribute, O_RDWR);
    if (handle >= 0) {
        close(handle);
        return {};
    }
    return errno == EACCES ? QString::fromLatin1(attribute) : QString();
}

} // namespace

TEST(CommPort, DefaultsAndPropertyRules)
{
    TComm comm;
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.CommPort(), 1);
    EXPECT_EQ(comm.CommName(), QStringLiteral("COM1"));
    EXPECT_EQ(comm.BaudRate(), 9600u);
    EXPECT_EQ(comm.ByteSize(), TByteSize::_8);
    EXPECT_EQ(comm.DataBits(), 8);
    EXPECT_EQ(comm.DtrControl(), TDtrControl::DtrDisable);
    EXPECT_EQ(comm.RtsControl(), TRtsControl::RtsDisable);
    EXPECT_EQ(comm.XonChar(), 17);
    EXPECT_EQ(comm.XoffChar(), 19);
    EXPECT_EQ(comm.ReadIntervalTimeout(), 100u);

    EXPECT_EQ(comm.InputLen(), 1);
    EXPECT_EQ(comm.InBufferSize(), 2048);
    // Zero means the whole buffer, so InputLen reads back as InBufferSize, 2048.
    comm.setInputLen(0);
    EXPECT_EQ(comm.InputLen(), 2048);
    comm.setInputLen(10);
    // 2049 is larger than the 2048-byte buffer, so it is ignored and the previous 10 stays.
    comm.setInputLen(2049);
    EXPECT_EQ(comm.InputLen(), 10);
    // A buffer size of 0 is raised to 1.
    comm.setInBufferSize(0);
    EXPECT_EQ(comm.InBufferSize(), 1);

    // Port 0 is ignored, so the name stays COM1; any other number n yields the name COMn.
    comm.setCommPort(0);
    EXPECT_EQ(comm.CommName(), QStringLiteral("COM1"));
    comm.setCommPort(12);
    EXPECT_EQ(comm.CommPort(), 12);
    EXPECT_EQ(comm.CommName(), QStringLiteral("COM12"));
    comm.setCommName(QStringLiteral("/dev/ttyUSB0"));
    comm.setCommPort(12);                     // unchanged number: the typed name stays
    EXPECT_EQ(comm.CommName(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(comm.CommPort(), 12);

    // DataBits follows ByteSize, so _7 reads as 7.
    comm.setByteSize(TByteSize::_7);
    EXPECT_EQ(comm.DataBits(), 7);
}

TEST(CommPort, PortNamesResolveToDevicePaths)
{
    // COMn maps to /dev/ttyS(n-1), so COM12 becomes ttyS11; full paths pass through unchanged, and
    // bare device names get /dev/ in front.
    EXPECT_EQ(TComm::DefaultPortPath(QStringLiteral("COM1")), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(TComm::DefaultPortPath(QStringLiteral("COM12")), QStringLiteral("/dev/ttyS11"));
    EXPECT_EQ(TComm::DefaultPortPath(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(TComm::DefaultPortPath(QStringLiteral("ttyACM0")), QStringLiteral("/dev/ttyACM0"));

    PtyPair pty;
    TComm comm;
    QString asked;
    // The resolver replaces the default mapping and receives the name as typed; returning the pty
    // slave lets COM2 open with no real port.
    comm.PortNameResolver = [&](const QString &name) {
        asked = name;
        return pty.slavePath;
    };
    comm.setCommName(QStringLiteral("COM2"));
    comm.OpenPort();
    EXPECT_EQ(asked, QStringLiteral("COM2"));
    EXPECT_TRUE(comm.PortOpen());
}

TEST(CommPort, OpenTwiceKeepsTheFirstOpenAndCloseOnClosedOnlyClearsTheError)
{
    PtyPair pty;
    TComm comm;
    comm.setCommName(pty.slavePath);
    comm.OpenPort();
    ASSERT_TRUE(comm.PortOpen());
    EXPECT_TRUE(comm.PortOpenError().isEmpty());

    // setPortOpen(true) on an open port keeps the first open and only sets the error text; the
    // write that still reaches the pty proves that.
    comm.setPortOpen(true);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_EQ(comm.PortOpenError(), QStringLiteral("This serial port already opened"));
    const char byte = 'k';
    EXPECT_TRUE(comm.WriteData(&byte, 1));
    EXPECT_EQ(pty.receive(1), QByteArray("k"));

    comm.setPortOpen(false);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.PortOpenError().isEmpty());

    // A failed open leaves an error behind, and ClosePort on the already closed port clears both
    // the text and the reason.
    comm.setCommName(QStringLiteral("/nonexistent/ttyX"));
    comm.OpenPort();
    EXPECT_FALSE(comm.PortOpenError().isEmpty());
    comm.ClosePort();
    EXPECT_TRUE(comm.PortOpenError().isEmpty());
    EXPECT_TRUE(comm.PortOpenErrorReason().isEmpty());
    EXPECT_FALSE(comm.PortOpen());
}

TEST(CommPort, OpenFailuresKeepTheFixedTextAndTheReason)
{
    TComm comm;
    comm.setCommName(QStringLiteral("/nonexistent/ttyX"));
    comm.OpenPort();
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.PortOpenError(), QStringLiteral("Error opening serial port"));
    EXPECT_EQ(comm.PortOpenErrorReason(), QStringLiteral("No such file or directory"));

    QTemporaryFile plainFile;
    ASSERT_TRUE(plainFile.open());
    comm.setCommName(plainFile.fileName());
    comm.OpenPort();
    EXPECT_FALSE(comm.PortOpen());
    // A regular file opens but is not a terminal; the fixed text, trailing space included, is
    // compared exactly.
    EXPECT_EQ(comm.PortOpenError(), QStringLiteral("File handle is not a comm handle "));
    EXPECT_TRUE(comm.PortOpenErrorReason().contains(QStringLiteral("not a serial device")));

    QTemporaryFile forbiddenFile;
    const QString forbidden = ForbiddenPath(forbiddenFile);
    // The check is skipped when no forbidden path could be made.
    if (!forbidden.isEmpty()) {
        comm.setCommName(forbidden);
        comm.OpenPort();
        EXPECT_FALSE(comm.PortOpen());
        EXPECT_EQ(comm.PortOpenError(), QStringLiteral("Error opening serial port"));
        EXPECT_EQ(comm.PortOpenErrorReason(), QStringLiteral("Permission denied"));
    }

    // An empty port box names no device (it would otherwise try the directory /dev/).
    comm.setCommName(QStringLiteral("  "));
    // A name of spaces only counts as empty.
    comm.OpenPort();
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.PortOpenError(), QStringLiteral("Error opening serial port"));
    EXPECT_EQ(comm.PortOpenErrorReason(), QStringLiteral("No serial port is chosen"));
}

TEST(CommPort, ASecondComponentCannotOpenAPortInUse)
{
    PtyPair pty;
    TComm first;
    TComm second;
    first.setCommName(pty.slavePath);
    second.setCommName(pty.slavePath);
    first.OpenPort();
    ASSERT_TRUE(first.PortOpen());

    // The second component fails while the first holds the slave, and succeeds once the first
    // closes it, so ClosePort releases the hold.
    second.OpenPort();
    EXPECT_FALSE(second.PortOpen());
    EXPECT_EQ(second.PortOpenError(), QStringLiteral("Error opening serial port"));
    EXPECT_FALSE(second.PortOpenErrorReason().isEmpty());

    first.ClosePort();
    second.OpenPort();
    EXPECT_TRUE(second.PortOpen());
}

TEST(CommPort, DeviceSettingsApplyOnOpenAndAtOnceWhileOpen)
{
    PtyPair pty;
    // The pty's own starting speed is recorded, so the closed-port check compares against it
    // instead of an assumed default.
    termios tio = SlaveTermios(pty);
    const speed_t initialSpeed = cfgetospeed(&tio);
    TComm comm;
    comm.setCommName(pty.slavePath);
    comm.setBaudRate(19200);
    comm.setStopBits(TStopBits::_2);
    EXPECT_EQ(comm.BaudRate(), 19200u);
    tio = SlaveTermios(pty);
    EXPECT_EQ(cfgetospeed(&tio), initialSpeed);   // closed: only stored

    comm.OpenPort();
    ASSERT_TRUE(comm.PortOpen());
    tio = SlaveTermios(pty);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B19200));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    // Opening also switches the line to raw mode, with no canonical input and no echo.
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

    // While the port is open, each setter reaches the device at once, with no reopen.
    comm.setBaudRate(57600);
    comm.setStopBits(TStopBits::_1);
    tio = SlaveTermios(pty);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
    EXPECT_FALSE(tio.c_cflag & CSTOPB);

    comm.setOutx_CtsFlow(true);
    EXPECT_TRUE(SlaveTermios(pty).c_cflag & CRTSCTS);
}
