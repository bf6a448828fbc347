#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Where the catalogue looks: the kernel's device tree, the device folder and the data folder
// (whose ports/COMn links name ports too). The program passes "/sys" and "/dev"; tests pass
// folders of their own that look the same.
struct SerialPortRoots
{
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
    QString dataFolder;
};

// One serial port that can be chosen.
struct SerialPort
{
    enum class Kind { UsbAdapter, OnBoard, DataFolderLink };

    Kind kind = Kind::UsbAdapter;
    // What the settings keep and TComm opens: the by-id path of an adapter where it has one
    // (the same adapter in any USB socket), else its device path; "COMn" for a link.
    QString name;
    // The kernel's name of the device ("ttyUSB0"); for a link, "COMn".
    QString deviceName;
    // The device opened: /dev/ttyUSB0 ...; for a link, where it points.
    QString devicePath;
    QString maker;
    QString model;
    QString serialNumber;
    QString vendorId;  // four hex digits, as the USB device reports them
    QString productId;
    // A link whose target does not exist.
    bool dangling = false;

    // "ttyUSB0  FTDI USB-RS485 (A10KQ3ZX)", "ttyS0  on-board serial port",
    // "COM1  -> /dev/pts/4".
    QString description() const;
};

namespace SerialPortCatalogue {

// Every serial port present: USB adapters (ttyUSB*, ttyACM*) with their maker, model and
// serial number, on-board ports that exist (a ttyS whose UART type is not 0: the kernel makes
// many ttyS nodes without a port behind them), and the data folder's COMn links. Sorted by
// kind, then by device name in number order.
QList<SerialPort> List(const SerialPortRoots &roots);

// The folders whose changes mean a port came or went (those that exist), to watch while a
// list is shown.
QStringList WatchedFolders(const SerialPortRoots &roots);

// The port of List whose name, device path or device name is `name`, or none.
const SerialPort *Find(const QList<SerialPort> &ports, const QString &name);

// For a stored adapter's by-id path whose link is gone: "the adapter
// usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0 is not plugged in"; empty for any other name.
QString AbsenceNote(const QString &name, const SerialPortRoots &roots);

} // namespace SerialPortCatalogue
