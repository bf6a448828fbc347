#pragma once

#include "drive/ControlWords.h"
#include "drive/StatusScan.h"

#include <QObject>
#include <optional>

class DrivePage;
class LampIndicators;
struct EngineState;
struct WindowState;

// "Com Command": start, stop, jog and reset of the drive in the slave address box by a
// write of the command code to its register 2000H, queued in the engine's control slot;
// "Broadcast" switches the address to 0 so that every drive on the line takes the
// command and none answers. A command's reply sets the lamps to the state the command
// brings about, unless the period scan runs (its status replies drive the lamps then).
class ControlCommands : public QObject
{
    Q_OBJECT

public:
    // Kinds of command, also the word written to the control register.
    using Kind = ControlWord::Word;
    using enum ControlWord::Word;

    ControlCommands(DrivePage &page, EngineState &engine, WindowState &shared, LampIndicators &lamps,
                    QObject *parent = nullptr);

    // The kind of the command queued last; the reply's lamps follow it.
    int lastControlCommand = None;

    void UFwdStartClick();
    void URevStartClick();
    void UDecStopClick();
    void UFreeStopClick();
    void UStartClick();
    void UResetClick();
    void UFwdJogMouseDown();
    void UFwdJogMouseUp();
    void URevJogMouseDown();
    void URevJogMouseUp();

    void CheckBox1Click();
    void MachineIDChange(const QString &text);

    // The reply to a command (function 06 to register 2xxxH).
    void CommandReply();

    // Lamps after the reply to a command of this kind; empty for a kind that sets none.
    static std::optional<StatusScan::StateLamps> LampsForCommand(int kind);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool Queue(int kind);
    void JogPressed(bool forward);
    void JogReleased(bool forward);
    QString RestorableSlaveAddress() const;

    DrivePage &page_;
    EngineState &engine_;
    WindowState &shared_;
    LampIndicators &lamps_;
    // Unchecking the box from inside its own handler does not run the handler again.
    bool settingBroadcastBox_ = false;
    // A jog press was queued; only its release is sent (a refused press has none).
    bool fwdJogHeld_ = false;
    bool revJogHeld_ = false;
};
