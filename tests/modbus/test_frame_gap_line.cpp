#include "app/window/MainWindow.h"
#include "drive/window/DrivePage.h"
#include "modbus/FastPolling.h"
#include "modbus/FrameCodec.h"
#include "params/window/ParamPage.h"
#include "params/window/ReadWriteAll.h"
#include "serial/Comm.h"
#include "support/PtyPair.h"
#include "support/WaitFor.h"
#include "support/WindowOnLine.h"
#include "ui/window/UiSeam.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

int Median(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Opens the Tool menu and the "Frame gap" submenu with the mouse and clicks `item` in it.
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
    QTest::mouseClick(form.Tool1, Qt::LeftButton, {}, form.Tool1->actionGeometry(submenuAction).center());
    QMenu *submenu = submenuAction->menu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
    QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(item).center());
}
} // namespace

// Read all at 115200 baud RTU with fast polling: the recommended gap leaves the line quiet
// for 1.75 ms after each reply; the minimum one chosen in the Tool menu lets the next
// request come sooner, but never before 3.5 characters (304 us).
TEST(FrameGapOnTheLine, TheMinimumGapChosenInTheToolMenuShortensTheQuietAfterEachReply)
{
    ScriptedUiSeam *seam = ScriptedUiSeam::Install();
    DecimalSeparator::OverrideForTests(QStringLiteral("."));
    const PtyPair pty;
    {
        WindowOnLine window(pty.slavePath, WindowOnLine::Framing::Rtu, 7, 300);
        ASSERT_TRUE(window.started) << seam->texts().join('|').toStdString();
        TForm1 &form = *window.form;
        ASSERT_TRUE(form.Comm1->PortOpen());
        ASSERT_TRUE(window.ShowActive(1));
        form.TabSheet1->MachineID->setEditText(QStringLiteral("1"));
        form.fastPolling->Switch->setChecked(true);
        EXPECT_TRUE(form.fastPolling->RecommendedGap->isChecked());
        GapWatchingDrive drive(pty.master);

        const auto readAllGaps = [&] {
            drive.ClearGaps();
            form.TabSheet2->ReadAll->click();
            EXPECT_WAIT_FOR(!form.paramWalks->reading() && !form.engineState.awaitingReply, 60000);
            EXPECT_EQ(form.engineState.timeoutCount, 0);
            EXPECT_EQ(form.engineState.errorCount, 0);
            return drive.GapsUs();
        };

        const std::vector<int> recommended = readAllGaps();
        ASSERT_GT(recommended.size(), 400u);
        EXPECT_GE(*std::min_element(recommended.begin(), recommended.end()), 1750);

        ClickFrameGapItem(form, form.fastPolling->MinimumGap);
        EXPECT_TRUE(form.fastPolling->MinimumGap->isChecked());
        EXPECT_FALSE(form.fastPolling->RecommendedGap->isChecked());
        EXPECT_EQ(form.engineState.interFrameGapUs, 304);

        const std::vector<int> minimum = readAllGaps();
        ASSERT_GT(minimum.size(), 400u);
        EXPECT_GE(*std::min_element(minimum.begin(), minimum.end()), 304) << "sooner than 3.5 characters";
        EXPECT_LT(Median(minimum), 1750) << "the next request did not come sooner than the recommended gap";
    }
    UiSeam::setInstance(nullptr);
    DecimalSeparator::OverrideForTests(QString());
}
