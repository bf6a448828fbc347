#pragma once

#include "modbus/RequestCompletion.h"
#include "params/WalkRules.h"

#include <QList>
#include <QString>
#include <functional>

struct EngineState;

// What a walk does with one row when it gets there.
struct WalkStep
{
    enum class Kind {
        Send, // send `request` and wait for how it ends
        Skip, // nothing to send for this row (a reserved one, a value that cannot be sent)
        Stop, // the walk ends here; whoever planned the row tells the user why
    };
    Kind kind = Kind::Skip;
    QString code;    // the row's parameter code, as the result names it
    QString request; // Send: the request body (hex text, slave address first)

    static WalkStep Send(const QString &code, const QString &request) { return {Kind::Send, code, request}; }
    static WalkStep Skip() { return {}; }
    static WalkStep Stop() { return {Kind::Stop, {}, {}}; }
};

// A row whose every try failed: the walk went on without it.
struct WalkLeftBehind
{
    int row = 0;
    QString code;
    // How its last try ended, and with what.
    RequestCompletion::Outcome outcome = RequestCompletion::Outcome::NoResponse;
    QString reason;
    uint8_t exceptionCode = 0;
    int lateByMs = -1;
    // True when none of its tries brought any answer at all.
    bool silent = false;
};

struct WalkResult
{
    enum class End {
        Finished,  // every row was done or left behind
        Cancelled, // the user cancelled it
        Stopped,   // its owner stopped it at a row (a value that cannot be sent, a drive in fault)
        NoDrive,   // rows in a row brought no answer at all; `message` says so
        PortLost,  // the port went away; `message` says why
        Failed,    // planning or storing a row threw; the error goes on to the user
    };
    End end = End::Finished;
    int rows = 0;
    // The row the walk stood at when it ended early; `rows` when it finished.
    int endRow = 0;
    QList<WalkLeftBehind> leftBehind;
    // Rows the walk did not get to (the row it stood at included, unless it was done).
    QList<int> notReached;
    QString message;
    // Replies that came after the reply window and were dropped, and the latest of them:
    // how long after its request had left the wire it began.
    int lateReplies = 0;
    int latestByMs = -1;

    bool complete() const { return end == End::Finished && leftBehind.isEmpty(); }
    QStringList LeftBehindCodes() const;
};

// What one walk is to do, and whom it tells.
struct WalkJob
{
    QString name;            // "read all", "write all", "compare": how the messages call it
    QString lineDescription; // "COM1, ASCII 9600 7 N 1": where a missing drive was looked for
    int rows = 0;
    int tries = WalkRules::TriesPerRow;

    // The plan of a row, asked when the walk gets there (not before: what the row holds
    // then is what goes out).
    std::function<WalkStep(int row)> prepare;
    // A row's request got its good reply (or, sent to address 0, went out). False stops
    // the walk here (End::Stopped).
    std::function<bool(int row, const RequestCompletion &completion)> answered;
    // Optional: the walk got to a row, before planning it.
    std::function<void(int row)> reached;
    // Optional: a row was left behind after its tries.
    std::function<void(const WalkLeftBehind &row)> leftBehind;
    // The walk has ended, however it ended. Called once per started walk.
    std::function<void(const WalkResult &result)> finished;
};

// Walks the rows of a parameter table: reads, writes or reads to compare, one request at
// a time through the engine's walk slot, which the engine serves after the modify
// dialog's requests. How each request ended comes from the engine's completion alone. A
// failed row is sent again until it had `tries` tries, then left behind and the walk goes
// on; when SilentRowsToStop rows in a row got no answer at all there is no drive to walk
// and the walk stops. One walk at a time: Start refuses while one runs.
class ParameterWalk : public RequestOwner
{
public:
    // Rows in a row without any answer that end a walk early: a drive answering some rows
    // and refusing others is walked to its end, a missing one costs a few rows' time-outs
    // instead of the whole table's.
    static constexpr int SilentRowsToStop = 5;

    explicit ParameterWalk(EngineState &engine);
    ~ParameterWalk() override;
    ParameterWalk(const ParameterWalk &) = delete;
    ParameterWalk &operator=(const ParameterWalk &) = delete;

    // Starts at row 0. False, with nothing done, while another walk runs. A walk may end
    // within Start (nothing to send, a planned stop); `finished` is then called first.
    bool Start(WalkJob job);
    // Ends the running walk (End::Cancelled). A request still in the slot is taken back;
    // one on the line is left to end, and whatever it brings is dropped.
    void Cancel();

    bool running() const { return m_running; }
    // The name of the running walk ("read all"); empty when none runs.
    QString name() const { return m_running ? m_job.name : QString(); }
    // The row the walk stands at.
    int row() const { return m_row; }
    // What the rows from the one it stands at on will take at the pace of the rows done so
    // far; -1 while too few are done to tell.
    qint64 MsLeft() const;
    // Rows done before the pace is trusted: the first rows carry the start's quiet wait.
    static constexpr int RowsBeforeEstimate = 3;
    // Milliseconds of a monotonic clock; tests may set their own.
    std::function<qint64()> clockMs;

    void RequestEnded(const RequestCompletion &completion) override;

private:
    void Advance(int row);
    void Queue();
    void TakeBackSlot();
    void Failed(const RequestCompletion &completion);
    void End(WalkResult::End end, const QString &message = {});
    template <typename Call>
    void Guarded(Call call);

    EngineState &m_engine;
    WalkJob m_job;
    bool m_running = false;
    int m_row = 0;
    bool m_rowDone = false;
    QString m_code;
    QString m_request;
    // A request of this walk (or of one ended meanwhile) is in the slot or on the line.
    bool m_outstanding = false;
    // The outstanding request belongs to an ended walk; a walk started meanwhile sends
    // its first request when it has ended.
    bool m_outstandingIsStale = false;
    int m_tries = 0;
    bool m_answeredAtAll = false;
    int m_silentRows = 0;
    qint64 m_startedAt = 0;
    WalkResult m_result;
};
