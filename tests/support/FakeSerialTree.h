#pragma once

#include "serial/SerialPortCatalogue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

// A kernel device tree and a device folder laid out as the kernel and udev lay them out, in
// a temporary folder: adapters are plugged in and pulled out by making and removing their
// entries. A device node is a file, or a link to a pseudo-terminal that plays the adapter.
class FakeSerialTree
{
public:
    struct Adapter
    {
        QString tty;          // "ttyUSB0"
        QString byId;         // "usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0"; empty: udev made none
        QString maker, model, serial, vendorId = QStringLiteral("0403"), productId = QStringLiteral("6001");
        QString usbPort = QStringLiteral("1-2"); // the USB socket
        QString line;         // the node links here (a pty's slave); empty: a plain file
    };

    FakeSerialTree()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        QDir(m_dir.path()).mkpath(QStringLiteral("sys/class/tty"));
        QDir(m_dir.path()).mkpath(QStringLiteral("dev"));
    }

    SerialPortRoots roots(const QString &dataFolder = QString()) const
    {
        return {sys(), dev(), dataFolder};
    }
    QString sys() const { return m_dir.path() + QStringLiteral("/sys"); }
    QString dev() const { return m_dir.path() + QStringLiteral("/dev"); }
    QString byIdPath(const QString &byId) const { return dev() + QStringLiteral("/serial/by-id/") + byId; }

    void plug(const Adapter &a) const
    {
        const QString usbDevice = sys() + QStringLiteral("/devices/pci0000:00/usb1/") + a.usbPort;
        const QString port = usbDevice + QLatin1Char('/') + a.usbPort + QStringLiteral(":1.0/") + a.tty;
        const QString classFolder = port + QStringLiteral("/tty/") + a.tty;
        need(QDir().mkpath(classFolder));
        write(usbDevice + QStringLiteral("/idVendor"), a.vendorId);
        write(usbDevice + QStringLiteral("/idProduct"), a.productId);
        if (!a.maker.isEmpty())
            write(usbDevice + QStringLiteral("/manufacturer"), a.maker);
        if (!a.model.isEmpty())
            write(usbDevice + QStringLiteral("/product"), a.model);
        if (!a.serial.isEmpty())
            write(usbDevice + QStringLiteral("/serial"), a.serial);
        need(QFile::link(QStringLiteral("../../../") + a.tty, classFolder + QStringLiteral("/device")));
        need(QFile::link(classFolder, sys() + QStringLiteral("/class/tty/") + a.tty));
        const QString node = dev() + QLatin1Char('/') + a.tty;
        if (a.line.isEmpty())
            write(node, QString());
        else
            need(QFile::link(a.line, node));
        if (!a.byId.isEmpty()) {
            need(QDir().mkpath(dev() + QStringLiteral("/serial/by-id")));
            need(QFile::link(QStringLiteral("../../") + a.tty, byIdPath(a.byId)));
        }
    }

    void unplug(const Adapter &a) const
    {
        if (!a.byId.isEmpty())
            QFile::remove(byIdPath(a.byId));
        QFile::remove(dev() + QLatin1Char('/') + a.tty);
        QFile::remove(sys() + QStringLiteral("/class/tty/") + a.tty);
        QDir(sys() + QStringLiteral("/devices/pci0000:00/usb1/") + a.usbPort).removeRecursively();
    }

    // An on-board port as the serial driver registers it: `uartType` 0 for a node with no
    // port behind it; a negative type writes no type file at all.
    void onBoard(const QString &tty, int uartType, bool node = true) const
    {
        const QString folder = sys() + QStringLiteral("/devices/platform/serial8250/tty/") + tty;
        need(QDir().mkpath(folder));
        if (uartType >= 0)
            write(folder + QStringLiteral("/type"), QString::number(uartType));
        need(QFile::link(folder, sys() + QStringLiteral("/class/tty/") + tty));
        if (node)
            write(dev() + QLatin1Char('/') + tty, QString());
    }

private:
    static void need(bool done)
    {
        if (!done)
            throw std::runtime_error("the fake device tree could not be made");
    }
    static void write(const QString &path, const QString &text)
    {
        QFile file(path);
        need(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + "\n");
    }

    QTemporaryDir m_dir;
};
