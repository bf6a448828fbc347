#include "params/LimitReads.h"

#include "modbus/EngineState.h"
#include "params/ParamRules.h"

#include <optional>

LimitReads::LimitReads(EngineState &engine) : m_engine(engine) {}

// Only a running read is the engine's to forget: the main window's dialog goes after the
// engine's state, when no read of it runs any more.
LimitReads::~LimitReads()
{
    if (m_running)
        m_engine.Withdraw(this);
}

bool LimitReads::Start(const QString &min, const QString &max, const QString &machineIdText, int seriesIndex,
                       const QString &separator)
{
    Stop();
    const std::array<QString, 2> limits{min, max};
    bool anyNamed = false;
    for (size_t i = 0; i < limits.size(); ++i) {
        const std::optional<QString> code = LimitParameterCode(limits[i]);
        m_codes[i] = code.value_or(QString());
        m_values[i] = code ? QString() : limits[i];
        anyNamed = anyNamed || code.has_value();
    }
    if (!anyNamed || limits[0].isEmpty() || limits[1].isEmpty())
        return false;
    // A broadcast brings no answer, and a text that is no address names no drive.
    bool ok = false;
    const int address = machineIdText.trimmed().toInt(&ok);
    if (!ok || address <= 0 || address > 0xFF)
        return false;
    m_machineId = machineIdText;
    m_series = seriesIndex;
    m_separator = separator;
    m_running = true;
    QueueNext();
    return true;
}

void LimitReads::Stop()
{
    m_running = false;
    m_request.clear();
    m_engine.Withdraw(this);
}

void LimitReads::QueueNext()
{
    for (size_t i = 0; i < m_codes.size(); ++i) {
        if (m_codes[i].isEmpty() || !m_values[i].isEmpty())
            continue;
        // A read the user asked for meanwhile waits in the slot: it goes first, and is
        // never replaced by one of ours.
        if (m_engine.paramReadQueued) {
            m_running = false;
            m_request.clear();
            return;
        }
        m_request = ParamReadRequest(m_machineId, m_codes[i]);
        m_engine.Queue(EngineState::Slot::ParamRead, m_request, this);
        return;
    }
    m_running = false;
    if (resolved)
        resolved(m_values[0], m_values[1]);
}

void LimitReads::Fill(const QString &codeChars, const QString &value)
{
    for (size_t i = 0; i < m_codes.size(); ++i)
        if (m_codes[i] == codeChars)
            m_values[i] = value;
}

void LimitReads::RequestEnded(const RequestCompletion &completion)
{
    if (!m_running || completion.request != m_request)
        return;
    const QString codeChars = m_codes[m_values[0].isEmpty() && !m_codes[0].isEmpty() ? 0 : 1];
    const QByteArray &pdu = completion.reply;
    std::optional<QString> value;
    if (completion.outcome == RequestCompletion::Outcome::GoodReply && pdu.size() >= 5 && uint8_t(pdu[1]) == 0x03)
        value = LimitValue(codeChars, uint8_t(pdu[3]) * 256u + uint8_t(pdu[4]), m_series, m_separator);
    if (!value) {
        // The range stays as the table gives it.
        m_running = false;
        m_request.clear();
        return;
    }
    Fill(codeChars, *value);
    QueueNext();
}
