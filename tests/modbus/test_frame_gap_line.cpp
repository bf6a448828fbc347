#include "app/window/MainWindow.h"
#include "modbus/FastPolling.h"
#include "modbus/FrameCodec.h"
#include "modbus/RequestCompletion.h"
#include "serial/Comm.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"
#include "ui/window/UiSeam.h"

#include <QAction>
#include <QEventLoop>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {
using SteadyClock = std::chrono::steady_clock;

// The far end of an RTU line at 115200 baud: answers every read of one register with 0 once
// the request would be whole on the wire, and notes how long the line stayed quiet from the
// moment before each reply was written to the moment the next request was read. The quiet
// noted is never shorter than the one the master left.
class GapWatchingDrive
{
public:
    explicit GapWatchingDrive(int masterFd) : fd_(masterFd)
    {
        thread_ = std::thread([this] { Serve(); });
    }
    ~GapWatchingDrive()
    {
        stop_ = true;
        thread_.join();
    }

    std::vector<int> GapsUs() const
    {
        std::lock_guard lock(mutex_);
        return gapsUs_;
    }
    void ClearGaps()
    {
        std::lock_guard lock(mutex_);
        gapsUs_.clear();
    }

private:
    void Serve()
    {
        QByteArray pending;
        std::optional<SteadyClock::time_point> replyWrittenAt;
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            const SteadyClock::time_point readAt = SteadyClock::now();
            if (pending.isEmpty() && replyWrittenAt) {
                std::lock_guard lock(mutex_);
                gapsUs_.push_back(int(std::chrono::duration_cast<std::chrono::microseconds>(readAt - *replyWrittenAt).count()));
            }
            pending.append(chunk, int(n));
            if (pending.size() < 8)
                continue;
            const QByteArray request = pending.first(8);
            pending.clear();
            replyWrittenAt.reset();
            if (request[1] != 0x03)
                continue;
            // Eight characters of 87 us: a reply that begins sooner cannot be the answer.
            std::this_thread::sleep_until(readAt + 800us);
            const QByteArray reply = FrameCodec::RtuFrame(FrameCodec::BytesToHex(request.first(1)) + QStringLiteral("03020000"));
            replyWrittenAt = SteadyClock::now();
            for (qsizetype done = 0; done < reply.size();) {
                const ssize_t written = write(fd_, reply.constData() + done, size_t(reply.size() - done));
                if (written <= 0)
                    break;
                done += written;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> gapsUs_;
};

// Reads one register `count` times, each read queued the moment the one before it ended,
// so that only the engine's gap spaces them, with the event loop running as the
// application's does. A wait that looks now and then (Qt Test's sleeps 10 ms between looks)
// would space the requests itself and hide any gap shorter than that.
class BackToBackReads : public RequestOwner
{
public:
    BackToBackReads(EngineState &state, int count) : state_(state), left_(count) {}
    ~BackToBackReads() override { state_.Withdraw(this); }
    // Returns the good replies, or -1 when the reads did not end within `ms`.
    int Run(int ms)
    {
        QEventLoop loop;
        done_ = [&loop] { loop.quit(); };
        QTimer::singleShot(ms, &loop, [&loop] { loop.exit(1); });
        Queue();
        const bool ended = loop.exec() == 0;
        done_ = nullptr;
        return ended ? good_ : -1;
    }

private:
    void Queue() { state_.Queue(EngineState::Slot::Control, QStringLiteral("010301030001"), this); }
    void RequestEnded(const RequestCompletion &completion) override
    {
        good_ += completion.good();
        if (--left_ > 0)
            Queue();
        else if (done_)
            done_();
    }
    EngineState &state_;
    int left_;
    int good_ = 0;
    std::function<void()> done_;
};

int Median(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Opens the Tool menu and its "Frame gap" submenu as a user does and clicks `item` in it.
void ClickFrameGapItem(TForm1 &form, QAction *item)
{
    QMenuBar *bar = form.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(form.Tool1->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Tool1));
    QAction *submenuAction = nullptr;
    for (QAction *action : form.Tool1->actions())
        if (action->menu() && action->text() == QStringLiteral("Frame gap"))
            submenuAction = action;
    ASSERT_TRUE(submenuAction) << "no Frame gap submenu in the Tool menu";
    // The pointer on the submenu's item makes it the current one; the right arrow opens it.
    QTest::mouseMove(form.Tool1, form.Tool1->actionGeometry(submenuAction).center());
    ASSERT_WAIT_FOR(form.Tool1->activeAction() == submenuAction, 5000);
    QTest::keyClick(form.Tool1, Qt::Key_Right);
    QMenu *submenu = submenuAction->menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
    QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(item).center());
}
} // namespace

// Reads at 115200 baud RTU with fast polling: the recommended gap leaves the line quiet
// for at least 1.75 ms after each reply; with the minimum one chosen in the Tool menu the
// engine's gap is 3.5 characters, and no request comes before 3.5 characters (304 us),
// most of them sooner than 1.75 ms.
TEST(FrameGapOnTheLine, TheGapChosenInTheToolMenuIsTheQuietLeftAfterEachReply)
{
    ScriptedUiSeam *seam = ScriptedUiSeam::Install();
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    const PtyPair pty;
    {
        WindowOnLine window(pty.slavePath, WindowOnLine::Framing::Rtu, 7, 300);
        ASSERT_TRUE(window.started) << seam->texts().join('|').toStdString();
        TForm1 &form = *window.form;
        ASSERT_TRUE(form.Comm1->PortOpen());
        form.fastPolling->Switch->setChecked(true);
        EXPECT_TRUE(form.fastPolling->RecommendedGap->isChecked());
        GapWatchingDrive drive(pty.master);

        constexpr int Reads = 200;
        const auto readGaps = [&] {
            drive.ClearGaps();
            BackToBackReads reads(form.engineState, Reads);
            EXPECT_EQ(reads.Run(60000), Reads);
            return drive.GapsUs();
        };

        const std::vector<int> recommended = readGaps();
        ASSERT_GE(recommended.size(), size_t(Reads - 1));
        EXPECT_GE(*std::min_element(recommended.begin(), recommended.end()), 1750);

        ASSERT_TRUE(window.ShowActive(1));
        ClickFrameGapItem(form, form.fastPolling->MinimumGap);
        // Hidden again: repainting the log with every request would space them more than
        // any gap.
        form.hide();
        EXPECT_TRUE(form.fastPolling->MinimumGap->isChecked());
        EXPECT_FALSE(form.fastPolling->RecommendedGap->isChecked());
        EXPECT_EQ(form.engineState.interFrameGapUs, 304);

        // A machine busy with other work may space one round's requests itself; every round
        // keeps 3.5 characters, and one round sooner than 1.75 ms shows the shorter gap.
        int median = 0;
        for (int round = 0; round < 3; ++round) {
            const std::vector<int> minimum = readGaps();
            ASSERT_GE(minimum.size(), size_t(Reads - 1));
            EXPECT_GE(*std::min_element(minimum.begin(), minimum.end()), 304) << "sooner than 3.5 characters";
            median = Median(minimum);
            if (median < 1750)
                break;
        }
        EXPECT_LT(median, 1750) << "the shorter gap is not seen on the line";
    }
    UiSeam::setInstance(nullptr);
    DecimalSeparator::OverrideForTests(QString());
}
