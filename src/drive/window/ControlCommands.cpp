/*
 * Sends the drive's control commands from the first page's buttons and keeps the broadcast
 * checkbox and the slave address combo consistent. Each command goes through Queue, which checks
 * the slave address and leaves the request in the engine state for the scheduler. The jog buttons
 * send one command on press and another on release. After a reply, CommandReply lights the lamps
 * for the last command queued, unless the period scan is running.
 */
#include "drive/window/ControlCommands.h"

#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "drive/window/DrivePage.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "modbus/SlaveAddress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {
const char *const ScanningRefusal = "Scanning!Plese close Scan before starting broadcast!";
} // namespace

ControlCommands::ControlCommands(DrivePage &page, EngineState &engine, WindowState &shared, LampIndicators &lamps,
                                 QObject *parent)
    : QObject(parent), page_(page), engine_(engine), shared_(shared), lamps_(lamps)
{
    connect(page.UFwdStart, &QPushButton::clicked, this, &ControlCommands::UFwdStartClick);
    connect(page.URevStart, &QPushButton::clicked, this, &ControlCommands::URevStartClick);
    connect(page.UDecStop, &QPushButton::clicked, this, &ControlCommands::UDecStopClick);
    connect(page.UFreeStop, &QPushButton::clicked, this, &ControlCommands::UFreeStopClick);
    connect(page.UStart, &QPushButton::clicked, this, &ControlCommands::UStartClick);
    connect(page.UReset, &QPushButton::clicked, this, &ControlCommands::UResetClick);
    // The jog buttons are watched through events rather than clicked, because pressing and
    // releasing each send a command.
    page.UFwdJog->installEventFilter(this);
    page.URevJog->installEventFilter(this);
    // toggled and editTextChanged also fire when this code changes the box or the text itself, and
    // CheckBox1Click and MachineIDChange allow for that.
    connect(page.CheckBox1, &QCheckBox::toggled, this, &ControlCommands::CheckBox1Click);
    connect(page.MachineID, &QComboBox::editTextChanged, this, &ControlCommands::MachineIDChange);
}

// A second command before the scheduler took the first replaces it.
bool ControlCommands::Queue(int kind)
{
    const std::optional<int> slave = page_.SlaveAddress();
    // 0 passes here as the broadcast address. A missing address, or one above HighestSlaveAddress,
    // is refused: nothing is queued and the text is selected for retyping.
    if (!slave || *slave > HighestSlaveAddress) {
        UiSeam::instance().information(&page_, QStringLiteral("Invalid input! Valid range:0-247!"));
        page_.MachineID->setFocus(Qt::OtherFocusReason);
        page_.MachineID->lineEdit()->selectAll();
        return false;
    }
    lastControlCommand = kind;
    engine_.controlRequest = ControlWord::RequestBody(*slave, uint16_t(kind));
    engine_.controlQueued = true;
    return true;
}

void ControlCommands::UFwdStartClick()
{
    Queue(FwdStart);
}

void ControlCommands::URevStartClick()
{
    Queue(RevStart);
}

void ControlCommands::UDecStopClick()
{
    Queue(DecStop);
}

void ControlCommands::UFreeStopClick()
{
    Queue(FreeStop);
}

void ControlCommands::UStartClick()
{
    Queue(Start);
}

void ControlCommands::UResetClick()
{
    Queue(Reset);
}

void ControlCommands::UFwdJogMouseDown()
{
    JogPressed(true);
}

void ControlCommands::UFwdJogMouseUp()
{
    JogReleased(true);
}

void ControlCommands::URevJogMouseDown()
{
    JogPressed(false);
}

void ControlCommands::URevJogMouseUp()
{
    JogReleased(false);
}

void ControlCommands::JogPressed(bool forward)
{
    // |= keeps a flag that an earlier press set, and a refused press leaves the flag as it was.
    const bool queued = Queue(forward ? FwdJogPress : RevJogPress);
    (forward ? fwdJogHeld_ : revJogHeld_) |= queued;
}

void ControlCommands::JogReleased(bool forward)
{
    bool &held = forward ? fwdJogHeld_ : revJogHeld_;
    // No release is sent for a press that was never queued. If the release is refused, the flag
    // stays set so that the next release tries again.
    if (!held)
        return;
    if (Queue(forward ? FwdJogRelease : RevJogRelease))
        held = false;
}

// The jog buttons act on pressing and releasing any mouse button; a button that was
// pressed gets the release even when the pointer has left it.
bool ControlCommands::eventFilter(QObject *watched, QEvent *event)
{
    const bool forward = watched == page_.UFwdJog;
    if (!forward && watched != page_.URevJog)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a quick double click as a double-click event, so it must
    // count as a press too.
    case QEvent::MouseButtonDblClick:
        JogPressed(forward);
        break;
    case QEvent::MouseButtonRelease:
        JogReleased(forward);
        break;
    default:
        break;
    }
    // Returning false lets the button still draw its pressed and released states.
    return false;
}

void ControlCommands::CommandReply()
{
    if (engine_.periodScanRunning)
        return;
    if (const auto lamps = LampsForCommand(lastControlCommand)) {
        StatusScan::ShowStateLamps(lamps_, *lamps);
        // A reply came, so the COM lamp goes back to white.
        lamps_.SetLampColour(Lamp::Com, LampColour::White);
    }
}

std::optional<StatusScan::StateLamps> ControlCommands::LampsForCommand(int kind)
{
    StatusScan::StateLamps lamps;
    switch (kind) {
    case FwdStart:
        // Lamps not set in a case stay white, so a stop, for example, also clears RUN, FWD and
        // JOG.
        lamps.run = lamps.fwd = LampColour::Lime;
        break;
    case RevStart:
        lamps.run = lamps.rev = LampColour::Lime;
        break;
    case DecStop:
    case FreeStop:
    case FwdJogRelease:
    case Reset:
    case RevJogRelease:
        lamps.stop = LampColour::Olive;
        break;
    case FwdJogPress:
        lamps.run = lamps.fwd = lamps.jog = LampColour::Lime;
        break;
    case RevJogPress:
        lamps.run = lamps.rev = lamps.jog = LampColour::Lime;
        break;
    case Start:
        lamps.run = LampColour::Lime;
        break;
    default:
        return std::nullopt;
    }
    return lamps;
}

// The address to go back to when broadcast ends or is refused. Never "0": going back to
// the broadcast address would switch broadcast on again (or, while the scan runs, refuse
// again without end).
QString ControlCommands::RestorableSlaveAddress() const
{
    const QString saved = shared_.savedSlaveAddress;
    return saved.isEmpty() || FrameCodec::IsBroadcastAddress(saved) ? QStringLiteral("1") : saved;
}

void ControlCommands::CheckBox1Click()
{
    if (settingBroadcastBox_)
        return;
    QComboBox *machineId = page_.MachineID;
    if (engine_.periodScanRunning) {
        UiSeam::instance().information(&page_, QString::fromLatin1(ScanningRefusal));
        // The guard makes the toggled signal raised by this setChecked return at once instead of
        // running this method again.
        settingBroadcastBox_ = true;
        page_.CheckBox1->setChecked(false);
        settingBroadcastBox_ = false;
        machineId->setEditText(RestorableSlaveAddress());
        return;
    }
    if (page_.CheckBox1->isChecked()) {
        // This is saved before the text becomes "0", or else the saved address would be the
        // broadcast one. Setting "0" runs MachineIDChange, whose setChecked(true) changes nothing
        // because the box is already checked.
        shared_.savedSlaveAddress = machineId->currentText();
        machineId->setEditText(QStringLiteral("0"));
        machineId->setEnabled(false);
    } else {
        machineId->setEditText(RestorableSlaveAddress());
        machineId->setEnabled(true);
    }
}

void ControlCommands::MachineIDChange(const QString &text)
{
    if (!FrameCodec::IsBroadcastAddress(text))
        return;
    if (engine_.periodScanRunning) {
        UiSeam::instance().information(&page_, QString::fromLatin1(ScanningRefusal));
        // The restored address is not a broadcast one, so the editTextChanged raised here returns
        // at the first test.
        page_.MachineID->setEditText(RestorableSlaveAddress());
        return;
    }
    // Checking the box runs CheckBox1Click, which saves the typed broadcast address;
    // RestorableSlaveAddress later turns that into "1".
    page_.CheckBox1->setChecked(true);
}
