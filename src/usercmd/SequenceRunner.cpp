#include "usercmd/SequenceRunner.h"

#include "base/ConversionError.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "modbus/ModbusEngine.h"
#include "params/ParamRules.h"
#include "params/ParameterCode.h"
#include "usercmd/UserCommandGrid.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

using namespace UserCommandGrid;

namespace {
// A row whose text cannot become a request; the run stops with this text.
class StepError : public std::runtime_error
{
public:
    explicit StepError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

QString RowMessage(int row, const QString &what)
{
    return QStringLiteral("Row %1: %2").arg(row).arg(what);
}

bool HasCharacterAbove128(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 128)
            return true;
    return false;
}

// The parameter a function cell names: its last three characters, a group character
// ("0"-"9", "A"-"F", or "P" for the registers 11xx) and a two-digit decimal index.
struct ParameterCode
{
    QString characters;
    bool pCode = false;
    int index = 0;
};

ParameterCode ParseParameterCode(const QString &cell)
{
    const QString chars = cell.right(3);
    const bool pCode = chars.startsWith(u'P');
    // "P" names the registers 11xx; its index is read like that of any group.
    const std::optional<CodeCharacters> parts =
        SplitCodeCharacters(pCode ? QStringLiteral("0") + chars.mid(1) : chars);
    if (!parts || (!pCode && parts->group != chars.at(0)))
        throw StepError(QStringLiteral("the function \"%1\" is not a parameter code (a group character and a "
                                       "two-digit number, such as F103).")
                            .arg(cell));
    return {chars, pCode, parts->index};
}

} // namespace

SequenceRunner::SequenceRunner(EngineState &state, ModbusEngine &engine, SequenceSurface &surface)
    : m_state(state), m_engine(engine), m_surface(surface)
{
}

void SequenceRunner::InstallEngineHooks()
{
    EngineHooks &hooks = m_engine.hooks;
    hooks.SequenceStep = [this] { SequenceStep(); };
    hooks.UdefStopClick = [this] { Stop(); };
    hooks.SequenceStopCondition = [this](bool timedOut) { StopCondition(timedOut); };
    hooks.WriteSequenceReplyCell = [this](const QString &text) { WriteReplyCell(text); };
    hooks.routeHandlers[ReplyRoute::Sequence] = [this] { SequenceReply(); };
}

void SequenceRunner::Run()
{
    if (m_state.sequenceRunning)
        return;
    m_surface.SetRunControlsEnabled(false);
    m_state.sequenceRunning = true;
    m_state.sequenceStopping = false;
    m_pass = 0;
    m_row = 1;
    m_state.replyTicks = 0;
    m_endNote.clear();
    ShowPass();
}

void SequenceRunner::ShowPass()
{
    bool ok = false;
    const int repeatTimes = m_surface.RepeatTimesText().trimmed().toInt(&ok);
    if (ok && repeatTimes > 0)
        m_surface.ShowRunState(QStringLiteral("Sequence running: pass %1 of %2")
                                   .arg(std::min(m_pass + 1, repeatTimes))
                                   .arg(repeatTimes));
    else
        m_surface.ShowRunState(QStringLiteral("Sequence running: pass %1 (until STOP)").arg(m_pass + 1));
}

void SequenceRunner::End(const QString &note)
{
    if (!m_state.sequenceRunning)
        return;
    if (m_endNote.isEmpty())
        m_endNote = note;
    Stop();
}

void SequenceRunner::StopCondition(bool timedOut)
{
    End(timedOut ? QStringLiteral("Sequence stopped at row %1: the step got no reply in time (\"Time Out\" is "
                                  "checked).")
                       .arg(m_sentRow)
                 : QStringLiteral("Sequence stopped at row %1: the step's reply was not valid (\"Error Occur\" "
                                  "is checked).")
                       .arg(m_sentRow));
}

void SequenceRunner::Stop()
{
    if (!m_state.sequenceRunning) {
        // Nothing to stop; a stop left pending here would end the next run at its start.
        m_state.sequenceStopping = false;
        m_state.sequenceReplyPending = false;
        return;
    }
    if (m_endNote.isEmpty())
        m_endNote = QStringLiteral("Sequence stopped by STOP in pass %1.").arg(m_pass + 1);
    if (m_state.awaitingReply) {
        m_state.sequenceStopping = true;
        return;
    }
    m_surface.SetRunControlsEnabled(true);
    m_surface.ShowRunState(std::exchange(m_endNote, QString()));
    m_state.sequenceRunning = false;
    m_state.sequenceStopping = false;
    m_state.sequenceReplyPending = false;
    m_pass = 0;
    m_row = 0;
}

void SequenceRunner::StopWithMessage(const QString &text)
{
    End(QStringLiteral("Sequence stopped: ") + text);
    m_surface.ShowMessage(text);
}

void SequenceRunner::AdvanceRow()
{
    ++m_row;
    if (m_row >= m_surface.RowCount()) {
        m_row = 1;
        ++m_pass;
        ShowPass();
    }
}

void SequenceRunner::SequenceStep()
{
    EngineState &s = m_state;
    // The interval runs from the previous step, the wait for its reply included.
    if (s.intervalTicks * s.tickMs < s.packetIntervalMs)
        return;
    s.intervalTicks = 0;

    bool ok = false;
    const int repeatTimes = m_surface.RepeatTimesText().trimmed().toInt(&ok);
    if (!ok) {
        StopWithMessage(QStringLiteral("Repeat Times holds no number. Enter how many times the list is sent "
                                       "(0 sends it until STOP)."));
        return;
    }
    if (repeatTimes != 0 && repeatTimes <= m_pass) {
        End(QStringLiteral("Sequence finished: the list was sent %1 %2, as \"Repeat Times\" asks.")
                .arg(repeatTimes)
                .arg(repeatTimes == 1 ? QStringLiteral("time") : QStringLiteral("times")));
        return;
    }

    // A pass ends at the wrap from the last row to row 1, whether its last rows were sent
    // or skipped. The search gives up at a wrap that reaches the repeat count, so a run
    // until STOP spends one step on each wrap, and after one sweep of the list, so that a
    // list with nothing selected costs one step a pass however large the repeat count.
    if (m_row < 1)
        m_row = 1;
    const int commandRows = m_surface.RowCount() - 1;
    for (int skipped = 0; m_surface.Cell(SelectColumn, m_row) != QLatin1String(Selected);) {
        AdvanceRow();
        if ((m_row == 1 && repeatTimes <= m_pass) || ++skipped >= commandRows)
            return;
    }

    const int commandColumn = m_surface.CommandMode() ? CommandColumn : FunctionColumn;
    const QString command = m_surface.Cell(commandColumn, m_row);
    if (command.isEmpty()) {
        m_surface.MakeCurrentCell(commandColumn, m_row);
        StopWithMessage(QString::fromLatin1(EmptyCommandMessage));
        return;
    }
    m_surface.MakeCurrentCell(commandColumn, m_row);
    if (HasCharacterAbove128(command)) {
        StopWithMessage(QString::fromLatin1(InvalidInputMessage));
        return;
    }

    const int row = m_row;
    try {
        if (SendRow(row, commandColumn) == Sent::Refused) {
            // the engine has said why the request could not go out
            End(QStringLiteral("Sequence stopped at row %1: its request could not be sent.").arg(row));
            return;
        }
    } catch (const std::runtime_error &error) {
        s.sequenceReplyPending = false;
        StopWithMessage(RowMessage(row, QString::fromStdString(error.what())));
        return;
    }
    AdvanceRow();
}

SequenceRunner::Sent SequenceRunner::SendRow(int row, int commandColumn)
{
    QString body;
    if (commandColumn == FunctionColumn) {
        body = BuildFunctionModeRequest(row);
        if (body.isEmpty())
            return Sent::Nothing;
    } else {
        body = m_surface.Cell(commandColumn, row);
        // Checked before sending: a text the framing cannot convert must not leave the
        // engine waiting for the reply to a request that never went out.
        if (m_engine.SendsBodyAsBytes())
            FrameCodec::HexPairsToBytes(body);
    }
    m_state.sequenceReplyPending = true;
    // Whatever goes out as hex pairs (bytes, or under a checksum) loses an odd digit or
    // shifts the pairs, and may so become another valid request.
    if (body.size() % 2 != 0 && !m_engine.SendsAsTyped())
        throw StepError(QStringLiteral("the \"Command to Send\" %1 has %2 hex digits, an odd number: every byte takes "
                                       "two, so it would go out as another request. Nothing was sent.")
                            .arg(body)
                            .arg(body.size()));
    m_sentRow = row;
    if (m_engine.SendRequest(body))
        return Sent::Request;
    m_state.sequenceReplyPending = false;
    return Sent::Refused;
}

QString SequenceRunner::BuildFunctionModeRequest(int row)
{
    const QString functionCell = m_surface.Cell(FunctionColumn, row);
    const ParameterCode code = ParseParameterCode(functionCell);
    const QString index = FrameCodec::HexField(code.index, 2);
    const QString address = code.pCode ? QStringLiteral("11") + index : ParamRegisterAddress(code.characters);
    const QString slave = SlaveAddressHex(m_surface.MachineIdText());
    if (!m_surface.WriteChosen())
        return slave + QStringLiteral("03") + address + QStringLiteral("0001");

    const QString data = m_surface.Cell(DataColumn, row);
    // An empty cell writes nothing, whatever the decimal places: it must not become 0.
    if (data.isEmpty())
        return QString();
    const int series = m_surface.DriveSeriesIndex();
    const bool seriesKnown = series == 0 || series == 1;
    if (code.pCode && seriesKnown)
        throw StepError(QStringLiteral("\"%1\" is not a parameter of the selected drive series, so the number "
                                       "of decimal places of its value is unknown.")
                            .arg(functionCell));
    const QString separator = DecimalSeparator::ReadDecimalSeparator();
    // Checked before the cell is rewritten, so that a mistyped value stays as typed.
    if (!IsDecimalText(data, separator) && data != separator)
        throw StepError(QStringLiteral("the data \"%1\" is not a number.").arg(data));
    const int places = seriesKnown ? ParamDecimalPlaces(ParamCodeNumber(code.characters), series) : 0;
    if (HasMoreDecimals(data, places, separator))
        throw StepError(MoreDecimalsText(code.pCode ? code.characters : QStringLiteral("F") + code.characters, places, data));
    const QString normalised = NormaliseDecimalsFillingTwo(data, places, separator);
    m_surface.SetCell(DataColumn, row, normalised);
    if (normalised.isEmpty())
        return QString();
    const std::optional<QString> word = ValueToRegister(normalised, places, separator);
    if (!word)
        throw StepError(QStringLiteral("the data \"%1\" is too large for one register: at most %2.")
                            .arg(normalised, LargestRegisterValue(places, separator)));
    return slave + QStringLiteral("06") + address + *word;
}

void SequenceRunner::SequenceReply()
{
    EngineState &s = m_state;
    const uint8_t functionCode = s.replyBytes[1];
    QString text;
    if (functionCode == 0x03 || functionCode == 0x06) {
        const int first = functionCode == 0x03 ? 3 : 4;
        const int value = s.replyBytes[first] * 256 + s.replyBytes[first + 1];
        const int codeNumber = FrameCodec::HexTextToByte(s.lastRequest.mid(4, 2)) * 100
                               + FrameCodec::HexTextToByte(s.lastRequest.mid(6, 2));
        const int series = m_surface.DriveSeriesIndex();
        const int places = series == 0 || series == 1 ? ParamDecimalPlaces(codeNumber, series) : 0;
        text = RegisterToValue(value, places, DecimalSeparator::ReadDecimalSeparator());
    } else {
        // Other function codes (command mode sends any) carry no register value to scale.
        text = FrameCodec::BytesToHex(s.replyPdu.mid(2));
    }
    WriteReplyCell(text);
    s.sequenceReplyPending = false;
}

void SequenceRunner::WriteReplyCell(const QString &text)
{
    if (m_sentRow >= 1 && m_sentRow < m_surface.RowCount())
        m_surface.SetCell(ReplyColumn, m_sentRow, text.left(StoredWidth(ReplyColumn)));
}
