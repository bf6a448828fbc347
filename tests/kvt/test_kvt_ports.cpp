// kvt ports lists the serial ports present by the names --port takes, and each of those
// names reaches the drive.

#include "KvtProcess.h"
#include "SimDriveLine.h"
#include "SimParameterTable.h"
#include "support/FakeSerialTree.h"
#include "support/TempDataFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace simdrive;

namespace {

// kvt reading the fake tree instead of /sys and /dev.
KvtResult KvtOn(const FakeSerialTree &tree, const QStringList &arguments)
{
    // The environment starts from the whole system one, so kvt keeps everything else it needs.
    // Only the two roots are pointed at the fake tree.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KV_SYS_ROOT"), tree.sys());
    environment.insert(QStringLiteral("KV_DEV_ROOT"), tree.dev());
    return Kvt(arguments, 60000, environment);
}

} // namespace

TEST(KvtPorts, ListsAdaptersOnBoardPortsAndLinksAndEveryNameListedReachesTheDrive)
{
    TempProgramFolder folder;
    // The bus has slave 1 only, with the parameter table loaded from the fixture's data folder.
    SimDriveLine line(SimDriveBus({1}, loadParameterTable(folder.dataFolder(), 0)), SimDriveLine::Options{});
    QString error;
    ASSERT_TRUE(line.startOnPseudoTerminal(&error)) << error.toStdString();
    FakeSerialTree tree;
    // The adapter's last field is the drive's pseudo-terminal. The by-id name and ttyUSB0 both
    // lead to the simulated drive, which the loop at the end relies on.
    const FakeSerialTree::Adapter adapter{QStringLiteral("ttyUSB0"), QStringLiteral("usb-FTDI_USB-RS485_A10KQ3ZX-if00-port0"),
                                          QStringLiteral("FTDI"), QStringLiteral("USB-RS485"), QStringLiteral("A10KQ3ZX"),
                                          QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("1-2"),
                                          line.ttyPath()};
    tree.plug(adapter);
    // Of the two on-board ports only ttyS0 is expected in the listing; ttyS1, given 0 here, must
    // be left out, which gives three entries.
    tree.onBoard(QStringLiteral("ttyS0"), 4);
    tree.onBoard(QStringLiteral("ttyS1"), 0);
    // A link in the data folder's ports directory gives the drive the name COM2. kvt lists it as
    // kind "link" and takes COM2 for --port.
    ASSERT_TRUE(QFile::link(line.ttyPath(), folder.dataFolder() + QStringLiteral("/ports/COM2")));

    const QStringList where{QStringLiteral("--data-folder"), folder.dataFolder()};
    KvtResult r = KvtOn(tree, QStringList{"ports", "--json"} + where);
    ASSERT_EQ(r.status, 0) << r;
    // The order is fixed: the USB adapter, then the on-board port, then the link.
    const QJsonArray ports = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(ports.size(), 3) << r;
    const QJsonObject usb = ports[0].toObject();
    // A USB adapter is listed by its stable by-id path, while "device" keeps ttyUSB0 under the
    // fake dev root.
    EXPECT_EQ(usb["name"].toString(), tree.byIdPath(adapter.byId));
    // The description is the device name, two spaces, the maker, the model and the serial in
    // parentheses.
    EXPECT_EQ(usb["description"].toString(), "ttyUSB0  FTDI USB-RS485 (A10KQ3ZX)");
    EXPECT_EQ(usb["kind"].toString(), "usb");
    EXPECT_EQ(usb["device"].toString(), tree.dev() + "/ttyUSB0");
    EXPECT_EQ(usb["maker"].toString(), "FTDI");
    EXPECT_EQ(usb["model"].toString(), "USB-RS485");
    EXPECT_EQ(usb["serial"].toString(), "A10KQ3ZX");
    EXPECT_EQ(usb["vendorId"].toString(), "0403");
    EXPECT_EQ(usb["productId"].toString(), "6001");
    EXPECT_EQ(ports[1].toObject()["name"].toString(), tree.dev() + "/ttyS0");
    EXPECT_EQ(ports[1].toObject()["kind"].toString(), "on-board");
    const QJsonObject link = ports[2].toObject();
    EXPECT_EQ(link["name"].toString(), "COM2");
    EXPECT_EQ(link["kind"].toString(), "link");
    EXPECT_EQ(link["device"].toString(), line.ttyPath());

    // For people: the name to give --port, then the description.
    r = KvtOn(tree, QStringList{"ports"} + where);
    ASSERT_EQ(r.status, 0) << r;
    // " +" allows the padding of the name column. The paths are escaped because they may hold
    // regular expression characters.
    EXPECT_TRUE(r.out.contains(QRegularExpression("\n" + QRegularExpression::escape(tree.byIdPath(adapter.byId))
                                                  + " +ttyUSB0  FTDI USB-RS485 \\(A10KQ3ZX\\)\n")))
        << r;
    // A link's description is its name, two spaces, "->" and the device it points to.
    EXPECT_TRUE(r.out.contains(QRegularExpression("\nCOM2 +COM2  -> " + QRegularExpression::escape(line.ttyPath()))))
        << r;

    // Each name the listing gave, plus the plain device path, must carry a status request to slave
    // 1 and end with status 0.
    for (const QString &name : {tree.byIdPath(adapter.byId), tree.dev() + "/ttyUSB0", QStringLiteral("COM2")}) {
        r = KvtOn(tree, QStringList{"status", "1", "--port", name, "--mode", "ascii", "--baud", "115200", "--timeout",
                                    "100", "--json"}
                            + where);
        EXPECT_EQ(r.status, 0) << name.toStdString() << "\n" << r;
    }

    // Any argument after ports is a usage error, status 2.
    EXPECT_EQ(KvtOn(tree, QStringList{"ports", "extra"} + where).status, 2);
}
