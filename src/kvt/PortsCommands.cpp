/*
 * Lists the serial ports found by SerialPortCatalogue as a table. People get the name and
 * description; JSON and CSV also get the kind, device path, maker, model, serial number, vendor
 * and product IDs. The directories searched come from the environment when it sets them, and also
 * include the data folder.
 */
#include "kvt/Commands.h"

#include "kvt/CommandContext.h"
#include "serial/SerialPortCatalogue.h"

#include <QtGlobal>

namespace {

QString KindName(SerialPort::Kind kind)
{
    switch (kind) {
    case SerialPort::Kind::UsbAdapter: return QStringLiteral("usb");
    case SerialPort::Kind::OnBoard: return QStringLiteral("on-board");
    case SerialPort::Kind::DataFolderLink: return QStringLiteral("link");
    }
    // A kind not listed above gives an empty string.
    return QString();
}

// The kernel's tree and the device folder; another machine's copy may stand in for them.
SerialPortRoots Roots(const QString &dataFolder)
{
    SerialPortRoots roots;
    // KV_SYS_ROOT and KV_DEV_ROOT replace the default roots only when they are set; otherwise the
    // defaults stay.
    roots.sys = qEnvironmentVariable("KV_SYS_ROOT", roots.sys);
    roots.dev = qEnvironmentVariable("KV_DEV_ROOT", roots.dev);
    roots.dataFolder = dataFolder;
    return roots;
}

} // namespace

int RunPorts(CommandContext &context)
{
    context.RequireWords(0, 0);
    const Setup &setup = context.setup();
    const bool forPeople = setup.format == OutputFormat::Text;
    // The two column lists share the name and description keys, so JSON and CSV output is a wider
    // version of the text table.
    OutputTable table(forPeople ? QList<OutputTable::Column>{{QStringLiteral("name"), QStringLiteral("Port")},
                                                             {QStringLiteral("description"), QStringLiteral("Description")}}
                                : QList<OutputTable::Column>{{QStringLiteral("name"), QStringLiteral("Port")},
                                                             {QStringLiteral("description"), QStringLiteral("Description")},
                                                             {QStringLiteral("kind"), QStringLiteral("Kind")},
                                                             {QStringLiteral("device"), QStringLiteral("Device")},
                                                             {QStringLiteral("maker"), QStringLiteral("Maker")},
                                                             {QStringLiteral("model"), QStringLiteral("Model")},
                                                             {QStringLiteral("serial"), QStringLiteral("Serial number")},
                                                             {QStringLiteral("vendorId"), QStringLiteral("Vendor")},
                                                             {QStringLiteral("productId"), QStringLiteral("Product")}});
    for (const SerialPort &port : SerialPortCatalogue::List(Roots(setup.dataFolder))) {
        if (forPeople)
            table.addRow({port.name, port.description()});
        else
            table.addRow({port.name, port.description(), KindName(port.kind), port.devicePath, port.maker, port.model,
                          port.serialNumber, port.vendorId, port.productId});
    }
    // The hint goes to stderr and only for text output; an empty text table renders as nothing,
    // while JSON still prints [] and CSV prints its header.
    if (forPeople && table.isEmpty())
        WriteErr(QStringLiteral("kvt: no serial port is present; COM1 ... COM9 stand for /dev/ttyS0 ... /dev/ttyS8.\n"));
    WriteOut(table.render(setup.format));
    return ExitOk;
}
