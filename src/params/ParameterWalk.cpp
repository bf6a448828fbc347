#include "params/ParameterWalk.h"

#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"

#include <algorithm>
#include <chrono>
#include <utility>

using Outcome = RequestCompletion::Outcome;

QStringList WalkResult::LeftBehindCodes() const
{
    QStringList codes;
    for (const WalkLeftBehind &row : leftBehind)
        codes << row.code;
    return codes;
}

ParameterWalk::ParameterWalk(EngineState &engine)
    : clockMs([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }),
      m_engine(engine)
{
}

qint64 ParameterWalk::MsLeft() const
{
    if (!m_running || m_row < RowsBeforeEstimate)
        return -1;
    const qint64 elapsed = clockMs() - m_startedAt;
    return elapsed * (m_job.rows - m_row) / m_row;
}

// Nothing of a walk that is gone may be sent, nor its end reported to it.
ParameterWalk::~ParameterWalk()
{
    m_engine.Withdraw(this);
}

bool ParameterWalk::Start(WalkJob job)
{
    if (m_running)
        return false;
    m_job = std::move(job);
    m_running = true;
    m_result = WalkResult();
    m_result.rows = m_job.rows;
    m_silentRows = 0;
    m_tries = 0;
    m_answeredAtAll = false;
    m_startedAt = clockMs();
    Guarded([this] { Advance(0); });
    return true;
}

// Plans rows from `row` on until one has a request to send; the walk finishes after the
// last row.
void ParameterWalk::Advance(int row)
{
    for (m_row = row; m_row < m_job.rows; ++m_row) {
        m_rowDone = false;
        m_tries = 0;
        m_answeredAtAll = false;
        // Each callback runs on a copy: it may end this walk and start the next one.
        if (const auto reached = m_job.reached)
            reached(m_row);
        if (!m_running)
            return;
        const WalkStep step = std::function(m_job.prepare)(m_row);
        if (!m_running)
            return;
        if (step.kind == WalkStep::Kind::Stop) {
            End(WalkResult::End::Stopped);
            return;
        }
        if (step.kind == WalkStep::Kind::Send) {
            m_code = step.code;
            m_request = step.request;
            Queue();
            return;
        }
        m_rowDone = true;
    }
    End(WalkResult::End::Finished);
}

// While a cancelled walk's request is still on the line, the next one waits for it to end.
void ParameterWalk::Queue()
{
    if (m_outstanding)
        return;
    m_outstanding = true;
    m_outstandingIsStale = false;
    m_engine.Queue(EngineState::Slot::Walk, m_request, this);
}

void ParameterWalk::TakeBackSlot()
{
    if (m_engine.walkOwner != this)
        return;
    if (m_engine.walkQueued) {
        m_engine.walkQueued = false;
        m_outstanding = false;
    }
    m_engine.walkOwner = nullptr;
}

void ParameterWalk::Cancel()
{
    if (m_running)
        End(WalkResult::End::Cancelled);
}

void ParameterWalk::RequestEnded(const RequestCompletion &completion)
{
    if (!m_outstanding)
        return;
    m_outstanding = false;
    if (m_outstandingIsStale || !m_running) {
        m_outstandingIsStale = false;
        if (m_running)
            Queue(); // the walk started meanwhile sends its first request now
        return;
    }
    Guarded([&] {
        switch (completion.outcome) {
        case Outcome::GoodReply:
        case Outcome::BroadcastSent:
            m_silentRows = 0;
            m_rowDone = true;
            if (!std::function(m_job.answered)(m_row, completion)) {
                if (m_running)
                    End(WalkResult::End::Stopped);
                return;
            }
            if (m_running)
                Advance(m_row + 1);
            return;
        case Outcome::PortLost:
            End(WalkResult::End::PortLost, completion.reason);
            return;
        case Outcome::BadReply:
        case Outcome::ExceptionReply:
        case Outcome::NoResponse:
        case Outcome::LateReply:
        case Outcome::NotSent:
            Failed(completion);
            return;
        }
    });
}

void ParameterWalk::Failed(const RequestCompletion &completion)
{
    if (completion.outcome == Outcome::LateReply) {
        ++m_result.lateReplies;
        m_result.latestByMs = std::max(m_result.latestByMs, completion.lateByMs);
    }
    // A request that never went out tells nothing about the drive.
    if (completion.outcome != Outcome::NoResponse && completion.outcome != Outcome::NotSent)
        m_answeredAtAll = true;
    if (++m_tries < m_job.tries) {
        Queue();
        return;
    }
    WalkLeftBehind row;
    row.row = m_row;
    row.code = m_code;
    row.outcome = completion.outcome;
    row.reason = completion.reason;
    row.exceptionCode = completion.exceptionCode;
    row.lateByMs = completion.lateByMs;
    row.silent = !m_answeredAtAll && completion.outcome == Outcome::NoResponse;
    m_result.leftBehind.append(row);
    m_rowDone = true;
    if (const auto leftBehind = m_job.leftBehind)
        leftBehind(row);
    if (!m_running)
        return;
    m_silentRows = row.silent ? m_silentRows + 1 : 0;
    if (m_silentRows >= SilentRowsToStop) {
        const int address = FrameCodec::HexTextToByte(m_request.left(2));
        End(WalkResult::End::NoDrive,
            QStringLiteral("No drive answers at address %1 on %2: %3 stopped after %4 rows without a reply.")
                .arg(address)
                .arg(m_job.lineDescription, m_job.name)
                .arg(SilentRowsToStop));
        return;
    }
    Advance(m_row + 1);
}

void ParameterWalk::End(WalkResult::End end, const QString &message)
{
    if (!m_running)
        return;
    m_running = false;
    TakeBackSlot();
    if (m_outstanding)
        m_outstandingIsStale = true;
    m_result.end = end;
    m_result.message = message;
    m_result.endRow = std::min(m_row, m_job.rows);
    for (int row = m_rowDone ? m_row + 1 : m_row; row < m_job.rows; ++row)
        m_result.notReached.append(row);
    // The callback may start the next walk.
    const auto finished = std::move(m_job.finished);
    m_job.finished = nullptr;
    const WalkResult result = m_result;
    if (finished)
        finished(result);
}

// A row that cannot be planned or stored ends the walk before the error goes on: it
// would fail again at every row.
template <typename Call>
void ParameterWalk::Guarded(Call call)
{
    try {
        call();
    } catch (...) {
        End(WalkResult::End::Failed);
        throw;
    }
}
