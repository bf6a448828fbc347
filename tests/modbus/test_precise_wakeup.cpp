#include "modbus/PreciseWakeup.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

// Asked again and again for a moment 1 ms ahead on a running event loop, the wake-up never
// comes before its moment, and it comes on time: a sleeping thread is woken tens of
// microseconds late, which at 115200 baud is a third of the gap the line needs. A machine
// busy with other work may make one round late; a round on time shows the wake-up is.
TEST(PreciseWakeup, WakesNeverEarlyAndOnTime)
{
    constexpr int Wakeups = 300;
    constexpr int Rounds = 3;
    long long medianUs = 0;
    for (int round = 0; round < Rounds; ++round) {
        QEventLoop loop;
        std::vector<long long> lateUs;
        std::chrono::microseconds asked{0};
        PreciseWakeup *wakeup = nullptr;
        PreciseWakeup precise([&] {
            lateUs.push_back((wakeup->Now() - asked).count());
            if (int(lateUs.size()) == Wakeups) {
                loop.quit();
                return;
            }
            asked = wakeup->Now() + 1ms;
            wakeup->WakeAt(asked);
        });
        wakeup = &precise;
        QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
        asked = precise.Now() + 1ms;
        precise.WakeAt(asked);
        ASSERT_EQ(loop.exec(), 0) << "the wake-ups did not all come";

        EXPECT_GE(*std::min_element(lateUs.begin(), lateUs.end()), 0) << "a wake-up came before its moment";
        std::sort(lateUs.begin(), lateUs.end());
        medianUs = lateUs[lateUs.size() / 2];
        if (medianUs <= 20)
            break;
    }
    EXPECT_LE(medianUs, 20) << "late by a median " << medianUs << " us in each of " << Rounds << " rounds";
}

// A moment already within the time the wake-up waits out awake, or past, still wakes once.
TEST(PreciseWakeup, AMomentAtHandOrPastStillWakes)
{
    QEventLoop loop;
    int woken = 0;
    PreciseWakeup *wakeup = nullptr;
    PreciseWakeup precise([&] {
        if (++woken == 1)
            wakeup->WakeAt(wakeup->Now() - 5ms);
        else
            loop.quit();
    });
    wakeup = &precise;
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    precise.WakeAt(precise.Now() + 50us);
    ASSERT_EQ(loop.exec(), 0);
    EXPECT_EQ(woken, 2);
}
