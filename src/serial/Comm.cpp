/*
 * Opens either a serial device or a network gateway, hands the resulting handle to a reader and a
 * writer thread, and turns the notices those threads post into the On... callbacks on the thread
 * that owns the component. For a device, OpenPort resolves the name to a path, opens and locks the
 * device, configures it, and then calls StartThreads to create the stop event and both threads.
 * For a gateway address, OpenPort starts a TNetConnect instead and arms a single-shot timer; the
 * connection's outcome arrives later as a ConnectDone notice. Open failures are recorded through
 * FailOpen rather than thrown, and a failure after the handle is held closes it again. ClosePort
 * stops the reader, then the writer, and only then releases the handle.
 */
#include "serial/Comm.h"

#include "serial/CommNotice.h"
#include "serial/NetConnect.h"
#include "serial/ReadThread.h"
#include "serial/StopEvent.h"
#include "serial/WriteThread.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

ECommsError::ECommsError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

// Lives on the component's thread and turns the threads' notices into events. Being a child
// of the component, it dies with it, and Qt then discards notices still waiting for it.
class TCommNotifier : public QObject
{
public:
    explicit TCommNotifier(TComm &comm) : QObject(&comm), comm(comm) {}

    bool event(QEvent *event) override
    {
        // Other events, such as timers or deferred deletes, go to the base handler; only events of
        // the registered notice type are cast.
        if (event->type() != TCommNotice::EventType())
            return QObject::event(event);
        // The notice is passed non-const because ConnectDone may take the socket out of it and set
        // its handle to -1.
        comm.Raise(static_cast<TCommNotice &>(*event));
        return true;                    // Qt deletes the notice, and with it a received block
    }

private:
    TComm &comm;
};

// The resolver starts as DefaultPortPath; connectTimer and notifyWindow are children of this
// object, so Qt deletes them with it.
TComm::TComm(QObject *parent)
    : QObject(parent), PortNameResolver(&TComm::DefaultPortPath), connectTimer(new QTimer(this)),
      notifyWindow(new TCommNotifier(*this))
{
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, this, [this] { ConnectTimedOut(); });
}

TComm::~TComm()
{
    ClosePort();
}

QString TComm::DefaultPortPath(const QString &commName)
{
    if (QDir::isAbsolutePath(commName))
        return commName;
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The pattern matches case-insensitively and needs a leading digit from 1 to 9: "com9" gives
    // /dev/ttyS8, while "COM0" does not match and becomes /dev/COM0.
    const QRegularExpressionMatch match = comName.match(commName);
    if (match.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
    return QStringLiteral("/dev/") + commName;
}

void TComm::setPortOpen(bool open)
{
    if (open)
        OpenPort();
    else
        ClosePort();
}

void TComm::setCommPort(uint8_t port)
{
    // Port 0 and an unchanged port leave CommName alone, so a custom name survives; any other port
    // overwrites it, for example 3 gives "COM3".
    if (port == 0 || port == commPort)
        return;
    commPort = port;
    commName = QStringLiteral("COM%1").arg(port);
}

void TComm::setOutput(const QString &text)
{
    // The text is kept even when nothing is sent, because WriteData refuses an empty text or a
    // closed port.
    output = text;
    const QByteArray bytes = text.toLatin1();
    WriteData(bytes.constData(), size_t(bytes.size()));
}

void TComm::setInputLen(uint16_t length)
{
    // Zero means the whole input buffer; a length above InBufferSize is ignored and the old value
    // stays, for example 4096 against 2048.
    if (length == 0)
        inputLen = inBufferSize;
    else if (length <= inBufferSize)
        inputLen = length;
}

void TComm::setInBufferSize(uint16_t size)
{
    // Zero becomes 1, so the reader thread is never handed a buffer size of 0.
    inBufferSize = size == 0 ? 1 : size;
}

void TComm::setTimeout(uint32_t TComm::*field, uint32_t value)
{
    if (this->*field == value)
        return;
    this->*field = value;
    // Only readIntervalTimeout reaches the running reader (see ApplyTimeouts); the other fields
    // are only stored.
    if (PortOpen())
        ApplyTimeouts();
}

void TComm::OpenPort()
{
    portOpenError.clear();
    portOpenErrorReason.clear();
    // When a port is already open or connecting, only the error is set and the existing port is
    // left as it is.
    if (PortOpen() || Connecting()) {
        portOpenError = QStringLiteral("This serial port already opened");
        return;
    }
    hangupReason.clear();
    openedPath.clear();

    const QString name = commName.trimmed();
    const TPortAddress address = ParsePortName(name);
    // The transport is recorded before any failure, because IsNetwork decides later whether
    // tcflush and TIOCNXCL apply to the handle.
    transport = address.transport;
    if (address.IsNetwork()) {
        StartConnecting(address);
        return;
    }
    if (name.isEmpty()) {
        FailOpen("Error opening serial port", QStringLiteral("No serial port is chosen"));
        return;
    }
    const QString path = PortNameResolver ? PortNameResolver(name) : DefaultPortPath(name);
    // The path is kept even when opening fails, so OpenFailureText can name the device that was
    // tried.
    openedPath = path;
    // O_NONBLOCK keeps open from waiting for a carrier, O_NOCTTY keeps the device from becoming
    // the controlling terminal, and O_CLOEXEC keeps the handle out of child processes.
    const int handle = open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        FailOpen("Error opening serial port", QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The lock keeps out other programs that honour it, and a second component in this one.
    if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
        close(handle);
        FailOpen("Error opening serial port", QStringLiteral("The port is in use by another program"));
        return;
    }
    if (!isatty(handle)) {
        close(handle);
        FailOpen("File handle is not a comm handle ", path + QStringLiteral(" is not a serial device"));
        return;
    }
    // Refuses further opens of the device by programs that do not take the lock.
    ioctl(handle, TIOCEXCL);

    portHandle = handle;
    // Stale input and output are discarded, and the line is configured before the threads start
    // reading and writing on it.
    tcflush(portHandle, TCIOFLUSH);
    ApplyDeviceSettings();
    StartThreads();
}

QString TComm::OpenFailureText() const
{
    if (portOpenError.isEmpty())
        return QString();
    const QString reason = portOpenErrorReason.isEmpty() ? portOpenError : portOpenErrorReason;
    // The path is left off when it is the name as typed (an absolute path), or when the reason
    // already names it, as in the "is not a serial device" failure.
    if (openedPath.isEmpty() || openedPath == commName.trimmed() || reason.contains(openedPath))
        return reason;
    return openedPath + QStringLiteral(": ") + reason;
}

// Steps shared by a device and a connection once portHandle is held; on failure the handle
// is let go and PortOpenError says why.
void TComm::StartThreads()
{
    // The writer is given this flag as its own, so it must read true before the writer starts.
    sendDataEmpty = true;
    ApplyTimeouts();
    try {
        stopEvent = std::make_unique<TStopEvent>();
    } catch (const std::system_error &error) {
        ReleasePort();
        FailOpen("Unable to create event", QString::fromLocal8Bit(error.code().message().c_str()));
        return;
    }
    try {
        readThread = std::make_unique<TReadThread>(portHandle, *stopEvent, notifyWindow, inBufferSize,
                                                   inputLen, readerIntervalTimeout);
        readThread->Start();
    } catch (const std::system_error &error) {
        // The reader is dropped before ReleasePort destroys the stop event and closes the handle
        // it was given.
        readThread.reset();
        ReleasePort();
        FailOpen("Unable to create read thread", QString::fromLocal8Bit(error.code().message().c_str()));
        return;
    }
    try {
        writeThread = std::make_unique<TWriteThread>(portHandle, *stopEvent, notifyWindow, sendDataEmpty);
        writeThread->Start();
    } catch (const std::system_error &error) {
        // The running reader has to be signalled and awaited before ReleasePort destroys the stop
        // event and closes the handle.
        StopReadThread();
        writeThread.reset();
        ReleasePort();
        FailOpen("Unable to create write thread", QString::fromLocal8Bit(error.code().message().c_str()));
    }
}

void TComm::StartConnecting(const TPortAddress &address)
{
    if (!address.error.isEmpty()) {
        FailOpen("Cannot connect", address.error);
        return;
    }
    connectHost = address.host;
    // Each attempt gets a new number; ConnectDone ignores an outcome carrying an older number.
    connector = std::make_unique<TNetConnect>(address.host, address.port, notifyWindow, ++connectAttempt);
    try {
        connector->Start();
    } catch (const std::system_error &error) {
        connector.reset();
        FailOpen("Cannot connect", QString::fromLocal8Bit(error.code().message().c_str()));
        return;
    }
    // The timer is armed only after Start succeeded, so a failed start leaves no deadline running.
    connectTimer->start(connectTimeoutMs);
}

void TComm::CancelConnecting()
{
    connectTimer->stop();
    connector.reset();                  // cancels; a late outcome is not posted
}

void TComm::ConnectTimedOut()
{
    // A time-out already queued when ConnectDone ended the attempt finds no attempt left and does
    // nothing.
    if (!Connecting())
        return;
    CancelConnecting();
    // The limit is shown in seconds: 3000 ms gives "3", and 2500 ms gives "2.5".
    FailOpen("Cannot connect", QStringLiteral("no answer from %1 within %2 seconds")
                                   .arg(connectHost)
                                   .arg(QString::number(connectTimeoutMs / 1000.0)));
    // OnOpenFinished is raised on a time-out, on a failed connection and on success alike; the
    // handler tells them apart with PortOpen.
    if (OnOpenFinished)
        OnOpenFinished(this);
}

void TComm::ConnectDone(TCommNotice &notice)
{
    // An outcome posted just before its attempt was cancelled belongs to no attempt now.
    if (!Connecting() || notice.value != connectAttempt)
        return;
    CancelConnecting();
    if (notice.socketHandle < 0) {
        FailOpen("Cannot connect", notice.reason);
    } else {
        portHandle = notice.socketHandle;
        // Once the handle is -1, the notice's destructor no longer closes a socket that the port
        // now owns.
        notice.socketHandle = -1;
        SetGatewaySocketOptions(portHandle);
        // If StartThreads fails here, the socket is closed again and PortOpenError says why, yet
        // OnOpenFinished is still raised below.
        StartThreads();
    }
    if (OnOpenFinished)
        OnOpenFinished(this);
}

void TComm::FailOpen(const char *message, const QString &reason)
{
    // Only records the failure; the callers let go of whatever they held before calling it.
    portOpenError = QString::fromLatin1(message);
    portOpenErrorReason = reason;
}

void TComm::ClosePort()
{
    portOpenError.clear();
    portOpenErrorReason.clear();
    // This also ends a connection still being made, so closing while connecting leaves nothing
    // pending.
    CancelConnecting();
    if (!PortOpen())
        return;
    // The reader is stopped before the writer, and both are stopped before ReleasePort destroys
    // the stop event and closes the handle they use.
    StopReadThread();
    StopWriteThread();
    ReleasePort();
}

void TComm::StopReadThread()
{
    stopEvent->Signal();
    // Flushing applies only to a terminal device, not to a gateway's socket.
    if (!IsNetwork())
        tcflush(portHandle, TCIFLUSH);
    readThread.reset();                 // waits for the thread, which ends at once on the signal
}

void TComm::StopWriteThread()
{
    stopEvent->Signal();
    if (!IsNetwork())
        tcflush(portHandle, TCOFLUSH);
    // Output still queued is dropped with the writer, so no block waits any longer.
    sendDataEmpty = true;
    writeThread.reset();
}

void TComm::ReleasePort()
{
    stopEvent.reset();
    if (!IsNetwork())
        ioctl(portHandle, TIOCNXCL);    // the device may outlive this handle (a pseudo-terminal)
    close(portHandle);
    portHandle = -1;
}

bool TComm::WriteData(const void *data, size_t length)
{
    if (!writeThread || length == 0)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    return writeThread->Post(std::vector<uint8_t>(bytes, bytes + length));
}

void TComm::ApplyDeviceSettings()
{
    if (IsNetwork())
        return;                         // the gateway's own settings rule its line
    termios tio{};
    // If the attributes cannot be read, the line settings stay as they are, but the modem lines
    // are still applied.
    if (tcgetattr(portHandle, &tio) == 0) {
        ApplyDeviceSettingsToTermios(device, tio);
        tcsetattr(portHandle, TCSANOW, &tio);
    }
    ApplyModemLines(portHandle, device, ModemLineControl);
}

void TComm::ApplyTimeouts()
{
    // Reads wait for their first byte without limit; only the gap between the bytes of one
    // read is timed. The total time-outs have no counterpart here: a block is always written
    // whole, and a stalled line is ended by closing the port.
    readerIntervalTimeout.store(readIntervalTimeout);
}

QString TComm::HangupReasonText(int error) const
{
    // The same error reads differently for a gateway: EIO on a socket means the gateway closed the
    // connection, while on a device it means the device hung up.
    if (IsNetwork()) {
        switch (error) {
        case EIO:
        case EPIPE:
            return QStringLiteral("the gateway closed the connection");
        case ECONNRESET:
            return QStringLiteral("the gateway reset the connection");
        case ETIMEDOUT:
            return QStringLiteral("the gateway stopped answering (network or power lost)");
        default:
            break;
        }
    }
    if (error == EIO)
        return QStringLiteral("the device hung up (unplugged, or its other end closed)");
    if (error == 0)
        return QStringLiteral("the port stopped working");
    // Any other error number is named by its strerror text.
    return QStringLiteral("the port failed (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
}

void TComm::Raise(TCommNotice &notice)
{
    switch (notice.kind) {
    case TCommNotice::Kind::ReceivedData: {
        const uint8_t *read = notice.bytes.data();
        // One notice can carry several reads packed together: lengths {3, 5} give one call with
        // bytes 0 to 2 and then one call with bytes 3 to 7, each call with its own read time.
        for (size_t i = 0; i < notice.readLengths.size(); ++i) {
            receivedAtUs = notice.readTimesUs[i];
            if (OnReceiveData)
                OnReceiveData(this, read, notice.readLengths[i]);
            read += notice.readLengths[i];
        }
        // Reset after the loop, so ReceivedAtUs reads 0 outside OnReceiveData.
        receivedAtUs = 0;
        break;
    }
    case TCommNotice::Kind::LineError:
        if (OnReceiveError)
            OnReceiveError(this, notice.value);
        break;
    case TCommNotice::Kind::HangupRequest:
        // The reason is stored before the callback runs, so a handler can read HangupReason.
        hangupReason = HangupReasonText(int(notice.value));
        if (OnRequestHangup)
            OnRequestHangup(this);
        break;
    case TCommNotice::Kind::ModemChange:
        if (OnModemStateChange)
            OnModemStateChange(this, notice.value);
        break;
    case TCommNotice::Kind::SendDataEmpty:
        if (OnSendDataEmpty)
            OnSendDataEmpty(this);
        break;
    case TCommNotice::Kind::ConnectDone:
        ConnectDone(notice);
        break;
    }
}
