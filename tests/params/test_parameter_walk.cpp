#include "modbus/EngineState.h"
#include "params/ParameterWalk.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

// The walk against a fake engine: the test takes the request out of the walk slot, as
// the engine's scheduler would, and ends it with the completion it chooses.
namespace {
using Outcome = RequestCompletion::Outcome;

struct FakeEngine
{
    EngineState state;
    QStringList sent;

    // Sends what the walk queued and ends it with `outcome`; false when nothing was queued.
    bool Serve(Outcome outcome, int lateByMs = -1)
    {
        if (!state.walkQueued)
            return false;
        RequestOwner *owner = Take();
        End(owner, outcome, lateByMs);
        return true;
    }
    RequestOwner *Take()
    {
        state.walkQueued = false;
        sent << state.walkRequest;
        return state.walkOwner;
    }
    void End(RequestOwner *owner, Outcome outcome, int lateByMs = -1)
    {
        RequestCompletion c;
        c.outcome = outcome;
        c.request = sent.last();
        c.lateByMs = lateByMs;
        if (outcome == Outcome::GoodReply)
            c.reply = QByteArray::fromHex(sent.last().left(4).toLatin1() + "020007");
        if (outcome == Outcome::ExceptionReply)
            c.exceptionCode = 2;
        if (outcome == Outcome::PortLost)
            c.reason = QStringLiteral("COM1 lost: the adapter was unplugged");
        owner->RequestEnded(c);
    }
};

// A table of `rows` rows F100, F101, ...; rows named in `reserved` have nothing to send.
struct Walked
{
    FakeEngine engine;
    ParameterWalk walk{engine.state};
    QList<int> answered;
    QList<int> reached;
    QList<WalkResult> results;
    QList<int> reserved;

    WalkJob Job(int rows)
    {
        WalkJob job;
        job.name = QStringLiteral("read all");
        job.lineDescription = QStringLiteral("COM1, ASCII 9600 7 N 1");
        job.rows = rows;
        job.prepare = [this](int row) {
            if (reserved.contains(row))
                return WalkStep::Skip();
            const QString code = QStringLiteral("F1%1").arg(row, 2, 10, QChar(u'0'));
            return WalkStep::Send(code, QStringLiteral("0103%1").arg(0x100 + row, 4, 16, QChar(u'0')).toUpper()
                                            + QStringLiteral("0001"));
        };
        job.answered = [this](int row, const RequestCompletion &) {
            answered << row;
            return true;
        };
        job.reached = [this](int row) { reached << row; };
        job.finished = [this](const WalkResult &result) { results << result; };
        return job;
    }
    // Serves every request with the outcome `outcomeOf` gives for the n-th request.
    void Run(const std::function<Outcome(int)> &outcomeOf)
    {
        for (int n = 0; n < 10000 && engine.Serve(outcomeOf(n)); ++n) {
        }
    }
};
} // namespace

TEST(ParameterWalk, ReadsEveryRowInOrderSkipsReservedOnesAndFinishesOnce)
{
    Walked t;
    t.reserved = {1};
    ASSERT_TRUE(t.walk.Start(t.Job(4)));
    EXPECT_TRUE(t.walk.running());
    EXPECT_EQ(t.walk.name(), "read all");
    EXPECT_EQ(t.engine.state.walkOwner, &t.walk);
    t.Run([](int) { return Outcome::GoodReply; });
    EXPECT_EQ(t.engine.sent, (QStringList{"010301000001", "010301020001", "010301030001"}));
    EXPECT_EQ(t.answered, (QList<int>{0, 2, 3}));
    EXPECT_EQ(t.reached, (QList<int>{0, 1, 2, 3}));
    ASSERT_EQ(t.results.size(), 1);
    EXPECT_EQ(t.results[0].end, WalkResult::End::Finished);
    EXPECT_TRUE(t.results[0].complete());
    EXPECT_TRUE(t.results[0].notReached.isEmpty());
    EXPECT_EQ(t.results[0].endRow, 4);
    EXPECT_FALSE(t.walk.running());
    EXPECT_FALSE(t.engine.state.walkQueued);

    // A table with nothing to send finishes within Start.
    Walked empty;
    empty.reserved = {0, 1};
    ASSERT_TRUE(empty.walk.Start(empty.Job(2)));
    ASSERT_EQ(empty.results.size(), 1);
    EXPECT_TRUE(empty.results[0].complete());
    EXPECT_TRUE(empty.engine.sent.isEmpty());
}

TEST(ParameterWalk, FailedRowIsSentWithTheTriesOfOneConstantThenLeftBehindNamed)
{
    // Each way a request can fail costs a try; the row after it is read as usual.
    for (const Outcome failure : {Outcome::NoResponse, Outcome::BadReply, Outcome::ExceptionReply,
                                  Outcome::LateReply, Outcome::NotSent}) {
        Walked t;
        ASSERT_TRUE(t.walk.Start(t.Job(3)));
        t.Run([&](int n) { return n >= 1 && n <= WalkRules::TriesPerRow ? failure : Outcome::GoodReply; });
        EXPECT_EQ(t.engine.sent.count("010301010001"), WalkRules::TriesPerRow) << int(failure);
        EXPECT_EQ(t.answered, (QList<int>{0, 2})) << int(failure);
        ASSERT_EQ(t.results.size(), 1);
        const WalkResult &r = t.results[0];
        EXPECT_EQ(r.end, WalkResult::End::Finished);
        EXPECT_FALSE(r.complete());
        EXPECT_EQ(r.LeftBehindCodes(), QStringList{"F101"});
        EXPECT_EQ(r.leftBehind[0].outcome, failure);
        EXPECT_EQ(r.leftBehind[0].silent, failure == Outcome::NoResponse);
        EXPECT_EQ(r.lateReplies, failure == Outcome::LateReply ? WalkRules::TriesPerRow : 0);
    }

    // A row that fails fewer times than its tries is read in the end and not named.
    Walked t;
    ASSERT_TRUE(t.walk.Start(t.Job(2)));
    t.Run([](int n) { return n == 0 || n == 1 ? Outcome::NoResponse : Outcome::GoodReply; });
    EXPECT_EQ(t.answered, (QList<int>{0, 1}));
    ASSERT_EQ(t.results.size(), 1);
    EXPECT_TRUE(t.results[0].complete());

    // One try a row when the job asks for it.
    Walked once;
    WalkJob job = once.Job(2);
    job.tries = 1;
    ASSERT_TRUE(once.walk.Start(job));
    once.Run([](int n) { return n == 0 ? Outcome::BadReply : Outcome::GoodReply; });
    EXPECT_EQ(once.engine.sent.size(), 2);
    EXPECT_EQ(once.results[0].LeftBehindCodes(), QStringList{"F100"});
}

TEST(ParameterWalk, RowsInARowWithoutAnyAnswerStopTheWalkNamingAddressAndLine)
{
    Walked t;
    ASSERT_TRUE(t.walk.Start(t.Job(20)));
    t.Run([](int) { return Outcome::NoResponse; });
    ASSERT_EQ(t.results.size(), 1);
    const WalkResult &r = t.results[0];
    EXPECT_EQ(r.end, WalkResult::End::NoDrive);
    EXPECT_EQ(r.message, "No drive answers at address 1 on COM1, ASCII 9600 7 N 1: read all stopped after 5 rows "
                         "without a reply.");
    EXPECT_EQ(t.engine.sent.size(), ParameterWalk::SilentRowsToStop * WalkRules::TriesPerRow);
    EXPECT_EQ(r.LeftBehindCodes(), (QStringList{"F100", "F101", "F102", "F103", "F104"}));
    EXPECT_EQ(r.notReached.size(), 15);
    EXPECT_EQ(r.notReached.first(), 5);
    EXPECT_EQ(r.endRow, 4);

    // Any answer, even a refusal or a late one, shows a drive there: the count starts over.
    Walked answering;
    ASSERT_TRUE(answering.walk.Start(answering.Job(12)));
    const int perRow = WalkRules::TriesPerRow;
    answering.Run([&](int n) {
        if (n == 4 * perRow)
            return Outcome::ExceptionReply; // row 4's first try
        if (n == 9 * perRow - 1)
            return Outcome::LateReply; // row 8's last try
        return Outcome::NoResponse;
    });
    ASSERT_EQ(answering.results.size(), 1);
    EXPECT_EQ(answering.results[0].end, WalkResult::End::Finished);
    EXPECT_EQ(answering.results[0].leftBehind.size(), 12);
}

TEST(ParameterWalk, CancelTakesBackTheQueuedRequestAndDropsTheOneOnTheLine)
{
    Walked t;
    t.reserved = {3};
    ASSERT_TRUE(t.walk.Start(t.Job(5)));
    ASSERT_TRUE(t.engine.Serve(Outcome::GoodReply));
    ASSERT_TRUE(t.engine.state.walkQueued);
    t.walk.Cancel();
    EXPECT_FALSE(t.walk.running());
    EXPECT_FALSE(t.engine.state.walkQueued);
    ASSERT_EQ(t.results.size(), 1);
    EXPECT_EQ(t.results[0].end, WalkResult::End::Cancelled);
    EXPECT_EQ(t.results[0].endRow, 1);
    // Every row it did not get to, the one it stood at included; reserved ones too.
    EXPECT_EQ(t.results[0].notReached, (QList<int>{1, 2, 3, 4}));
    t.walk.Cancel();
    EXPECT_EQ(t.results.size(), 1);

    // A request already on the line ends after the cancel: its reply is nobody's value,
    // and a walk started meanwhile sends only once it has ended.
    Walked u;
    ASSERT_TRUE(u.walk.Start(u.Job(3)));
    RequestOwner *owner = u.engine.Take();
    u.walk.Cancel();
    ASSERT_TRUE(u.walk.Start(u.Job(3)));
    EXPECT_FALSE(u.engine.state.walkQueued);
    u.engine.End(owner, Outcome::GoodReply);
    EXPECT_TRUE(u.answered.isEmpty());
    EXPECT_TRUE(u.engine.state.walkQueued);
    u.Run([](int) { return Outcome::GoodReply; });
    EXPECT_EQ(u.answered, (QList<int>{0, 1, 2}));
    ASSERT_EQ(u.results.size(), 2);
    EXPECT_EQ(u.results[1].end, WalkResult::End::Finished);
}

TEST(ParameterWalk, OneWalkAtATimeAndEveryOtherWayItEnds)
{
    Walked t;
    ASSERT_TRUE(t.walk.Start(t.Job(3)));
    EXPECT_FALSE(t.walk.Start(t.Job(3)));
    ASSERT_TRUE(t.engine.Serve(Outcome::PortLost));
    ASSERT_EQ(t.results.size(), 1);
    EXPECT_EQ(t.results[0].end, WalkResult::End::PortLost);
    EXPECT_EQ(t.results[0].message, "COM1 lost: the adapter was unplugged");
    EXPECT_EQ(t.results[0].notReached, (QList<int>{0, 1, 2}));

    // Its owner stops it after a row (a drive in fault) or before one (nothing to send).
    Walked stopped;
    WalkJob job = stopped.Job(4);
    job.answered = [](int row, const RequestCompletion &) { return row != 1; };
    ASSERT_TRUE(stopped.walk.Start(job));
    stopped.Run([](int) { return Outcome::GoodReply; });
    ASSERT_EQ(stopped.results.size(), 1);
    EXPECT_EQ(stopped.results[0].end, WalkResult::End::Stopped);
    EXPECT_EQ(stopped.results[0].notReached, (QList<int>{2, 3}));

    Walked planned;
    WalkJob stopAt = planned.Job(4);
    stopAt.prepare = [](int row) {
        return row == 2 ? WalkStep::Stop() : WalkStep::Send(QStringLiteral("F10%1").arg(row), "010301000001");
    };
    ASSERT_TRUE(planned.walk.Start(stopAt));
    planned.Run([](int) { return Outcome::GoodReply; });
    EXPECT_EQ(planned.engine.sent.size(), 2);
    EXPECT_EQ(planned.results[0].end, WalkResult::End::Stopped);
    EXPECT_EQ(planned.results[0].notReached, (QList<int>{2, 3}));

    // A row that cannot be planned ends the walk before the error goes on.
    Walked failing;
    WalkJob throwing = failing.Job(3);
    throwing.prepare = [](int) -> WalkStep { throw std::runtime_error("the table cannot be read"); };
    EXPECT_THROW(failing.walk.Start(throwing), std::runtime_error);
    EXPECT_FALSE(failing.walk.running());
    ASSERT_EQ(failing.results.size(), 1);
    EXPECT_EQ(failing.results[0].end, WalkResult::End::Failed);

    // A broadcast write is done once it went out.
    Walked broadcast;
    ASSERT_TRUE(broadcast.walk.Start(broadcast.Job(2)));
    broadcast.Run([](int) { return Outcome::BroadcastSent; });
    EXPECT_TRUE(broadcast.results[0].complete());
    EXPECT_EQ(broadcast.engine.sent.size(), 2);
}
