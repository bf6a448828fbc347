#pragma once

#include <QString>

class ModbusEngine;
struct EngineState;

// What the sequence runner reads and drives: the command list, the page's mode choices,
// the toolbar's run controls and the slave address and drive series of the first page.
class SequenceSurface
{
public:
    virtual ~SequenceSurface() = default;
    virtual QString RepeatTimesText() const = 0;
    virtual bool CommandMode() const = 0;
    virtual bool WriteChosen() const = 0;
    virtual QString MachineIdText() const = 0;
    virtual int DriveSeriesIndex() const = 0;

    // The command list; row 0 is the title row.
    virtual int RowCount() const = 0;
    virtual QString Cell(int column, int row) const = 0;
    virtual void SetCell(int column, int row, const QString &text) = 0;
    virtual void MakeCurrentCell(int column, int row) = 0;

    // Disabled while the sequence runs: the list, the repeat count, the stop conditions,
    // "Add checksum into command", the protocol button and RUN.
    virtual void SetRunControlsEnabled(bool enabled) = 0;
    virtual void ShowMessage(const QString &text) = 0;
    // Where the run stands ("Sequence running: pass 2 of 3") and, once it has ended, why.
    virtual void ShowRunState(const QString &) {}
};

// Sends the selected rows of the user command list one after another, pass after pass,
// at the free ticks of the engine while the user's-define page is shown, and shows each
// reply in the "Reply" cell of its row.
class SequenceRunner
{
public:
    SequenceRunner(EngineState &state, ModbusEngine &engine, SequenceSurface &surface);

    // Lets the engine call the runner: steps, pending stops and stop conditions, replies
    // routed to the sequence and bad replies to a step.
    void InstallEngineHooks();

    // RUN and STOP on the user's-define page.
    void Run();
    void Stop();
    // A stop condition of the engine was met: "Time Out" (true) or "Error Occur".
    void StopCondition(bool timedOut);

    // One step at a free tick: waits for the packet interval, ends the run after the
    // repeat count, finds the next selected row and sends its command.
    void SequenceStep();
    // A good reply to a step: its value goes into the step's "Reply" cell.
    void SequenceReply();
    // Text shown in the "Reply" cell of the row whose command was sent last.
    void WriteReplyCell(const QString &text);

    int sequenceRow() const { return m_row; }
    int sequencePass() const { return m_pass; }

    static constexpr const char *EmptyCommandMessage = "Selected checkbox is empty! Please input data!";
    static constexpr const char *InvalidInputMessage = "Invalid input! Please check!";

private:
    enum class Sent { Request, Nothing, Refused };

    void AdvanceRow();
    Sent SendRow(int row, int commandColumn);
    // The read or write request of a function-mode row; empty when a write has no value.
    QString BuildFunctionModeRequest(int row);
    void StopWithMessage(const QString &text);
    // Ends the run (after the reply on the line, if one is awaited) and says why.
    void End(const QString &note);
    void ShowPass();

    EngineState &m_state;
    ModbusEngine &m_engine;
    SequenceSurface &m_surface;
    int m_row = 0;
    int m_pass = 0;
    int m_sentRow = 0;
    // Why the run ends, once that is known; empty: STOP ends it.
    QString m_endNote;
};
