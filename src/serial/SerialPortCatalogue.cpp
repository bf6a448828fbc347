/*
 * Builds the list of serial ports that can be chosen and answers questions about names taken from
 * it. List walks the kernel's tty class folder under the given roots and keeps USB adapters and
 * on-board ports whose device node exists. For each adapter it climbs from the tty's device link
 * to the USB device folder to read the maker strings, and names it by its first by-id link. It
 * then adds the data folder's COMn links and sorts each of the three groups separately by
 * numberOrder. Find and AbsenceNote work on names stored from that list, and WatchedFolders gives
 * the folders whose changes call for a new List.
 */
#include "serial/SerialPortCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Returns an empty string when the file cannot be opened, so a port whose USB folder was not found
// gets empty maker strings rather than an error.
QString readAttribute(const QString &folder, const QString &name)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Trimming drops the newline that /sys attribute files end with, so the values compare and
    // join cleanly.
    return QString::fromUtf8(file.readAll()).trimmed();
}

// A USB serial device's port sits some levels below the USB device that holds the maker's
// strings: interface, and for converter chips a port of their own. The first folder above
// that has idVendor is that device.
QString usbDeviceFolder(const QString &ttyFolder, const QString &sysRoot)
{
    // Resolving the device link gives the real place in the device tree, so taking path() below
    // walks the real parent chain. The path is empty when the link is missing, and then the loop
    // does not run.
    QString folder = QFileInfo(QDir(ttyFolder).filePath(QStringLiteral("device"))).canonicalFilePath();
    const QString top = QFileInfo(sysRoot).canonicalFilePath();
    // The walk stops at the resolved sys root or at "/", so it never climbs out of the tree. For
    // example, ttyUSB0 resolves to its interface or port folder, whose parent USB device holds
    // idVendor.
    while (!folder.isEmpty() && folder != top && folder != QStringLiteral("/")) {
        if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("idVendor"))))
            return folder;
        folder = QFileInfo(folder).path();
    }
    return QString();
}

// The UART type of an on-board port; 0 (unknown) for the nodes the kernel makes for ports
// that may or may not be there.
bool onBoardPortExists(const QString &ttyFolder)
{
    bool ok = false;
    // toInt runs before ok is tested, so ok is already set. An empty or non-numeric type reads as
    // not ok, and the port counts as absent.
    return readAttribute(ttyFolder, QStringLiteral("type")).toInt(&ok) != 0 && ok;
}

QString byIdFolder(const SerialPortRoots &roots)
{
    // The path is cleaned so that it compares equal to other cleaned paths, as AbsenceNote needs;
    // for example, a dev root of "/dev/" gives "/dev/serial/by-id".
    return QDir::cleanPath(roots.dev + QStringLiteral("/serial/by-id"));
}

// Device name -> its first /dev/serial/by-id path.
QMap<QString, QString> byIdNames(const SerialPortRoots &roots)
{
    QMap<QString, QString> names;
    const QDir folder(byIdFolder(roots));
    // Listing in name order makes "first" fixed: when several links lead to one device, the one
    // earliest in name order is kept.
    for (const QFileInfo &link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!link.isSymLink())
            continue;
        // symLinkTarget is absolute, and fileName cuts it to the kernel name (for example
        // "ttyUSB0"), the key List uses for class/tty entries.
        const QString device = QFileInfo(link.symLinkTarget()).fileName();
        if (!names.contains(device))
            names.insert(device, QDir::cleanPath(link.absoluteFilePath()));
    }
    return names;
}

// "ttyUSB10" after "ttyUSB9": by prefix, then by number.
bool numberOrder(const QString &a, const QString &b)
{
    // The lazy prefix and the trailing digit group split "ttyUSB10" into "ttyUSB" and "10". A name
    // with no trailing digits has an empty number, which toLongLong reads as 0.
    static const QRegularExpression split(QStringLiteral("^(.*?)([0-9]*)$"));
    const QRegularExpressionMatch ma = split.match(a);
    const QRegularExpressionMatch mb = split.match(b);
    if (ma.captured(1) != mb.captured(1))
        return ma.captured(1) < mb.captured(1);
    // Names with equal prefix and number compare as equivalent, so std::sort may leave them in
    // either order.
    return ma.captured(2).toLongLong() < mb.captured(2).toLongLong();
}

QList<SerialPort> dataFolderLinks(const SerialPortRoots &roots)
{
    QList<SerialPort> links;
    // Without a data folder there are no links, and no relative "ports" folder is read.
    if (roots.dataFolder.isEmpty())
        return links;
    // Matches COM1 and above with no leading zero, in any case; "com3" is kept and stored as
    // "COM3".
    static const QRegularExpression comName(QStringLiteral("^COM[1-9][0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    const QDir folder(QDir(roots.dataFolder).filePath(QStringLiteral("ports")));
    for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!comName.match(entry.fileName()).hasMatch())
            continue;
        SerialPort port;
        port.kind = SerialPort::Kind::DataFolderLink;
        port.name = entry.fileName().toUpper();
        port.deviceName = port.name;
        // A link reports its resolved target as the device it leads to; a plain entry named COMn
        // reports its own path.
        port.devicePath = entry.isSymLink() ? entry.symLinkTarget() : entry.absoluteFilePath();
        // exists() follows the link, so a link whose target is gone is marked dangling, and
        // description adds "(missing)".
        port.dangling = !entry.exists();
        links << port;
    }
    return links;
}

} // namespace

QString SerialPort::description() const
{
    switch (kind) {
    case Kind::UsbAdapter: {
        // Trimming after the join removes the stray space when only one of maker and model is
        // known. When both are missing, the text falls back to the vendor and product ids.
        QString text = QStringList({maker, model}).join(QLatin1Char(' ')).trimmed();
        if (text.isEmpty())
            text = QStringLiteral("USB serial adapter %1:%2").arg(vendorId, productId);
        if (!serialNumber.isEmpty())
            text += QStringLiteral(" (%1)").arg(serialNumber);
        return deviceName + QStringLiteral("  ") + text;
    }
    case Kind::OnBoard: return deviceName + QStringLiteral("  on-board serial port");
    case Kind::DataFolderLink:
        return deviceName + QStringLiteral("  -> ") + devicePath + (dangling ? QStringLiteral(" (missing)") : QString());
    }
    // This is reached only for a kind value outside the enum.
    return deviceName;
}

QList<SerialPort> SerialPortCatalogue::List(const SerialPortRoots &roots)
{
    // Other tty entries are skipped at once; ttyS names are tested separately below.
    static const QRegularExpression usbName(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
    static const QRegularExpression onBoardName(QStringLiteral("^ttyS[0-9]+$"));
    // The by-id links are read once for the whole scan rather than once per device.
    const QMap<QString, QString> byId = byIdNames(roots);
    QList<SerialPort> usb;
    QList<SerialPort> onBoard;
    const QDir ttyClass(QDir(roots.sys).filePath(QStringLiteral("class/tty")));
    for (const QString &deviceName : ttyClass.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const bool isUsb = usbName.match(deviceName).hasMatch();
        if (!isUsb && !onBoardName.match(deviceName).hasMatch())
            continue;
        SerialPort port;
        port.deviceName = deviceName;
        // The result is cleaned so that it matches paths built elsewhere; for example, a dev root
        // of "/dev" and "ttyUSB0" give "/dev/ttyUSB0".
        port.devicePath = QDir::cleanPath(roots.dev + QLatin1Char('/') + deviceName);
        // The kernel may know a device before its node is made, or after it went.
        if (!QFileInfo::exists(port.devicePath))
            continue;
        // A device with no by-id link keeps its device path as its stored name.
        port.name = byId.value(deviceName, port.devicePath);
        const QString ttyFolder = ttyClass.filePath(deviceName);
        if (isUsb) {
            port.kind = SerialPort::Kind::UsbAdapter;
            // When no folder with idVendor is found this is empty, and every attribute below reads
            // as empty.
            const QString usbFolder = usbDeviceFolder(ttyFolder, roots.sys);
            port.maker = readAttribute(usbFolder, QStringLiteral("manufacturer"));
            port.model = readAttribute(usbFolder, QStringLiteral("product"));
            port.serialNumber = readAttribute(usbFolder, QStringLiteral("serial"));
            port.vendorId = readAttribute(usbFolder, QStringLiteral("idVendor"));
            port.productId = readAttribute(usbFolder, QStringLiteral("idProduct"));
            usb << port;
        } else if (onBoardPortExists(ttyFolder)) {
            port.kind = SerialPort::Kind::OnBoard;
            onBoard << port;
        }
    }
    const auto byDeviceName = [](const SerialPort &a, const SerialPort &b) { return numberOrder(a.deviceName, b.deviceName); };
    // Each kind is sorted on its own and the groups are joined afterwards, so the result stays in
    // the order adapters, on-board ports, links.
    std::sort(usb.begin(), usb.end(), byDeviceName);
    std::sort(onBoard.begin(), onBoard.end(), byDeviceName);
    QList<SerialPort> links = dataFolderLinks(roots);
    std::sort(links.begin(), links.end(), byDeviceName);
    return usb + onBoard + links;
}

// Folders that do not exist yet are left out; the dialog asks again after each change, so a by-id
// folder created by the first plug-in is watched from then on.
QStringList SerialPortCatalogue::WatchedFolders(const SerialPortRoots &roots)
{
    QStringList folders;
    const QStringList candidates = {roots.dev, QDir(roots.dev).filePath(QStringLiteral("serial")), byIdFolder(roots),
                                    roots.dataFolder.isEmpty() ? QString()
                                                               : QDir(roots.dataFolder).filePath(QStringLiteral("ports"))};
    for (const QString &folder : candidates)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            folders << QDir::cleanPath(folder);
    return folders;
}

// Trimming the name makes a stored name with stray spaces still match.
const SerialPort *SerialPortCatalogue::Find(const QList<SerialPort> &ports, const QString &name)
{
    const QString wanted = name.trimmed();
    // The first match in list order wins, so adapters come before on-board ports and those before
    // links. The returned pointer points into `ports` and is valid only while that list is alive
    // and unchanged.
    for (const SerialPort &port : ports)
        if (port.name == wanted || port.deviceName == wanted
            || (port.kind != SerialPort::Kind::DataFolderLink && port.devicePath == wanted))
            return &port;
    return nullptr;
}

QString SerialPortCatalogue::AbsenceNote(const QString &name, const SerialPortRoots &roots)
{
    const QFileInfo link(name.trimmed());
    // Only an absolute path directly in the by-id folder whose link is gone gets a note. A
    // relative name is rejected first, so it is never resolved against the current folder.
    if (!QDir::isAbsolutePath(name.trimmed()) || QDir::cleanPath(link.path()) != byIdFolder(roots) || link.exists())
        return QString();
    return QStringLiteral("the adapter %1 is not plugged in").arg(link.fileName());
}
