/*
 * Runs the program's own master window against an independent pymodbus slave, for each framing and
 * with fast polling off and on. PymodbusSlave starts that slave, either behind a socat
 * pseudo-terminal pair or as a TCP server on a free loopback port, and sets ready only once the
 * slave is really serving. The test then opens a WindowOnLine on the slave's master end and uses
 * the user-command form to read, write and read back a register. Each reply is checked by its text
 * in the comm log.
 */
#include "drive/window/UserCommandGroup.h"
#include "modbus/CommLog.h"
#include "modbus/FastPolling.h"
#include "serial/Comm.h"
#include "support/WindowOnLine.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Our master against a Modbus slave nobody here wrote: python3-pymodbus serving holding
// registers on one end of a pseudo-terminal pair made by socat, or as a Modbus TCP server
// on the loopback address.
namespace {

// A TCP port nothing listens on at the moment.
uint16_t FreeLoopbackPort()
{
    // The port is left zero, so bind makes the kernel pick a free one, and getsockname reads it
    // back. The socket is closed so the Python server can bind that number itself.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Returns true once a connect succeeds, meaning something accepts connections on the port. The
// constructor polls this to know when the TCP server is up.
bool Listening(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Reads the process's /proc fd symlinks and returns true if any points under /dev/pts/. This shows
// the slave has actually opened its pseudo-terminal end.
bool HoldsPseudoTerminal(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System))
        if (fd.symLinkTarget().startsWith(QStringLiteral("/dev/pts/")))
            return true;
    return false;
}

class PymodbusSlave
{
public:
    explicit PymodbusSlave(const QString &mode)
    {
        if (mode == QLatin1String("tcp")) {
            const uint16_t port = FreeLoopbackPort();
            masterEnd = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
            slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            slave.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KV_SOURCE_DIR "/tests/modbus/pymodbus_slave.py"),
                                                             mode, QString::number(port)});
            // Ready only if the script's first output contains "serving" within 15 s, and the port
            // then accepts a connection within 10 s.
            ready = slave.waitForReadyRead(15000) && slave.readAll().contains("serving")
                 && QTest::qWaitFor([port] { return Listening(port); }, 10000);
            return;
        }
        masterEnd = dir.path() + QStringLiteral("/master");
        const QString slaveEnd = dir.path() + QStringLiteral("/slave");
        // socat makes two raw, non-echoing pseudo-terminals linked to each other, and names them
        // by symlinks in the temporary directory.
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + masterEnd,
                                              QStringLiteral("pty,raw,echo=0,link=") + slaveEnd});
        // If both links don't appear within 5 s, ready stays false and the test stops at its first
        // assertion.
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(masterEnd) && QFileInfo::exists(slaveEnd); }, 5000))
            return;
        slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        slave.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(KV_SOURCE_DIR "/tests/modbus/pymodbus_slave.py"), mode, slaveEnd});
        // The server opens the port after announcing itself.
        ready = slave.waitForReadyRead(15000) && slave.readAll().contains("serving")
             && QTest::qWaitFor([this] { return HoldsPseudoTerminal(slave.processId()); }, 8000);
    }
    // The slave is always killed. socat is killed only if it was started, since TCP mode never
    // starts it.
    ~PymodbusSlave()
    {
        slave.kill();
        slave.waitForFinished();
        if (socat.state() != QProcess::NotRunning) {
            socat.kill();
            socat.waitForFinished();
        }
    }

    QTemporaryDir dir;
    QProcess socat;
    QProcess slave;
    QString masterEnd;
    bool ready = false;
};

// Gives an empty string for an empty log, so the checks fail instead of asking for line -1.
QString lastLine(const CommLog &log)
{
    return log.LineCount() ? log.Line(log.LineCount() - 1) : QString();
}

// Fills the user-command form for slave 1, picks the function by its combo-box text, then clicks
// send.
void send(UserCommandGroup *group, const QString &function, const QString &address, const QString &value)
{
    group->UdefineMachine->setEditText(QStringLiteral("1"));
    group->RandW->setCurrentIndex(group->RandW->findText(function));
    group->UdefineAddr->setText(address);
    group->Edit7->setText(value);
    group->UserDefineSendClick();
}
} // namespace

class PymodbusInterop : public ::testing::TestWithParam<const char *>
{
};

// Also with fast polling, where each reply is taken the moment its frame is whole.
TEST_P(PymodbusInterop, ReadsAndWritesAreAnsweredAndAccepted)
{
    // "rtu-fast" gives mode "rtu" with fast true; "tcp" gives mode "tcp" with fast false.
    const QString mode = QString::fromLatin1(GetParam()).section(QLatin1Char('-'), 0, 0);
    const bool fast = QString::fromLatin1(GetParam()).endsWith(QLatin1String("-fast"));
    PymodbusSlave peer(mode);
    ASSERT_TRUE(peer.ready);

    WindowOnLine window(peer.masterEnd, mode == QLatin1String("ascii") ? WindowOnLine::Framing::Ascii
                                                                         : WindowOnLine::Framing::Rtu,
                        7, 300);
    ASSERT_TRUE(window.started);
    TForm1 &form = *window.form;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Comm1->Connecting(); }, 5000));
    ASSERT_TRUE(form.Comm1->PortOpen()) << form.Comm1->PortOpenErrorReason().toStdString();
    form.fastPolling->Switch->setChecked(fast);

    send(form.UserCommand, QStringLiteral("Read"), QStringLiteral("1000"), QStringLiteral("2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastLine(form.commLog).contains(QStringLiteral("R >")); }, 5000))
        << lastLine(form.commLog).toStdString();
    // The reply must start with unit 01, function 03 and a byte count of 04 for the two registers
    // read.
    EXPECT_TRUE(lastLine(form.commLog).contains(QStringLiteral("0103040100")))
        << lastLine(form.commLog).toStdString();
    EXPECT_FALSE(form.commLog.IsLineRed(form.commLog.LineCount() - 1)) << lastLine(form.commLog).toStdString();

    send(form.UserCommand, QStringLiteral("Write"), QStringLiteral("2000"), QStringLiteral("1234"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.commLog.LineCount() == 2 && lastLine(form.commLog).contains(QStringLiteral("R >")); }, 5000))
        << lastLine(form.commLog).toStdString();
    // The value as the window encoded it, so the expectations don't depend on how "1234" becomes
    // hex.
    const QString written = form.UserCommand->userCommandData;
    // Behind a Modbus TCP server the reply's header stands between the arrow and the echo.
    const QString echoStart = mode == QLatin1String("ascii") ? QStringLiteral("R >   :")
                            : mode == QLatin1String("rtu")   ? QStringLiteral("R >   ")
                                                             : QStringLiteral("00000006");
    // A write-single-register reply echoes unit, function 06, address and value. In TCP the MBAP
    // header ends with length 0006, which counts those six bytes.
    EXPECT_TRUE(lastLine(form.commLog).contains(echoStart + QStringLiteral("01062000") + written))
        << lastLine(form.commLog).toStdString();

    // Reading register 2000 back must return the written value after 01 03 02, which shows the
    // slave stored it.
    send(form.UserCommand, QStringLiteral("Read"), QStringLiteral("2000"), QStringLiteral("1"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.commLog.LineCount() == 3 && lastLine(form.commLog).contains(QStringLiteral("R >")); }, 5000))
        << lastLine(form.commLog).toStdString();
    EXPECT_TRUE(lastLine(form.commLog).contains(QStringLiteral("010302") + written))
        << lastLine(form.commLog).toStdString();
    EXPECT_EQ(form.engineState.errorCount, 0);
    EXPECT_EQ(form.engineState.timeoutCount, 0);
}

// Six cases: ASCII, RTU and TCP, each with fast polling off and on.
INSTANTIATE_TEST_SUITE_P(EveryFraming, PymodbusInterop,
                         ::testing::Values("ascii", "rtu", "tcp", "ascii-fast", "rtu-fast", "tcp-fast"));
