#pragma once

#include "serial/DeviceSettings.h"
#include "serial/PortName.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QTimer;
class TCommNotice;
class TNetConnect;
class TReadThread;
class TStopEvent;
class TWriteThread;

// Raised by the serial port component when the port cannot be set up at all.
class ECommsError : public std::runtime_error
{
public:
    explicit ECommsError(const QString &message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// One serial port. OpenPort() opens and configures the device, then a reader and a writer
// thread serve it; what they report is raised as the On... events on the thread that owns
// this object (the user-interface thread) in the order of the notices: one OnReceiveData per
// completed read, one event for each other notice.
// Properties, OpenPort, ClosePort and WriteData are called on that thread only.
//
// An open failure is not thrown: it is kept in PortOpenError (a fixed text) and
// PortOpenErrorReason (the system's reason, for a tool tip), and the port stays closed.
//
// A CommName of the form tcp://HOST[:PORT] or serial+tcp://HOST:PORT leads to a gateway on
// the network instead of a device: the same threads then serve a TCP connection. OpenPort
// only starts connecting; the port is open once the connection stands, and OnOpenFinished
// tells when the attempt has ended either way (after at most ConnectTimeoutMs).
class TComm : public QObject
{
    Q_OBJECT
public:
    using TReceiveDataEvent = std::function<void(TComm *sender, const uint8_t *buffer, uint16_t length)>;
    using TReceiveErrorEvent = std::function<void(TComm *sender, uint32_t eventMask)>;
    using TModemStateChangeEvent = std::function<void(TComm *sender, uint32_t modemEvent)>;
    using TNotifyEvent = std::function<void(TComm *sender)>;
    using TSendDataEmptyEvent = std::function<void(TComm *sender)>;
    using TPortNameResolver = std::function<QString(QString commName)>;

    explicit TComm(QObject *parent = nullptr);
    ~TComm() override;                  // closes an open port first

    void OpenPort();
    void ClosePort();
    // Queues a copy of the bytes for sending. False while closed, for length 0, or when the
    // writer thread has ended after a failure.
    bool WriteData(const void *data, size_t length);

    bool PortOpen() const { return portHandle >= 0; }
    // A connection to a gateway is being made; PortOpen() is false meanwhile.
    bool Connecting() const { return connector != nullptr; }
    // What the last OpenPort was given: a device, or which kind of gateway.
    TPortAddress::Transport Transport() const { return transport; }
    bool IsNetwork() const { return transport != TPortAddress::Transport::SerialDevice; }
    bool CarriesModbusTcp() const { return transport == TPortAddress::Transport::ModbusTcp; }
    int ConnectTimeoutMs() const { return connectTimeoutMs; }
    void setConnectTimeoutMs(int ms) { connectTimeoutMs = ms; }
    void setPortOpen(bool open);
    uint8_t CommPort() const { return commPort; }
    void setCommPort(uint8_t port);
    QString PortOpenError() const { return portOpenError; }
    QString PortOpenErrorReason() const { return portOpenErrorReason; }
    // Why the last OpenPort failed, for the user: PortOpenErrorReason, preceded by the device
    // tried when the name stood for another path ("/dev/ttyS8: No such file or directory"
    // for COM9 without a link). Empty when it did not fail.
    QString OpenFailureText() const;
    // Why a port thread ended, in words for the user, as last raised by OnRequestHangup.
    QString HangupReason() const { return hangupReason; }
    QString Output() const { return output; }
    void setOutput(const QString &text); // sends the text's bytes (Latin-1), no terminator
    uint16_t InputLen() const { return inputLen; }
    void setInputLen(uint16_t length);
    uint16_t InBufferSize() const { return inBufferSize; }
    void setInBufferSize(uint16_t size);
    QString CommName() const { return commName; }
    void setCommName(const QString &name) { commName = name; }

    uint32_t BaudRate() const { return device.BaudRate; }
    void setBaudRate(uint32_t value) { setDevice(&TDeviceSettings::BaudRate, value); }
    bool ParityCheck() const { return device.ParityCheck; }
    void setParityCheck(bool value) { setDevice(&TDeviceSettings::ParityCheck, value); }
    bool Outx_CtsFlow() const { return device.Outx_CtsFlow; }
    void setOutx_CtsFlow(bool value) { setDevice(&TDeviceSettings::Outx_CtsFlow, value); }
    bool Outx_DsrFlow() const { return device.Outx_DsrFlow; }
    void setOutx_DsrFlow(bool value) { setDevice(&TDeviceSettings::Outx_DsrFlow, value); }
    TDtrControl DtrControl() const { return device.DtrControl; }
    void setDtrControl(TDtrControl value) { setDevice(&TDeviceSettings::DtrControl, value); }
    bool DsrSensitivity() const { return device.DsrSensitivity; }
    void setDsrSensitivity(bool value) { setDevice(&TDeviceSettings::DsrSensitivity, value); }
    bool TxContinueOnXoff() const { return device.TxContinueOnXoff; }
    void setTxContinueOnXoff(bool value) { setDevice(&TDeviceSettings::TxContinueOnXoff, value); }
    bool Outx_XonXoffFlow() const { return device.Outx_XonXoffFlow; }
    void setOutx_XonXoffFlow(bool value) { setDevice(&TDeviceSettings::Outx_XonXoffFlow, value); }
    bool Inx_XonXoffFlow() const { return device.Inx_XonXoffFlow; }
    void setInx_XonXoffFlow(bool value) { setDevice(&TDeviceSettings::Inx_XonXoffFlow, value); }
    bool ReplaceWhenParityError() const { return device.ReplaceWhenParityError; }
    void setReplaceWhenParityError(bool value) { setDevice(&TDeviceSettings::ReplaceWhenParityError, value); }
    bool IgnoreNullChar() const { return device.IgnoreNullChar; }
    void setIgnoreNullChar(bool value) { setDevice(&TDeviceSettings::IgnoreNullChar, value); }
    TRtsControl RtsControl() const { return device.RtsControl; }
    void setRtsControl(TRtsControl value) { setDevice(&TDeviceSettings::RtsControl, value); }
    uint16_t XonLimit() const { return device.XonLimit; }
    void setXonLimit(uint16_t value) { setDevice(&TDeviceSettings::XonLimit, value); }
    uint16_t XoffLimit() const { return device.XoffLimit; }
    void setXoffLimit(uint16_t value) { setDevice(&TDeviceSettings::XoffLimit, value); }
    TByteSize ByteSize() const { return device.ByteSize; }
    void setByteSize(TByteSize value) { setDevice(&TDeviceSettings::ByteSize, value); }
    TParity Parity() const { return device.Parity; }
    void setParity(TParity value) { setDevice(&TDeviceSettings::Parity, value); }
    TStopBits StopBits() const { return device.StopBits; }
    void setStopBits(TStopBits value) { setDevice(&TDeviceSettings::StopBits, value); }
    char XonChar() const { return device.XonChar; }
    void setXonChar(char value) { setDevice(&TDeviceSettings::XonChar, value); }
    char XoffChar() const { return device.XoffChar; }
    void setXoffChar(char value) { setDevice(&TDeviceSettings::XoffChar, value); }
    char ReplacedChar() const { return device.ReplacedChar; }
    void setReplacedChar(char value) { setDevice(&TDeviceSettings::ReplacedChar, value); }

    uint32_t ReadIntervalTimeout() const { return readIntervalTimeout; }
    void setReadIntervalTimeout(uint32_t ms) { setTimeout(&TComm::readIntervalTimeout, ms); }
    uint32_t ReadTotalTimeoutMultiplier() const { return readTotalTimeoutMultiplier; }
    void setReadTotalTimeoutMultiplier(uint32_t ms) { setTimeout(&TComm::readTotalTimeoutMultiplier, ms); }
    uint32_t ReadTotalTimeoutConstant() const { return readTotalTimeoutConstant; }
    void setReadTotalTimeoutConstant(uint32_t ms) { setTimeout(&TComm::readTotalTimeoutConstant, ms); }
    uint32_t WriteTotalTimeoutMultiplier() const { return writeTotalTimeoutMultiplier; }
    void setWriteTotalTimeoutMultiplier(uint32_t ms) { setTimeout(&TComm::writeTotalTimeoutMultiplier, ms); }
    uint32_t WriteTotalTimeoutConstant() const { return writeTotalTimeoutConstant; }
    void setWriteTotalTimeoutConstant(uint32_t ms) { setTimeout(&TComm::writeTotalTimeoutConstant, ms); }

    TReceiveDataEvent OnReceiveData;    // the buffer is valid only during the call
    TReceiveErrorEvent OnReceiveError;
    TModemStateChangeEvent OnModemStateChange;
    TNotifyEvent OnRequestHangup;       // a port thread met a failure and ended; see HangupReason
    TSendDataEmptyEvent OnSendDataEmpty;
    TNotifyEvent OnOpenFinished;        // a connection attempt ended: open, or PortOpenError says why

    // 5 to 8, from ByteSize: 7 means ASCII framing, 8 RTU.
    int DataBits() const { return DataBitsOf(device.ByteSize); }
    // True while no block handed to WriteData waits to be written.
    bool SendDataEmpty() const { return sendDataEmpty.load(); }
    // During OnReceiveData: when the bytes were read from the port, on the monotonic clock in
    // microseconds, earlier than their delivery by the hand-over to this thread; else 0.
    int64_t ReceivedAtUs() const { return receivedAtUs; }

    // Turns CommName into the device path that OpenPort opens; DefaultPortPath when unset.
    TPortNameResolver PortNameResolver;
    // The device control requests that set the modem lines go through this (a stand-in in tests).
    PortControl ModemLineControl = SystemPortControl;
    // An absolute path as it stands; "COMn" -> /dev/ttyS<n-1>; any other name under /dev.
    static QString DefaultPortPath(const QString &commName);

private:
    friend class TCommNotifier;

    template <class T>
    void setDevice(T TDeviceSettings::*field, T value)
    {
        if (device.*field == value)
            return;
        device.*field = value;
        if (PortOpen())
            ApplyDeviceSettings();
    }
    void setTimeout(uint32_t TComm::*field, uint32_t value);

    void ApplyDeviceSettings();
    void ApplyTimeouts();
    void FailOpen(const char *message, const QString &reason);
    void StartConnecting(const TPortAddress &address);
    void ConnectDone(TCommNotice &notice);
    void ConnectTimedOut();
    void CancelConnecting();
    void StartThreads();
    void StopReadThread();
    void StopWriteThread();
    void ReleasePort();
    void Raise(TCommNotice &notice);
    QString HangupReasonText(int error) const;

    TDeviceSettings device;
    uint32_t readIntervalTimeout = 100;
    uint32_t readTotalTimeoutMultiplier = 0;
    uint32_t readTotalTimeoutConstant = 0;
    uint32_t writeTotalTimeoutMultiplier = 0;
    uint32_t writeTotalTimeoutConstant = 0;
    std::atomic<uint32_t> readerIntervalTimeout{0}; // what the running reader uses

    uint8_t commPort = 1;
    QString commName = QStringLiteral("COM1");
    QString portOpenError;
    QString portOpenErrorReason;
    QString openedPath;                 // the device the last OpenPort tried
    QString hangupReason;
    QString output;
    uint16_t inputLen = 1;
    uint16_t inBufferSize = 2048;

    int portHandle = -1;
    TPortAddress::Transport transport = TPortAddress::Transport::SerialDevice;
    QString connectHost;
    std::unique_ptr<TNetConnect> connector;
    uint32_t connectAttempt = 0;
    QTimer *connectTimer;
    int connectTimeoutMs = 3000;
    std::unique_ptr<TStopEvent> stopEvent;
    std::unique_ptr<TReadThread> readThread;
    std::unique_ptr<TWriteThread> writeThread;
    QObject *notifyWindow;              // child object the threads post their notices to
    std::atomic<bool> sendDataEmpty{true};
    int64_t receivedAtUs = 0;
};
