#include "support/WaitFor.h"

#include <QTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

// The waiting macros must fail the test when the condition never comes true, naming the
// condition and the time, and must pass as soon as the event loop makes it true.

TEST(WaitFor, AConditionThatNeverHoldsFailsTheTestWithItsTextAndTime)
{
    EXPECT_FATAL_FAILURE(ASSERT_WAIT_FOR(1 + 1 == 3, 50), "waited 50 ms for: 1 + 1 == 3");
    EXPECT_FATAL_FAILURE(ASSERT_WAIT_EQ(2, 3, 50), "waited 50 ms for: 2 == 3");
    int never = 0;
    EXPECT_NONFATAL_FAILURE(EXPECT_WAIT_FOR(never == 1, 50), "never == 1");
    EXPECT_NONFATAL_FAILURE(EXPECT_WAIT_EQ(never, 1, 50), "never == 1");
}

TEST(WaitFor, AConditionTheEventLoopFulfilsPassesBeforeTheTimeOut)
{
    int value = 0;
    QTimer::singleShot(20, [&value] { value = 7; });
    ASSERT_WAIT_EQ(value, 7, 5000);
    QTimer::singleShot(20, [&value] { value = 8; });
    ASSERT_WAIT_FOR(value == 8, 5000);
}
