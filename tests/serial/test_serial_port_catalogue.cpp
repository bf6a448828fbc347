// The serial ports present, read from a device tree laid out as the kernel and udev lay it
// out: adapters by their stable names, on-board ports that exist, the data folder's links.
#include "serial/SerialPortCatalogue.h"
#include "support/FakeSerialTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const FakeSerialTree::Adapter Rs485{QStringLiteral("ttyUSB0"), QStringLiteral("usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0"),
                                    QStringLiteral("FTDI"), QStringLiteral("USB-RS485"), QStringLiteral("A10KQ3ZX")};
const FakeSerialTree::Adapter Modem{QStringLiteral("ttyACM0"), QString(), QString(), QString(), QString(),
                                    QStringLiteral("2341"), QStringLiteral("0043"), QStringLiteral("1-4")};

QStringList Descriptions(const QList<SerialPort> &ports)
{
    QStringList texts;
    for (const SerialPort &port : ports)
        texts << port.description();
    return texts;
}

} // namespace

TEST(SerialPortCatalogue, AdaptersAreListedWithMakerModelAndSerialUnderTheirStableNamesAsTheyComeAndGo)
{
    const FakeSerialTree tree;
    EXPECT_TRUE(SerialPortCatalogue::List(tree.roots()).isEmpty());

    tree.plug(Rs485);
    QList<SerialPort> ports = SerialPortCatalogue::List(tree.roots());
    ASSERT_EQ(ports.size(), 1);
    const SerialPort &rs485 = ports[0];
    EXPECT_EQ(rs485.kind, SerialPort::Kind::UsbAdapter);
    EXPECT_EQ(rs485.name, tree.byIdPath(Rs485.byId));
    EXPECT_EQ(rs485.devicePath, tree.dev() + "/ttyUSB0");
    EXPECT_EQ(rs485.description(), "ttyUSB0  FTDI USB-RS485 (A10KQ3ZX)");
    EXPECT_EQ(rs485.vendorId, "0403");
    EXPECT_EQ(rs485.productId, "6001");

    // Plugged later: an adapter that names neither maker nor model, and for which udev made
    // no by-id link, is known by its vendor and product and its device path.
    tree.plug(Modem);
    ports = SerialPortCatalogue::List(tree.roots());
    EXPECT_EQ(Descriptions(ports),
              QStringList({"ttyACM0  USB serial adapter 2341:0043", "ttyUSB0  FTDI USB-RS485 (A10KQ3ZX)"}));
    EXPECT_EQ(ports[0].name, tree.dev() + "/ttyACM0");

    tree.unplug(Rs485);
    EXPECT_EQ(Descriptions(SerialPortCatalogue::List(tree.roots())), QStringList({"ttyACM0  USB serial adapter 2341:0043"}));

    // The kernel knows the device before udev has made its node: not yet a port to open.
    QFile::remove(tree.dev() + "/ttyACM0");
    EXPECT_TRUE(SerialPortCatalogue::List(tree.roots()).isEmpty());
}

TEST(SerialPortCatalogue, AStoredAdapterIsFoundAgainInAnotherSocketUnderAnotherDeviceName)
{
    const FakeSerialTree tree;
    tree.plug(Rs485);
    const QString stored = SerialPortCatalogue::List(tree.roots()).at(0).name;
    EXPECT_TRUE(SerialPortCatalogue::AbsenceNote(stored, tree.roots()).isEmpty());

    tree.unplug(Rs485);
    EXPECT_EQ(SerialPortCatalogue::Find(SerialPortCatalogue::List(tree.roots()), stored), nullptr);
    EXPECT_EQ(SerialPortCatalogue::AbsenceNote(stored, tree.roots()),
              "the adapter usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0 is not plugged in");

    // Another adapter took ttyUSB0 meanwhile; the stored one comes back as ttyUSB1.
    FakeSerialTree::Adapter other = Modem;
    other.tty = QStringLiteral("ttyUSB0");
    tree.plug(other);
    FakeSerialTree::Adapter replugged = Rs485;
    replugged.tty = QStringLiteral("ttyUSB1");
    replugged.usbPort = QStringLiteral("1-3");
    tree.plug(replugged);
    const QList<SerialPort> ports = SerialPortCatalogue::List(tree.roots());
    const SerialPort *found = SerialPortCatalogue::Find(ports, stored);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->devicePath, tree.dev() + "/ttyUSB1");
    EXPECT_EQ(found->description(), "ttyUSB1  FTDI USB-RS485 (A10KQ3ZX)");
    EXPECT_TRUE(SerialPortCatalogue::AbsenceNote(stored, tree.roots()).isEmpty());
    // Names that are no by-id path are never called absent adapters.
    EXPECT_TRUE(SerialPortCatalogue::AbsenceNote(tree.dev() + "/ttyUSB7", tree.roots()).isEmpty());
    EXPECT_TRUE(SerialPortCatalogue::AbsenceNote(QStringLiteral("COM3"), tree.roots()).isEmpty());
}

TEST(SerialPortCatalogue, OnBoardPortsWithoutAUartAreLeftOut)
{
    const FakeSerialTree tree;
    for (int n = 0; n < 32; ++n)
        tree.onBoard(QStringLiteral("ttyS%1").arg(n), n == 0 || n == 10 ? 4 : 0);
    tree.onBoard(QStringLiteral("ttyS40"), -1);
    tree.onBoard(QStringLiteral("ttyS41"), 4, false);
    tree.plug(Rs485);
    const QList<SerialPort> ports = SerialPortCatalogue::List(tree.roots());
    // Adapters first, then on-board ports in number order.
    EXPECT_EQ(Descriptions(ports), QStringList({"ttyUSB0  FTDI USB-RS485 (A10KQ3ZX)", "ttyS0  on-board serial port",
                                                "ttyS10  on-board serial port"}));
    EXPECT_EQ(ports[1].name, tree.dev() + "/ttyS0");
    EXPECT_EQ(ports[1].kind, SerialPort::Kind::OnBoard);
}

TEST(SerialPortCatalogue, DataFolderLinksAreShownWithWhereTheyPoint)
{
    const FakeSerialTree tree;
    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath("ports"));
    const QString target = tree.dev() + "/ttyUSB0";
    tree.plug(Rs485);
    ASSERT_TRUE(QFile::link(target, data.path() + "/ports/COM2"));
    ASSERT_TRUE(QFile::link(tree.dev() + "/gone", data.path() + "/ports/COM12"));
    ASSERT_TRUE(QFile::link(target, data.path() + "/ports/COM3"));
    ASSERT_TRUE(QFile::link(target, data.path() + "/ports/spare"));
    const QList<SerialPort> ports = SerialPortCatalogue::List(tree.roots(data.path()));
    ASSERT_EQ(ports.size(), 4);
    EXPECT_EQ(Descriptions(ports.mid(1)), QStringList({"COM2  -> " + target, "COM3  -> " + target,
                                                       "COM12  -> " + tree.dev() + "/gone (missing)"}));
    EXPECT_EQ(ports[1].name, "COM2");
    EXPECT_EQ(ports[1].kind, SerialPort::Kind::DataFolderLink);
    EXPECT_TRUE(ports[3].dangling);
    // A COM name finds its link, not the adapter the link leads to.
    EXPECT_EQ(SerialPortCatalogue::Find(ports, "COM3"), &ports[2]);
    EXPECT_EQ(SerialPortCatalogue::Find(ports, target), &ports[0]);
}

TEST(SerialPortCatalogue, TheFoldersWatchedAreThoseThatExist)
{
    const FakeSerialTree tree;
    EXPECT_EQ(SerialPortCatalogue::WatchedFolders(tree.roots()), QStringList({tree.dev()}));
    tree.plug(Rs485);
    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath("ports"));
    EXPECT_EQ(SerialPortCatalogue::WatchedFolders(tree.roots(data.path())),
              QStringList({tree.dev(), tree.dev() + "/serial", tree.dev() + "/serial/by-id", data.path() + "/ports"}));
}
