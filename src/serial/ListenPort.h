#pragma once

#include "serial/DeviceSettings.h"

#include <QByteArray>
#include <QString>

// A serial device opened for listening only: its handle is opened read-only, so that no
// write through it can reach the line, the modem lines are left as they are and the port
// takes no lock, so that the line's own master keeps it.
class ListenPort
{
public:
    ListenPort() = default;
    ListenPort(const ListenPort &) = delete;
    ListenPort &operator=(const ListenPort &) = delete;
    ~ListenPort();

    // Opens `path` with the line's speed, data bits, parity and stop bits; false with the
    // reason in `error` when it cannot.
    bool Open(const QString &path, const TDeviceSettings &settings, QString *error);
    void Close();
    bool IsOpen() const { return m_handle >= 0; }
    int handle() const { return m_handle; }

    // Waits up to `timeoutMs` for bytes and appends all that are there to `bytes`; false
    // when the device failed or hung up, with the reason in `error`.
    bool Read(QByteArray &bytes, int timeoutMs, QString *error);

private:
    int m_handle = -1;
};
