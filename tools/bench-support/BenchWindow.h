#pragma once

// The main window on the line of a simulated drive, set up as the tests set it up (the
// shared test rig), for the benchmark programs: what goes wrong comes back as a text.

#include "SimDriveLine.h"
#include "drive/window/DrivePage.h"
#include "serial/Comm.h"
#include "support/ShippedDriveParameters.h"
#include "support/WindowOnLine.h"

#include <QLineEdit>

#include <memory>
#include <vector>

namespace Bench {

// Simulated drives at the addresses 1 to `count`, with the parameters of the first series as
// the shipped tables hold them.
inline simdrive::SimDriveBus ShippedDrives(int count)
{
    std::vector<int> addresses;
    for (int a = 1; a <= count; ++a)
        addresses.push_back(a);
    return simdrive::SimDriveBus(addresses, ShippedDriveParameters());
}

// A line that answers in `mode` at the pace of `baud`.
inline simdrive::SimDriveLine::Options PacedLine(int baud, simdrive::LineMode mode = simdrive::LineMode::Ascii)
{
    simdrive::SimDriveLine::Options options;
    options.mode = mode;
    options.baud = baud;
    return options;
}

class WindowOnSimulatedLine
{
public:
    WindowOnSimulatedLine(simdrive::SimDriveBus bus, const simdrive::SimDriveLine::Options &options)
        : line(std::move(bus), options)
    {
    }

    // Starts the line on a pseudo-terminal and the window on it, in the line's framing at
    // the baud-rate item `baudIndex` (7 is 115200) with the given reply time-out. Empty
    // when the window runs with its port open.
    QString Start(int baudIndex, int replyTimeoutMs)
    {
        QString error;
        if (!line.startOnPseudoTerminal(&error))
            return QStringLiteral("cannot start the simulated drive: ") + error;
        const auto framing =
            line.mode() == simdrive::LineMode::Rtu ? WindowOnLine::Framing::Rtu : WindowOnLine::Framing::Ascii;
        window = std::make_unique<WindowOnLine>(line.ttyPath(), framing, baudIndex, replyTimeoutMs);
        if (!window->started)
            return QStringLiteral("the main window did not start");
        if (!window->form->Comm1->PortOpen())
            return QStringLiteral("the port did not open: ") + window->form->Comm1->PortOpenErrorReason();
        return QString();
    }

    TForm1 &form() { return *window->form; }

    // The first page's period scan over slaves 1 to `slaves`, every `periodMs`.
    void SetScan(int slaves, int periodMs)
    {
        DrivePage *page = form().TabSheet1;
        page->SeriesStart->setText(QStringLiteral("1"));
        page->SeriesStop->setText(QString::number(slaves));
        page->ScanPeriod->setText(QString::number(periodMs));
    }

    simdrive::SimDriveLine line;
    std::unique_ptr<WindowOnLine> window;
};

} // namespace Bench
